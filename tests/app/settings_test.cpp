#include "app/window/settings.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qs::app {
namespace {

using test::ReadFile;
using test::TestFolder;
using test::WriteFile;

// Values no settings file starts with, to see which fields a load replaces.
WindowSettings Untouched() {
    WindowSettings s;
    s.Left = 11;
    s.Top = 22;
    s.DrawingFolder = "e1";
    s.BookName = "e2";
    s.BookPath = "e3";
    s.FileNames = 1;
    s.MemoCells = 1;
    s.Spreadsheet = 2;
    return s;
}

void ExpectEqual(const WindowSettings& a, const WindowSettings& b) {
    EXPECT_EQ(a.Left, b.Left);
    EXPECT_EQ(a.Top, b.Top);
    EXPECT_EQ(a.DrawingFolder, b.DrawingFolder);
    EXPECT_EQ(a.BookName, b.BookName);
    EXPECT_EQ(a.BookPath, b.BookPath);
    EXPECT_EQ(a.FileNames, b.FileNames);
    EXPECT_EQ(a.MemoCells, b.MemoCells);
    EXPECT_EQ(a.Spreadsheet, b.Spreadsheet);
}

TEST(LoadSettings, NoFileLeavesEverything) {
    TestFolder dir;
    WindowSettings s = Untouched();
    LoadSettings(dir / "quillstone.dat", s);
    ExpectEqual(s, Untouched());
    // A folder of that name is no settings file either.
    std::filesystem::create_directory(dir / "folder.dat");
    LoadSettings(dir / "folder.dat", s);
    ExpectEqual(s, Untouched());
}

TEST(LoadSettings, Cases) {
    struct Case {
        const char* what;
        std::string file;
        WindowSettings want;
    };
    const Case cases[] = {
        {"all seven lines",
         "300\r\n40\r\n/home/u/図面/\r\nbook\r\n/home/u/memo.xls\r\n1\r\n1\r\n",
         {300, 40, "/home/u/図面/", "book", "/home/u/memo.xls", 1, 1}},
        {"spaces kept",
         "1\r\n2\r\n /a b/ \r\n  two  words \r\n /x y.xls\r\n0\r\n1\r\n",
         {1, 2, " /a b/ ", "  two  words ", " /x y.xls", 0, 1}},
        {"first line not a number",
         "left\r\n50\r\n\r\n\r\n\r\n0\r\n0\r\n",
         {0, 50, "", "", "", 0, 0}},
        {"negative left on a second monitor",
         "-1280\r\n-20\r\n\r\n\r\n\r\n0\r\n0\r\n",
         {-1280, -20, "", "", "", 0, 0}},
        {"index 5", "1\r\n2\r\n\r\n\r\n\r\n5\r\n5\r\n", {1, 2, "", "", "", 0, 0}},
        {"index -1", "1\r\n2\r\n\r\n\r\n\r\n-1\r\n-1\r\n", {1, 2, "", "", "", 0, 0}},
        {"index letters", "1\r\n2\r\n\r\n\r\n\r\none\r\nx1\r\n", {1, 2, "", "", "", 0, 0}},
        {"index blanks around", "1\r\n2\r\n\r\n\r\n\r\n 1\r\n1\r\n", {1, 2, "", "", "", 1, 1}},
        {"short file reads the rest as empty", "7\r\n8\r\n/d/\r\n", {7, 8, "/d/", "", "", 0, 0}},
        {"no last line end",
         "7\r\n8\r\n/d/\r\nb\r\n/e.xls\r\n1\r\n1",
         {7, 8, "/d/", "b", "/e.xls", 1, 1}},
        {"empty file", "", {0, 0, "", "", "", 0, 0}},
        {"line feeds only", "5\n6\n/d/\nb\n/e.xls\n1\n0\n", {5, 6, "/d/", "b", "/e.xls", 1, 0}},
        // The spreadsheet application's line came later: without it, the automatic choice.
        {"all eight lines",
         "300\r\n40\r\n/home/u/図面/\r\nbook\r\n/home/u/memo.xls\r\n1\r\n1\r\n2\r\n",
         {300, 40, "/home/u/図面/", "book", "/home/u/memo.xls", 1, 1, 2}},
        {"spreadsheet index 3",
         "1\r\n2\r\n\r\n\r\n\r\n1\r\n1\r\n3\r\n",
         {1, 2, "", "", "", 1, 1, 0}},
        {"lines beyond eight ignored",
         "1\r\n2\r\na\r\nb\r\nc\r\n1\r\n0\r\n1\r\nextra\r\n9\r\n",
         {1, 2, "a", "b", "c", 1, 0, 1}},
        {"an eighth line that is no index",
         "1\r\n2\r\na\r\nb\r\nc\r\n1\r\n0\r\nextra\r\n",
         {1, 2, "a", "b", "c", 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestFolder dir;
        WriteFile(dir / "q.dat", c.file);
        WindowSettings s = Untouched();
        LoadSettings(dir / "q.dat", s);
        ExpectEqual(s, c.want);
    }
}

TEST(SaveSettings, WritesEightLinesAndRoundTrips) {
    TestFolder dir;
    const WindowSettings s{-1280, 7, "/home/u/図 面/", " spaced name ", "/w/メモ.xlsx", 1, 0, 2};
    ASSERT_TRUE(SaveSettings(dir / "q.dat", s));
    EXPECT_EQ(ReadFile(dir / "q.dat"),
              "-1280\r\n7\r\n/home/u/図 面/\r\n spaced name \r\n/w/メモ.xlsx\r\n1\r\n0\r\n2\r\n");
    WindowSettings back = Untouched();
    LoadSettings(dir / "q.dat", back);
    ExpectEqual(back, s);

    // Replacing an existing file; the new file is readable like any other created file.
#ifdef _WIN32
    ASSERT_TRUE(SaveSettings(dir / "q.dat", WindowSettings{}));
#else
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(SaveSettings(dir / "q.dat", WindowSettings{}));
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "q.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
    EXPECT_EQ(ReadFile(dir / "q.dat"), "192\r\n107\r\n\r\n\r\n\r\n0\r\n0\r\n0\r\n");
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(SaveSettings, LineBreakInFieldCannotShiftTheLines) {
    // File names here may hold a line break; such a field is not remembered.
    TestFolder dir;
    const WindowSettings s{1, 2, "/a\nb/", "book", "/c\r.xls", 1, 1};
    ASSERT_TRUE(SaveSettings(dir / "q.dat", s));
    WindowSettings back;
    LoadSettings(dir / "q.dat", back);
    ExpectEqual(back, WindowSettings{1, 2, "", "book", "", 1, 1});
}

TEST(SaveSettings, FailureLeavesNoPartialFile) {
    TestFolder dir;
    // The folder does not exist.
    EXPECT_FALSE(SaveSettings(dir / "missing/q.dat", WindowSettings{}));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    // The name is taken by a folder: the finished file cannot be put in place.
    std::filesystem::create_directory(dir / "q.dat");
    EXPECT_FALSE(SaveSettings(dir / "q.dat", WindowSettings{}));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "q.dat"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
        << "a temporary file was left behind";
}

#ifndef _WIN32 // folder permissions and a child process of POSIX systems
TEST(SaveSettings, ReadOnlyFolderLeavesNoFile) {
    TestFolder dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    // The save runs in a child; a child of the super-user drops to an ordinary user first, for
    // whom the folder is read-only too.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        if (::access(dir.Path().c_str(), W_OK) == 0) ::_exit(2);
        ::_exit(SaveSettings(dir / "q.dat", WindowSettings{}) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: save reported success, 2/3: folder still writable";
    ::chmod(dir.Path().c_str(), 0755);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 0);
}

// The settings file is saved as a drawing is: it keeps its permission bits, a link to it stays a
// link and the file it leads to gets the settings, and a second name of it shows them too.
TEST(SaveSettings, KeepsWhatTheFileIs) {
    enum class Name { Itself, Link, SecondName };
    const struct {
        const char* what;
        mode_t mode;
        Name name;
    } cases[] = {
        {"a file only its owner reads", 0600, Name::Itself},
        {"a file its group reads", 0640, Name::Itself},
        {"a link to the file", 0600, Name::Link},
        {"a second name of the file", 0640, Name::SecondName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestFolder dir;
        const std::string file = dir / "real.dat";
        WriteFile(file, "1\r\n2\r\n");
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        std::string asked = file;
        if (c.name == Name::Link) {
            asked = dir / "q.dat";
            ASSERT_EQ(::symlink("real.dat", asked.c_str()), 0);
        } else if (c.name == Name::SecondName) {
            asked = dir / "q.dat";
            ASSERT_EQ(::link(file.c_str(), asked.c_str()), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const WindowSettings s{5, 6, "/d/", "book", "/b/", 1, 1};
        ASSERT_TRUE(SaveSettings(asked, s));
        WindowSettings back;
        LoadSettings(file, back);
        ExpectEqual(back, s);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        if (c.name == Name::Link) {
            EXPECT_TRUE(std::filesystem::is_symlink(asked));
        }
        if (c.name == Name::SecondName) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_nlink, 2u);
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}),
                  c.name == Name::Itself ? 1 : 2);
    }
}
#endif

} // namespace
} // namespace qs::app
