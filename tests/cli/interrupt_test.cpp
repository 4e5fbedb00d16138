// Interrupted runs of quillstone-cli lose nothing: Ctrl-C and the system's requests to end stop
// an import after the drawing being written is in place, with its report; a run killed anywhere
// leaves each drawing old or new, or cut with the copy of its old bytes beside it, which a later
// run names and which `restore` puts back. The drawings here have a second name, so that every
// save writes over them in place.
#include "file_result.h"
#include "jww/document.h"
#include "platform/platform.h"
#include "platform/replace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace qs::jww;
namespace platform = qs::platform;

namespace {

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes bytes over the file in place (its other names see them too).
void Overwrite(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Equal bytes, or where they first differ (drawings are too long to print).
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    return testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << i;
}

struct Result {
    int status = -1; // the wait status on Linux, the exit code on Windows
    std::string out, err;
};

class InterruptTest : public testing::Test {
protected:
    void SetUp() override {
        std::string root;
        ASSERT_EQ(platform::MakePrivateFolder(platform::TemporaryFolder(), "qs-interrupt-", root),
                  0);
        root_ = root;
        fs::create_directory(root_ / "tmp");
        fs::create_directory(root_ / "images");
        fs::create_directory(root_ / "drawings");
        fs::create_directory(root_ / "names");
        ImageFolder = (root_ / "images").string() + "/";
    }
    void TearDown() override {
        ImageFolder.clear();
        std::error_code error;
        for (int i = 0; i < 50 && (fs::remove_all(root_, error), error); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // n drawings d000.jww... with an image, each with a second name in names/, and the workbook
    // that gives each the memo "new".
    void MakeDrawings(int n) {
        std::string images(200000, 'i');
        const auto write = [&](const fs::path& path, int i, const std::string& memo) {
            TJwwData doc;
            doc.Header.Version = 700;
            doc.Header.Memo = memo;
            TEntJwwText text{};
            text.Base.PenStyle = 1;
            text.Base.PenColor = 1;
            text.Text = "^@BM%temp%pic.bmp,100,100";
            doc.Texts.push_back(text);
            doc.OrderList.push_back({jkText, 0});
            doc.Header.EntityCount = 1;
            images[0] = static_cast<char>(i);
            std::ofstream((root_ / "images" / "pic.bmp").string(), std::ios::binary) << images;
            doc.AddImage("pic.bmp", (root_ / "images" / "pic.bmp").string());
            ASSERT_TRUE(Succeeded(doc.SaveToFile(path.string(), 700)));
        };
        // The workbook, written by the export of drawings that hold the new memo.
        book_ = (root_ / "drawings" / "memo.xls").string();
        std::string args = "export -o " + Quote(book_);
        for (int i = 0; i < n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "d%03d.jww", i);
            drawings_.push_back(root_ / "drawings" / name);
            write(drawings_.back(), i, "new");
            args += " " + Quote(drawings_.back().string());
        }
        const Result r = Run(args);
        ASSERT_EQ(Status(r), 0) << r.err;
        for (int i = 0; i < n; ++i) {
            write(drawings_[i], i, "old");
            fs::create_hard_link(drawings_[i], root_ / "names" / drawings_[i].filename());
            old_.push_back(Slurp(drawings_[i]));
            // What the import makes of it: the cell's text is the upper line, the lower one empty.
            TJwwData doc;
            ASSERT_TRUE(Succeeded(doc.LoadFromFile(drawings_[i].string())));
            doc.Header.Memo = "new\r\n";
            const std::string expected = (root_ / "expected.jww").string();
            ASSERT_TRUE(Succeeded(doc.SaveToFile(expected, 700)));
            new_.push_back(Slurp(expected));
            fs::remove(expected);
        }
    }
    // Every drawing back to its old bytes, in place.
    void Reset() {
        for (std::size_t i = 0; i < drawings_.size(); ++i)
            Overwrite(drawings_[i], old_[i]);
    }
    // The files of the drawings' folder that are neither a drawing nor the book.
    std::vector<std::string> Others() const {
        std::vector<std::string> others;
        for (const auto& entry : fs::directory_iterator(root_ / "drawings")) {
            const std::string name = entry.path().filename().string();
            if (!(name.size() == 8 && name[0] == 'd' && name.ends_with(".jww")) &&
                name != "memo.xls")
                others.push_back(name);
        }
        std::sort(others.begin(), others.end());
        return others;
    }

    static std::string Quote(const std::string& s) {
#ifdef _WIN32
        return "\"" + s + "\"";
#else
        return "'" + s + "'";
#endif
    }

    static int Status(const Result& r) {
#ifdef _WIN32
        return r.status;
#else
        return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
#endif
    }

    Result Run(const std::string& args) {
        Start(args);
        return Wait();
    }

#ifdef _WIN32
    void Start(const std::string& args, DWORD flags = 0) {
        const std::wstring tmp = platform::ToWide((root_ / "tmp").string());
        SetEnvironmentVariableW(L"TMP", tmp.c_str());
        SetEnvironmentVariableW(L"TEMP", tmp.c_str());
        SetEnvironmentVariableW(L"LC_ALL", L"ja_JP.UTF-8"); // its messages in Japanese
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        outPath_ = root_ / ("out-" + std::to_string(++runs_));
        errPath_ = root_ / ("err-" + std::to_string(runs_));
        HANDLE out = CreateFileW(outPath_.wstring().c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE err = CreateFileW(errPath_.wstring().c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = err;
        std::wstring command = platform::ToWide("\"" QUILLSTONE_CLI "\" " + args);
        pi_ = {};
        EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                   nullptr, &si, &pi_));
        CloseHandle(out);
        CloseHandle(err);
    }
    Result Wait() {
        Result r;
        WaitForSingleObject(pi_.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        r.status = static_cast<int>(code);
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
        r.out = Slurp(outPath_);
        r.err = Slurp(errPath_);
        return r;
    }
    PROCESS_INFORMATION pi_{};
#else
    void Start(const std::string& args) {
        outPath_ = root_ / ("out-" + std::to_string(++runs_));
        errPath_ = root_ / ("err-" + std::to_string(runs_));
        const std::string command = "exec '" QUILLSTONE_CLI "' " + args + " >'" +
                                    outPath_.string() + "' 2>'" + errPath_.string() + "'";
        const std::string tmp = (root_ / "tmp").string();
        child_ = ::fork();
        if (child_ == 0) {
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::setenv("LC_ALL", "ja_JP.UTF-8", 1); // its messages in Japanese
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    Result Wait() {
        Result r;
        ::waitpid(child_, &r.status, 0);
        r.out = Slurp(outPath_);
        r.err = Slurp(errPath_);
        return r;
    }
    // Waits until the running command's stderr holds text (at most 60 s).
    bool WaitForError(const std::string& text) {
        for (int i = 0; i < 6000; ++i) {
            if (Slurp(errPath_).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    pid_t child_ = -1;
#endif

    fs::path root_, outPath_, errPath_;
    int runs_ = 0;
    std::vector<fs::path> drawings_;
    std::vector<std::string> old_, new_;
    std::string book_;
};

// A drawing cut by an interrupted save with the copy of its old bytes beside it, as a killed run
// leaves them.
void Cut(const fs::path& drawing, const std::string& old) {
    std::ofstream(platform::KeptCopyPath(drawing.string()), std::ios::binary) << old;
    Overwrite(drawing, std::string(4096, '\0') + old.substr(4096, 1000));
}

// A later run names the copy of a drawing that an interrupted save left cut, and tells how to
// put it back: the import (which goes on with the other rows), info and resave; restore puts it
// back, in place, and the import then writes it. Where the interrupted save had written the
// drawing whole, the copy stops its saves until it is removed or, with --force, put back.
TEST_F(InterruptTest, ALaterRunFindsTheCopyAndRestorePutsItBack) {
    MakeDrawings(3);
    const std::string d = drawings_[1].string();
    const std::string copy = platform::KeptCopyPath(d);
    EXPECT_EQ(copy, d + ".qsbak");
    Cut(drawings_[1], old_[1]);

    // (The test's paths need no quotes in the shell.)
    const std::string tell =
        "quillstone-cli: " + d + "：中断された保存の前の内容が次のファイルに残っています：" + copy +
        "\nquillstone-cli: 元の内容に戻すには：quillstone-cli restore " + d + "\n";
    Result r = Run("import " + Quote(book_));
    EXPECT_EQ(Status(r), 1);
    EXPECT_EQ(r.out, "written 2, skipped 0, failed 1, unchanged 0\n");
    EXPECT_NE(r.err.find(tell), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2行目 " + d +
                         "：読み込めませんでした。図面ファイルではないか、壊れています。中断され"
                         "た保存の前の内容が次のファイルに残っています：" +
                         copy + "\n"),
              std::string::npos)
        << r.err;
    for (const std::string command : {"info ", "resave ", "memo "}) {
        r = Run(command + Quote(d));
        EXPECT_EQ(Status(r), 1) << command;
        EXPECT_NE(r.err.find(tell), std::string::npos) << command << r.err;
    }
    EXPECT_TRUE(SameBytes(Slurp(copy), old_[1]));

    r = Run("restore " + Quote(d));
    EXPECT_EQ(Status(r), 0) << r.err;
    EXPECT_TRUE(SameBytes(Slurp(d), old_[1]));
    EXPECT_TRUE(SameBytes(Slurp(root_ / "names" / "d001.jww"), old_[1])) << "restored in place";
    EXPECT_TRUE(Others().empty());
    r = Run("restore " + Quote(d));
    EXPECT_EQ(Status(r), 1);
    EXPECT_NE(r.err.find("元の内容のコピーが見つかりません。"), std::string::npos) << r.err;
    r = Run("import " + Quote(book_));
    EXPECT_EQ(Status(r), 0) << r.err;
    EXPECT_EQ(r.out, "written 1, skipped 0, failed 0, unchanged 2\n");
    EXPECT_TRUE(SameBytes(Slurp(d), new_[1]));

    // Killed after the drawing was written whole: the copy holds what it had before.
    std::ofstream(copy, std::ios::binary) << old_[1];
    Reset();
    r = Run("import " + Quote(book_));
    EXPECT_EQ(Status(r), 1);
    EXPECT_EQ(r.out, "written 2, skipped 0, failed 1, unchanged 0\n");
    EXPECT_NE(r.err.find("2行目 " + d +
                         "：書き込めませんでした。中断された保存の前の内容のコピーが残っているた"
                         "め、書き込みませんでした。"),
              std::string::npos)
        << r.err;
    r = Run("resave " + Quote(d));
    EXPECT_EQ(Status(r), 1);
    EXPECT_NE(r.err.find("quillstone-cli restore --force " + d + "\n"), std::string::npos) << r.err;
    r = Run("restore " + Quote(d));
    EXPECT_EQ(Status(r), 1);
    EXPECT_NE(r.err.find("中断された保存はファイルを最後まで書き込んでいます。"), std::string::npos)
        << r.err;
    EXPECT_TRUE(SameBytes(Slurp(copy), old_[1]));
    Overwrite(drawings_[1], new_[1]);
    r = Run("restore --force " + Quote(d));
    EXPECT_EQ(Status(r), 0) << r.err;
    EXPECT_TRUE(SameBytes(Slurp(d), old_[1]));
    EXPECT_TRUE(Others().empty());
}

#ifndef _WIN32
// A figure of the test that the environment may change.
int Knob(const char* name, int fallback) {
    const std::string value = platform::EnvironmentValue(name);
    return value.empty() ? fallback : std::atoi(value.c_str());
}

// Ctrl-C, SIGTERM and the terminal's closing stop the import between rows: the drawing being
// written is put in place first, the report tells where the run stopped, and the process ends by
// the signal (so that a script that runs it stops too). A second signal ends it at once, but
// never while a drawing is being written over: no drawing is ever cut.
TEST_F(InterruptTest, SignalsStopTheImportWithNothingHalfWritten) {
    MakeDrawings(40);
    struct Case {
        const char* name;
        int signal;
        int count;
    } const cases[] = {
        {"Ctrl-C", SIGINT, 1},
        {"SIGTERM", SIGTERM, 1},
        {"the terminal closed", SIGHUP, 1},
        {"Ctrl-C twice", SIGINT, 2},
        {"SIGTERM twice", SIGTERM, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Start("import " + Quote(book_));
        ASSERT_TRUE(WaitForError("\n5:")) << Slurp(errPath_);
        ::kill(child_, c.signal);
        if (c.count == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 20));
            ::kill(child_, c.signal);
        }
        const Result r = Wait();
        ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status << r.err;
        EXPECT_EQ(WTERMSIG(r.status), c.signal);
        int written = 0;
        for (std::size_t i = 0; i < drawings_.size(); ++i) {
            const std::string now = Slurp(drawings_[i]);
            EXPECT_TRUE(now == old_[i] || now == new_[i]) << drawings_[i];
            written += now == new_[i];
        }
        // The first signal puts in place every drawing handed to a save before the row shown;
        // the second ends the run at once, and the saves then in flight (the import writes a few
        // drawings ahead of the row it shows) leave their drawings old or new, each whole.
        if (c.count == 1) {
            EXPECT_GE(written, 4) << "rows before the one shown are in place";
        }
        EXPECT_LT(written, 40);
        for (const auto& other : Others())
            EXPECT_TRUE(other.ends_with(".tmp")) << other << ": only a killed run's temporary file";
        if (c.count == 1) {
            // The whole report, and the summary.
            EXPECT_EQ(r.out, "written " + std::to_string(written) +
                                 ", skipped 0, failed 0, unchanged 0\n");
            EXPECT_NE(r.err.find("quillstone-cli: 中止しました。" + std::to_string(written) +
                                 "行目までを処理し、" + std::to_string(written + 1) +
                                 "行目から後は処理していません。\n"),
                      std::string::npos)
                << r.err;
            EXPECT_TRUE(Others().empty());
            EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
        }
    }
    // The next run writes the rest, and takes away what a killed run left.
    const Result r = Run("import " + Quote(book_));
    EXPECT_EQ(Status(r), 0) << r.err;
    for (std::size_t i = 0; i < drawings_.size(); ++i)
        EXPECT_TRUE(SameBytes(Slurp(drawings_[i]), new_[i]));
    EXPECT_TRUE(Others().empty());
}

// An export stopped by Ctrl-C writes no workbook: the one there stays as it was.
TEST_F(InterruptTest, AStoppedExportLeavesTheWorkbookAsItWas) {
    MakeDrawings(1);
    // Enough drawings for the run to be stopped while it reads them.
    fs::create_directory(root_ / "many");
    for (int i = 0; i < 20000; ++i)
        fs::create_hard_link(drawings_[0], root_ / "many" / ("m" + std::to_string(i) + ".jww"));
    const std::string before = Slurp(book_);
    Start("export --force -o " + Quote(book_) + " " + Quote((root_ / "many").string()));
    // Its temporary folder is made once it catches interrupts.
    while (fs::is_empty(root_ / "tmp"))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(child_, SIGINT);
    const Result r = Wait();
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.err;
    EXPECT_EQ(WTERMSIG(r.status), SIGINT);
    EXPECT_TRUE(SameBytes(Slurp(book_), before));
    EXPECT_NE(r.err.find("quillstone-cli: 中止しました（"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("エクセルファイルは保存していません（元のファイルはそのままです）。"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(Others().empty());
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

// SIGKILL at random points of imports that write every drawing over in place: each drawing is
// then old or new byte for byte, or cut with the copy of its old bytes beside it, which a later
// run finds and restore puts back; a copy beside a whole drawing is never taken for one to put
// back. QS_KILL_DRAWINGS and QS_KILL_ROUNDS set the size (300 and 50 for the full figure).
TEST_F(InterruptTest, KilledImportsLoseNothing) {
    const int drawings = Knob("QS_KILL_DRAWINGS", 24), rounds = Knob("QS_KILL_ROUNDS", 6);
    MakeDrawings(drawings);
    // How long a whole run takes.
    const auto start = std::chrono::steady_clock::now();
    Result r = Run("import " + Quote(book_));
    ASSERT_EQ(Status(r), 0) << r.err;
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    for (std::size_t i = 0; i < drawings_.size(); ++i) {
        ASSERT_TRUE(SameBytes(Slurp(root_ / "names" / drawings_[i].filename()), new_[i]))
            << "in place";
        ASSERT_EQ(fs::hard_link_count(drawings_[i]), 2u);
    }
    std::mt19937 random(std::random_device{}());
    int cut = 0, stale = 0, oldOnes = 0, newOnes = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Reset();
        Start("import " + Quote(book_));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % whole));
        ::kill(child_, SIGKILL);
        Wait();
        for (std::size_t i = 0; i < drawings_.size(); ++i) {
            const std::string d = drawings_[i].string();
            const std::string now = Slurp(d);
            const platform::KeptCopy copy = platform::FindKeptCopy(d);
            if (!copy.path.empty()) {
                EXPECT_TRUE(SameBytes(Slurp(copy.path), old_[i])) << d;
            }
            if (now == old_[i] || now == new_[i]) {
                ++(now == old_[i] ? oldOnes : newOnes);
                EXPECT_FALSE(copy.cut) << d;
                if (copy.path.empty()) continue;
                ++stale;
                r = Run("restore " + Quote(d));
                EXPECT_EQ(Status(r), 1) << d << ": a whole drawing is not put back unasked";
                fs::remove(copy.path);
                continue;
            }
            ++cut;
            ASSERT_FALSE(copy.path.empty()) << d << " is cut and has no copy";
            EXPECT_TRUE(copy.cut);
            r = Run("restore " + Quote(d));
            EXPECT_EQ(Status(r), 0) << r.err;
            EXPECT_TRUE(SameBytes(Slurp(d), old_[i])) << d;
        }
        for (const auto& other : Others())
            EXPECT_TRUE(other.ends_with(".tmp")) << other << ": a copy nobody found";
        // A later run writes every drawing and takes away the killed run's temporary files.
        r = Run("import " + Quote(book_));
        ASSERT_EQ(Status(r), 0) << r.err;
        for (std::size_t i = 0; i < drawings_.size(); ++i)
            ASSERT_TRUE(SameBytes(Slurp(drawings_[i]), new_[i]));
        EXPECT_TRUE(Others().empty());
    }
    std::printf("%d imports of %d drawings killed: %d drawings cut and put back, %d copies beside "
                "whole drawings, %d old, %d new\n",
                rounds, drawings, cut, stale, oldOnes, newOnes);
}

// A left-over folder of a killed run in the temporary folder swapped for a link to the user's
// files before the run: the run's clean-up leaves the files (and the link) alone.
TEST_F(InterruptTest, ALinkPlantedInTheTemporaryFolderLeadsTheCleanUpNowhere) {
    MakeDrawings(1);
    fs::create_directory(root_ / "docs");
    for (int i = 0; i < 20; ++i)
        std::ofstream(root_ / "docs" / ("image" + std::to_string(i))) << "the user's";
    fs::create_directory_symlink(root_ / "docs", root_ / "tmp" / "quillstone-99999996-abcdef");
    const Result r = Run("info " + Quote(drawings_[0].string()));
    EXPECT_EQ(Status(r), 0) << r.err;
    int left = 0;
    for (const auto& entry : fs::directory_iterator(root_ / "docs"))
        left += entry.is_regular_file();
    EXPECT_EQ(left, 20);
    EXPECT_TRUE(fs::is_symlink(root_ / "tmp" / "quillstone-99999996-abcdef"));
}

#endif

} // namespace
