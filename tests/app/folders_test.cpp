/*
 * Tests how the window chooses its settings file and temporary folder: beside the program when its
 * folder can be written, else under the config and cache base folders or the home folder, and
 * beside the program again when no absolute home is known. Also checks the write probe, which must
 * leave the folder empty and say no where writing fails, and MakeFolders, which builds nested
 * folders closed to group and others. The last test repeats the choice in a forked child as a user
 * who cannot write the program folder.
 */
#include "app/window/folders.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qs::app {
namespace {

namespace fs = std::filesystem;
using test::TestFolder;

// Each case gives the program path "/opt/q/quillstone", whether its folder is writable, and the
// config, cache and home folders; e.g. cache "/x/cache/" still yields "/x/cache/quillstone/TEMP/"
// with a single slash.
TEST(WindowFolders, Choice) {
    struct Case {
        const char* name;
        bool writable;
        UserFolderSettings user;
        WindowFolders want;
    };
    const Case cases[] = {
        {"a writable program folder keeps everything beside the program",
         true,
         {"/x/config", "/x/cache", "/home/u"},
         {"/opt/q/quillstone.dat", "/opt/q/TEMP/", true}},
        {"read-only: the base folders of the environment",
         false,
         {"/x/config", "/x/cache/", "/home/u"},
         {"/x/config/quillstone/quillstone.dat", "/x/cache/quillstone/TEMP/", false}},
        {"read-only: unset base folders default to the home folder",
         false,
         {"", "", "/home/u"},
         {"/home/u/.config/quillstone/quillstone.dat", "/home/u/.cache/quillstone/TEMP/", false}},
        {"relative base folders are ignored",
         false,
         {"config", "./cache", "/home/u/"},
         {"/home/u/.config/quillstone/quillstone.dat", "/home/u/.cache/quillstone/TEMP/", false}},
        {"one base folder set, the other from home",
         false,
         {"", "/var/cache/u", "/home/u"},
         {"/home/u/.config/quillstone/quillstone.dat", "/var/cache/u/quillstone/TEMP/", false}},
        {"no home and no base folders: beside the program after all",
         false,
         {"", "", ""},
         {"/opt/q/quillstone.dat", "/opt/q/TEMP/", true}},
        {"a relative home is no home",
         false,
         {"/x/config", "", "home"},
         {"/opt/q/quillstone.dat", "/opt/q/TEMP/", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings file takes the program file's name with ".dat", and the temporary folder
        // ends in a slash.
        const WindowFolders got = ChooseWindowFolders("/opt/q/quillstone", c.writable, c.user);
        EXPECT_EQ(got.settingsFile, c.want.settingsFile);
        EXPECT_EQ(got.tempFolder, c.want.tempFolder);
        EXPECT_EQ(got.besideProgram, c.want.besideProgram);
    }
    // The settings file is named after the program file.
    EXPECT_EQ(ChooseWindowFolders("/usr/bin/qs-test", false, {"", "", "/h"}).settingsFile,
              "/h/.config/quillstone/qs-test.dat");
}

TEST(WindowFolders, WriteProbe) {
    TestFolder dir;
    EXPECT_TRUE(FolderIsWritable(dir.Path()));
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "the probe file is removed";
    // A folder that does not exist cannot be probed and counts as unwritable.
    EXPECT_FALSE(FolderIsWritable(dir / "missing/"));
    // Writing fails here even for the administrator, whose permission check says yes.
    EXPECT_FALSE(FolderIsWritable("/proc/"));
}

TEST(WindowFolders, MakeFolders) {
    TestFolder dir;
    EXPECT_TRUE(MakeFolders(dir / "a/b/c/"));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(MakeFolders(dir / "a/b/c")); // already there
    const auto perms = fs::status(dir / "a/b").permissions();
    // The made folders are closed to group and others, whatever the umask would allow.
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    test::WriteFile(dir / "file", "x");
    // Fails when a path component is an ordinary file.
    EXPECT_FALSE(MakeFolders(dir / "file/sub/"));
}

// The real case of an installed program: an ordinary user, a program folder owned by someone
// else. Run in a child process that gives up the administrator's rights when the test has them,
// else with a folder the user made read-only.
TEST(WindowFolders, ProgramFolderOfSomeoneElse) {
    TestFolder dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "home");
    test::WriteFile(dir / "bin/quillstone", "");
    ::chmod((dir / "bin").c_str(), 0555);
    const bool root = ::geteuid() == 0;
    // As administrator, the child will run as another user, so the test folder must be open to it
    // and home writable by it.
    if (root) {
        ::chmod(dir.Path().c_str(), 0755);
        ::chmod((dir / "home").c_str(), 0777);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves through _exit with a distinct code for each failed check instead of
        // test assertions, which would not reach the parent.
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_CACHE_HOME");
        if (FolderIsWritable(dir / "bin/")) ::_exit(11);
        // Uses the real environment, where HOME was just set and both base folder variables
        // removed, so the choice must fall back to HOME's .config and .cache.
        const WindowFolders f = ChooseWindowFolders(dir / "bin/quillstone");
        if (f.besideProgram) ::_exit(12);
        if (f.settingsFile != dir / "home/.config/quillstone/quillstone.dat") ::_exit(13);
        if (f.tempFolder != dir / "home/.cache/quillstone/TEMP/") ::_exit(14);
        if (!MakeFolders(f.tempFolder)) ::_exit(15);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no other user, 11 probe said yes, 12-14 wrong "
                                         "choice, 15 folders not made";
    ::chmod((dir / "bin").c_str(), 0755);
    // Removed here, since files the child made under home can belong to the other user.
    fs::remove_all(dir / "home");
}

} // namespace
} // namespace qs::app
