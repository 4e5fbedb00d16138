// The command line's contract: outputs, exit statuses and temporary files.
#include "app/jobs/ui.h"
#include "app/jobs/workbook_access.h"
#include "cli/json.h"
#include "file_result.h"
#include "jww/document.h"
#include "jww/images.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace qs::jww;

namespace {

// A text as a JSON string, quotes included (file names on Windows hold backslashes).
std::string JsonText(const std::string& s) {
    std::string out;
    qs::cli::AppendJsonString(out, s);
    return out;
}

struct Result {
    int status;
    std::string out, err;
};

class CliTest : public testing::Test {
protected:
    void SetUp() override {
        std::string root;
        // Taken once: on Windows a run points the process's temporary folder elsewhere.
        static const std::string base = qs::platform::TemporaryFolder();
        ASSERT_EQ(qs::platform::MakePrivateFolder(base, "quillstone-cli-test-", root), 0);
        root_ = root;
        fs::create_directory(root_ / "tmp");
        fs::create_directory(root_ / "images");
        // Where the test's own loads keep images.
        ImageFolder = (root_ / "images").string() + "/";
    }
    void TearDown() override {
        ImageFolder.clear();
        // Under Wine a child's handles may close a moment after the child has ended.
        std::error_code error;
        for (int i = 0; i < 50 && (fs::remove_all(root_, error), error); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(error) << error.message();
    }

    // Runs quillstone-cli with the given arguments (shell-quoted by the caller), in the locale
    // of locale_ (Japanese unless a test says otherwise, whatever the machine's own).
    Result Run(const std::string& args) { return RunAtOnce({args})[0]; }
    // The same in another locale (LC_ALL).
    Result RunIn(const std::string& locale, const std::string& args) {
        const std::string was = locale_;
        locale_ = locale;
        Result r = Run(args);
        locale_ = was;
        return r;
    }

    // Runs quillstone-cli once for each list of arguments, all at the same time, and waits for
    // every run to end.
#ifdef _WIN32
    // The names given hold no quotes, so the shell's quotes become the command line's.
    std::vector<Result> RunAtOnce(std::vector<std::string> argLists) {
        const std::wstring tmp = qs::platform::ToWide((root_ / "tmp").string());
        SetEnvironmentVariableW(L"TMP", tmp.c_str());
        SetEnvironmentVariableW(L"TEMP", tmp.c_str());
        SetEnvironmentVariableW(L"LC_ALL", qs::platform::ToWide(locale_).c_str());
        struct Child {
            HANDLE readOut = nullptr;
            PROCESS_INFORMATION pi{};
            bool started = false;
            fs::path errPath;
        };
        std::vector<Child> children(argLists.size());
        for (std::size_t i = 0; i < argLists.size(); ++i) {
            std::string& args = argLists[i];
            Child& child = children[i];
            for (char& c : args)
                if (c == '\'') c = '"';
            SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
            HANDLE writeOut = nullptr;
            EXPECT_TRUE(CreatePipe(&child.readOut, &writeOut, &inherit, 0));
            SetHandleInformation(child.readOut, HANDLE_FLAG_INHERIT, 0);
            // A file of its own for each run: under Wine the handle an earlier child inherited
            // may still be open for a moment after that child has ended.
            child.errPath = root_ / ("stderr-" + std::to_string(++runs_));
            const std::wstring errFile = qs::platform::ToWide(child.errPath.string());
            HANDLE err = CreateFileW(errFile.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     &inherit, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_NE(err, INVALID_HANDLE_VALUE) << GetLastError();
            STARTUPINFOW si{};
            si.cb = sizeof si;
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            si.hStdOutput = writeOut;
            si.hStdError = err;
            std::wstring command = qs::platform::ToWide("\"" QUILLSTONE_CLI "\" " + args);
            child.started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                           nullptr, nullptr, &si, &child.pi);
            CloseHandle(writeOut);
            CloseHandle(err);
            EXPECT_TRUE(child.started);
        }
        std::vector<Result> results;
        for (Child& child : children) {
            Result r{-1, {}, {}};
            if (child.started) {
                char buf[4096];
                DWORD n = 0;
                while (ReadFile(child.readOut, buf, sizeof buf, &n, nullptr) && n > 0)
                    r.out.append(buf, n);
                WaitForSingleObject(child.pi.hProcess, INFINITE);
                DWORD code = 0;
                GetExitCodeProcess(child.pi.hProcess, &code);
                r.status = static_cast<int>(code);
                CloseHandle(child.pi.hProcess);
                CloseHandle(child.pi.hThread);
            }
            CloseHandle(child.readOut);
            r.err = Slurp(child.errPath.string());
            results.push_back(r);
        }
        return results;
    }
#else
    std::vector<Result> RunAtOnce(const std::vector<std::string>& argLists) {
        std::vector<FILE*> pipes;
        std::vector<std::string> errFiles;
        for (const auto& args : argLists) {
            errFiles.push_back((root_ / ("stderr-" + std::to_string(++runs_))).string());
            const std::string command = "TMPDIR='" + (root_ / "tmp").string() + "' LC_ALL='" +
                                        locale_ + "' '" QUILLSTONE_CLI "' " + args + " 2>'" +
                                        errFiles.back() + "'";
            pipes.push_back(::popen(command.c_str(), "r"));
        }
        std::vector<Result> results;
        for (std::size_t i = 0; i < pipes.size(); ++i)
            results.push_back(Collect(pipes[i], errFiles[i]));
        return results;
    }

    // The output, exit status and stderr (its file, removed) of a command started with popen.
    static Result Collect(FILE* pipe, const std::string& errFile) {
        Result r;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
            r.out.append(buf, n);
        const int status = ::pclose(pipe);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = Slurp(errFile);
        fs::remove(errFile);
        return r;
    }
#endif

    // A small drawing written by the document itself; version 700 ones carry one image, "pic.bmp"
    // (name is relative to the test's folder).
    std::string MakeDrawing(const std::string& name, std::int32_t version, const std::string& memo,
                            const std::string& image = "BMPDATA") {
        TJwwData doc;
        doc.Header.Version = version;
        doc.Header.Memo = memo;
        TEntJwwLine line{};
        line.Base.PenStyle = 1;
        line.Base.PenColor = 1;
        doc.Lines.push_back(line);
        doc.OrderList.push_back({jkLine, 0});
        TEntJwwText text{};
        text.Base.PenStyle = 1;
        text.Base.PenColor = 1;
        text.Text = "^@BM%temp%pic.bmp,100,100";
        doc.Texts.push_back(text);
        doc.OrderList.push_back({jkText, 0});
        doc.Header.EntityCount = 2;
        std::ofstream((root_ / "images" / "pic.bmp").string(), std::ios::binary) << image;
        doc.AddImage("pic.bmp", (root_ / "images" / "pic.bmp").string());
        const std::string path = (root_ / name).string();
        EXPECT_TRUE(Succeeded(doc.SaveToFile(path, version)));
        return path;
    }

    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path root_;
    int runs_ = 0;
    std::string locale_ = "ja_JP.UTF-8";
};

// Every byte that begins no well-formed character (file names on Linux are any bytes) becomes
// one U+FFFD in a JSON string; well-formed characters stay as they are.
TEST(Json, BrokenUtf8BecomesOneReplacementPerByte) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"\xE3\x81\x82\xF0\x9F\x98\x80", "\xE3\x81\x82\xF0\x9F\x98\x80"},
        {"a\x80"
         "b",
         "a" + r + "b"},
        {"caf\xE9.jww", "caf" + r + ".jww"},
        {"\xC0\xAF", r + r},
        {"\xED\xA0\x80", r + r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xF8\x88\x80\x80\x80", r + r + r + r + r},
        {"\xE3\x81", r + r},
        {"\xE3\x81\"", r + r + "\\\""},
    };
    for (const auto& [bytes, inside] : cases)
        EXPECT_EQ(JsonText(bytes), "\"" + inside + "\"") << bytes;
}

TEST_F(CliTest, MemoReportsEveryDrawingAndFailsForTheUnreadable) {
    const auto a = MakeDrawing("a.jww", 600, "\x8F\xE3\x92\x69\r\nlower"); // 上段
    const auto missing = (root_ / "missing.jww").string();
    const Result r = Run("memo --json '" + a + "' '" + missing + "'");
    EXPECT_EQ(r.status, 1);
    std::string expected;
    expected += qs::cli::JsonObject()
                    .Add("file", a)
                    .Add("ok", true)
                    .Add("version", 600)
                    .Add("memo", "上段\r\nlower")
                    .Add("memo_hex", "8fe392690d0a6c6f776572")
                    .str() +
                "\n";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    EXPECT_NE(r.out.find("{\"file\":" + JsonText(missing) + ",\"ok\":false,\"error\":"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find(missing), std::string::npos);

    // A drawing cut inside its header: the version is known, the memo is not.
    const auto cut = (root_ / "cut.jww").string();
    std::ofstream(cut, std::ios::binary) << Slurp(a).substr(0, 40);
    const Result c = Run("memo --json '" + cut + "'");
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out.find("{\"file\":" + JsonText(cut) + ",\"ok\":false,\"version\":600,\"error\":"),
              0u)
        << c.out;

    const Result plain = Run("memo '" + a + "'");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, a + "\t600\t上段\tlower\n");
}

// A file that is no drawing has no version, whatever bytes stand where a drawing keeps it; a
// file that begins as a drawing does keeps the version it holds.
TEST_F(CliTest, MemoJsonGivesAVersionOnlyForADrawing) {
    const auto text = (root_ / "text.jww").string();
    const auto bytes = (root_ / "bytes.jww").string();
    const auto old = (root_ / "old.jww").string();
    std::ofstream(text, std::ios::binary) << "this is a text file, not a drawing\n";
    std::ofstream(bytes, std::ios::binary)
        << std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x31\x9b", 10) << std::string(4096, '\x5a');
    std::ofstream(old, std::ios::binary)
        << "JwwData." << std::string("\xc8\0\0\0", 4) << std::string(64, '\0');
    const Result r = Run("memo --json '" + text + "' '" + bytes + "' '" + old + "'");
    EXPECT_EQ(r.status, 1);
    std::istringstream lines(r.out);
    std::vector<std::string> objects;
    for (std::string line; std::getline(lines, line);)
        objects.push_back(line);
    ASSERT_EQ(objects.size(), 3u) << r.out;
    EXPECT_EQ(objects[0].find("\"version\""), std::string::npos) << objects[0];
    EXPECT_EQ(objects[1].find("\"version\""), std::string::npos) << objects[1];
    EXPECT_NE(objects[2].find("\"version\":200"), std::string::npos) << objects[2];
    EXPECT_NE(r.err.find(text + "：図面ファイルではないか、壊れています。"), std::string::npos)
        << r.err;
}

// The command line speaks Japanese where the locale is Japanese and English elsewhere: its help,
// its usage errors, its errors and its reports. The summary lines stay as scripts read them.
TEST_F(CliTest, MessagesInTheLanguageOfTheLocale) {
    const auto a = MakeDrawing("a.jww", 600, "old");
    const auto book = (root_ / "memo.xls").string();
    ASSERT_EQ(Run("export -o '" + book + "' '" + a + "'").status, 0);
    // Row 2 names a drawing that is not there.
    fs::remove(book);
    {
        class Ui : public qs::app::UserInterface {
        public:
            void ShowMessage(std::string_view) override {}
            void ShowError(std::string_view) override {}
            bool Confirm(std::string_view) override { return true; }
        } ui;
        qs::app::WorkbookAccess w(ui);
        ASSERT_TRUE(w.CreateWorkbook());
        w.WriteCell(1, 1, "a.jww");
        w.WriteCell(1, 2, "new");
        w.WriteCell(2, 1, "gone.jww");
        w.WriteCell(2, 2, "x");
        ASSERT_TRUE(w.SaveAsAndClose(book));
    }
    const auto missing = (root_ / "missing.jww").string();
    const auto noBook = (root_ / "none.xls").string();
    struct Case {
        const char* locale;
        std::vector<std::string> help, usage, noWorkbook, overwrite, noDrawing, report;
    } const cases[] = {
        {"ja_JP.UTF-8",
         {"使い方：quillstone-cli COMMAND", "コマンド：", "終了コード："},
         {"quillstone-cli: memo には図面を1つ以上指定して下さい。\n",
          "使い方：quillstone-cli memo"},
         {"エクセルファイルを開けませんでした。\n", "ファイルが見つかりません。\n"},
         {"エクセルファイルが既に存在します。上書きするには --force を付けて下さい。"},
         {missing + "：ファイルが見つかりません。\n"},
         {"quillstone-cli: 2行目 gone.jww：図面ファイルが見つかりません。\n",
          "quillstone-cli: 図面メモを書き込んだ図面ファイル：1件\n"}},
        {"C",
         {"usage: quillstone-cli COMMAND", "Commands:", "Exit status:"},
         {"quillstone-cli: memo needs at least one drawing\n", "usage: quillstone-cli memo"},
         {"The workbook could not be opened.\n", "The file does not exist.\n"},
         {"the workbook exists already; use --force to overwrite it"},
         {missing + ": The file does not exist.\n"},
         {"quillstone-cli: row 2 gone.jww: Drawing not found.\n",
          "quillstone-cli: drawings whose memo was written: 1\n"}},
    };
    const auto contains = [](const std::string& text, const std::vector<std::string>& parts) {
        for (const auto& part : parts)
            if (text.find(part) == std::string::npos) return testing::AssertionFailure() << part;
        return testing::AssertionSuccess();
    };
    // Nothing but ASCII in the English texts of these runs (the file names are ASCII).
    const auto ascii = [](const std::string& text) {
        for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        const bool english = std::string(c.locale) == "C";
        Result r = RunIn(c.locale, "--help");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(contains(r.out, c.help)) << r.out;
        EXPECT_TRUE(!english || ascii(r.out));
        r = RunIn(c.locale, "memo");
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, c.usage)) << r.err;
        EXPECT_TRUE(!english || ascii(r.err)) << r.err;
        r = RunIn(c.locale, "import '" + noBook + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.noWorkbook)) << r.err;
        EXPECT_EQ(r.out, "");
        r = RunIn(c.locale, "export -o '" + book + "' '" + a + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.overwrite)) << r.err;
        EXPECT_TRUE(!english || ascii(r.err)) << r.err;
        r = RunIn(c.locale, "memo '" + missing + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.noDrawing)) << r.err;
        r = RunIn(c.locale, "import '" + book + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.report)) << r.err;
        EXPECT_TRUE(!english || ascii(r.err)) << r.err;
        EXPECT_EQ(r.out, "written 1, skipped 1, failed 0, unchanged 0\n");
        MakeDrawing("a.jww", 600, "old");
    }
}

// COMMAND --help (and help COMMAND) gives that command's help alone; the workbook jobs' name the
// global option.
TEST_F(CliTest, CommandHelpIsThatCommandsAlone) {
    const char* commands[] = {"memo", "info", "resave", "export", "import"};
    for (const char* command : commands) {
        for (const std::string& args :
             {std::string(command) + " --help", "help " + std::string(command)}) {
            const Result r = RunIn("C", args);
            EXPECT_EQ(r.status, 0) << args;
            EXPECT_TRUE(r.out.starts_with("usage: quillstone-cli " + std::string(command)))
                << r.out;
            for (const char* other : commands)
                if (std::string(other) != command) {
                    EXPECT_EQ(r.out.find("\n  " + std::string(other) + " "), std::string::npos)
                        << args << " shows " << other;
                }
            const bool job = std::string(command) == "export" || std::string(command) == "import";
            EXPECT_EQ(r.out.find("--spreadsheet") != std::string::npos, job) << args;
        }
    }
    const Result ja = Run("export --help");
    EXPECT_TRUE(ja.out.starts_with("使い方：quillstone-cli export")) << ja.out;
}

// A good export prints its summary line on stdout and nothing on stderr; one with a drawing whose
// memo cannot be read counts it as failed. A path that does not exist is told and gives no row,
// and without any drawing no workbook is written.
TEST_F(CliTest, ExportSummaryLineAndMissingPaths) {
    const auto a = MakeDrawing("a.jww", 600, "memo a");
    const auto b = MakeDrawing("b.jww", 700, "memo b");
    const auto text = (root_ / "text.jww").string();
    std::ofstream(text) << "not a drawing";
    const auto book = (root_ / "memo.xls").string();
    Result r = Run("export -o '" + book + "' '" + a + "' '" + b + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "written 2, failed 0\n");
    EXPECT_EQ(r.err, "");
    r = Run("export --force -o '" + book + "' '" + a + "' '" + text + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "written 1, failed 1\n");

    const std::string gone = (root_ / "消えたフォルダ").string();
    const auto none = (root_ / "none.xls").string();
    r = Run("export -o '" + none + "' '" + gone + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(gone + "：ファイルもフォルダも見つかりません。"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(none));
    r = RunIn("C", "export -o '" + none + "' '" + gone + "' '" + a + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "written 1, failed 0\n");
    EXPECT_NE(r.err.find(gone + ": no such file or folder"), std::string::npos) << r.err;
    // The workbook holds the one drawing that is there, as it was exported: left alone.
    r = Run("import --dry-run '" + none + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "1:" + a +
                  "\tmemo a\t\tunchanged\nwould write 0, skipped 0, failed 0, unchanged 1\n");
}

TEST_F(CliTest, UsageErrorsAndHelp) {
    EXPECT_EQ(Run("").status, 2);
    EXPECT_EQ(Run("frobnicate x").status, 2);
    EXPECT_EQ(Run("memo").status, 2);
    EXPECT_EQ(Run("memo --bogus x.jww").status, 2);
    EXPECT_EQ(Run("resave").status, 2);
    EXPECT_EQ(Run("resave a b").status, 2);
    EXPECT_EQ(Run("resave a -o").status, 2);
    for (const char* help : {"--help", "memo --help", "info --help", "resave --help"}) {
        const Result r = Run(help);
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_NE(r.out.find("quillstone-cli"), std::string::npos) << help;
    }
}

TEST_F(CliTest, InfoCountsAndListsImagesThenRemovesItsTemporaryFolder) {
    const auto b = MakeDrawing("b.jww", 700, "m");
    const Result r = Run("info --json '" + b + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* part :
         {"\"entity_count\":2",
          "\"entities\":{\"lines\":1,\"arcs\":0,\"points\":0,\"texts\":1,\"dimensions\":0,"
          "\"solids\":0,\"block_inserts\":0}",
          "\"block_definitions\":0", "\"used_block_definitions\":0", "\"block_tree_nodes\":0",
          "\"images\":[{\"name\":\"pic.bmp\",\"size\":7}]"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

TEST_F(CliTest, ResaveKeepsTheDrawingAndItsImages) {
    const auto c = MakeDrawing("c.jww", 700, "memo");
    const std::string before = Slurp(c);
    const auto out = (root_ / "out.jww").string();
    EXPECT_EQ(Run("resave '" + c + "' -o '" + out + "'").status, 0);
    EXPECT_EQ(Slurp(out), before);
    EXPECT_EQ(Run("resave '" + c + "'").status, 0);
    EXPECT_EQ(Slurp(c), before);
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

TEST_F(CliTest, ResaveFailureLeavesTheTargetAlone) {
    const auto d = MakeDrawing("d.jww", 600, "memo");
    const auto broken = (root_ / "broken.jww").string();
    std::ofstream(broken, std::ios::binary) << Slurp(d).substr(0, 100);
    const Result r = Run("resave '" + broken + "' -o '" + d + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(broken), std::string::npos);
    EXPECT_EQ(
        Run("resave '" + d + "' -o '" + (root_ / "no" / "such" / "x.jww").string() + "'").status,
        1);
    EXPECT_FALSE(fs::exists(root_ / "no"));
}

TEST_F(CliTest, ExportThenImportRoundTrip) {
    const auto a = MakeDrawing("a.jww", 600, "upper\r\nlower");
    const auto b = MakeDrawing("B.jww", 700, "");
    const auto book = (root_ / "memo.xls").string();
    Result r = Run("export --two-cells -o '" + book + "' '" + a + "' '" + b + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Run("export -o '" + book + "' '" + a + "'").status, 1); // exists: needs --force
    EXPECT_EQ(Run("export --force -o '" + book + "' --two-cells '" + a + "' '" + b + "'").status,
              0);

    // Nothing edited: both are left alone (marked), b's empty memo too.
    r = Run("import --two-cells --dry-run '" + book + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1:" + a + "\tupper\tlower\tunchanged\n2:" + b +
                         "\t\t\tunchanged\nwould write 0, skipped 0, failed 0, unchanged 2\n");
    const std::string beforeA = Slurp(a), beforeB = Slurp(b);
    r = Run("import --two-cells '" + book + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "written 0, skipped 0, failed 0, unchanged 2\n");
    EXPECT_EQ(Slurp(a), beforeA);
    EXPECT_EQ(Slurp(b), beforeB);

    // The one-cell mode would drop column C: refused before anything is written, the row and
    // the way out told.
    for (const char* dry : {"", "--dry-run "}) {
        r = Run(std::string("import ") + dry + "'" + book + "'");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("quillstone-cli: 1行目 " + a + "：C列「lower」は書き込まれません。\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("--two-cells"), std::string::npos) << r.err;
        EXPECT_EQ(Slurp(a), beforeA);
    }
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));

    EXPECT_EQ(Run("import '" + (root_ / "none.xls").string() + "'").status, 1);
    EXPECT_EQ(Run("export -o '" + book + "'").status, 2);
    EXPECT_EQ(Run("import").status, 2);
}

// Folders given to export: their own drawings, with --recursive every drawing below them, named
// relative to the first folder (sub-folders' drawings in order, folder by folder): the workbook
// saved in that folder finds every one again, and each holds its memo already.
TEST_F(CliTest, ExportTakesFoldersAndTheirTrees) {
    fs::create_directories(root_ / "tree" / "sub" / "deep");
    MakeDrawing("tree/a.jww", 600, "a\r\n");
    MakeDrawing("tree/sub/B.JWW", 600, "b\r\n");
    MakeDrawing("tree/sub/deep/c.Jww", 700, "c\r\n");
    std::ofstream((root_ / "tree" / "notes.txt").string()) << "no drawing";
    const std::string tree = (root_ / "tree").string();
    const std::string book = (root_ / "tree" / "memo.xls").string();
    const auto lastLine = [](const std::string& out) {
        return out.substr(out.rfind('\n', out.size() - 2) + 1);
    };
    const auto rowsOf = [](const std::string& out) {
        std::vector<std::string> names;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const auto tab = line.find('\t');
            if (tab == std::string::npos) continue;
            const auto slash = line.find_last_of("/\\", tab);
            names.push_back(line.substr(slash + 1, tab - slash - 1) + line.substr(tab));
        }
        return names;
    };

    Result r = Run("export -o '" + book + "' '" + tree + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run("import --dry-run '" + book + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rowsOf(r.out), std::vector<std::string>{"a.jww\ta\t\tunchanged"});
    EXPECT_EQ(r.out.find('/') == std::string::npos, qs::platform::kSeparator == '\\') << r.out;

    for (const char* mode : {"", "--full-path "}) {
        r = Run(std::string("export --force --recursive ") + mode + "-o '" + book + "' '" + tree +
                "'");
        ASSERT_EQ(r.status, 0) << r.err;
        r = Run("import --dry-run '" + book + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(rowsOf(r.out),
                  (std::vector<std::string>{"a.jww\ta\t\tunchanged", "B.JWW\tb\t\tunchanged",
                                            "c.Jww\tc\t\tunchanged"}))
            << mode;
        EXPECT_EQ(lastLine(r.out), "would write 0, skipped 0, failed 0, unchanged 3\n");
        // On Windows every path printed has the one separator of the system.
        EXPECT_EQ(r.out.find('/') == std::string::npos, qs::platform::kSeparator == '\\') << r.out;
    }
    // A folder without drawings gives nothing to export.
    fs::create_directories(root_ / "empty");
    r = Run("export -o '" + (root_ / "none.xls").string() + "' '" + (root_ / "empty").string() +
            "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("図面ファイル（.jww）がありません"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(root_ / "none.xls"));
}

TEST_F(CliTest, SpreadsheetOptionChoosesTheApplication) {
    const auto a = MakeDrawing("a.jww", 600, "memo");
    const auto book = (root_ / "memo.xls").string();
    // This system has no installed application: "auto" and "embedded" run the embedded one,
    // "installed" fails as a failed start does, before anything is written.
    struct Case {
        const char* option;
        int status;
    } cases[] = {
        {"--spreadsheet auto export", 0},      {"export --spreadsheet=embedded", 0},
        {"export --spreadsheet embedded", 0},  {"--spreadsheet installed export", 1},
        {"--spreadsheet=installed import", 1}, {"--spreadsheet excel export", 2},
        {"export --spreadsheet", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        fs::remove(book);
        const bool importing = std::string(c.option).find("import") != std::string::npos;
        if (importing) {
            ASSERT_EQ(Run("export -o '" + book + "' '" + a + "'").status, 0);
        }
        const Result r = Run(std::string(c.option) +
                             (importing ? " '" + book + "'" : " -o '" + book + "' '" + a + "'"));
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 1) {
            EXPECT_NE(r.err.find("エクセルが開けませんでした。"), std::string::npos) << r.err;
        }
        if (!importing) {
            EXPECT_EQ(fs::exists(book), c.status == 0);
        }
    }
}

// An import that leaves rows unwritten names each on stderr with its row and reason, says where
// it stopped, and exits 1; a dry run shows the rows that name no drawing.
// Two imports at once (two windows, or a window and a script, of one user), each with a folder
// of drawings whose images share one name: every drawing keeps its own image, byte for byte.
TEST_F(CliTest, TwoImportsAtOnceKeepEachDrawingsOwnImage) {
    constexpr int kDrawings = 6, kRounds = 20;
    std::vector<std::pair<std::string, std::string>> drawings; // path, its image
    std::vector<std::string> relative;                         // its name in the test's folder
    std::vector<std::string> books;
    for (const std::string folder : {"one", "two"}) {
        fs::create_directory(root_ / folder);
        std::string names;
        for (int i = 0; i < kDrawings; ++i) {
            std::string image(512 * 1024, '\0');
            std::uint64_t x = 0x9E3779B97F4A7C15ull * (drawings.size() + 1);
            for (auto& c : image) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                c = static_cast<char>(x);
            }
            const std::string path =
                MakeDrawing(folder + "/d" + std::to_string(i) + ".jww", 700, "memo", image);
            drawings.emplace_back(path, image);
            relative.push_back(folder + "/d" + std::to_string(i) + ".jww");
            names += " '" + path + "'";
        }
        books.push_back((root_ / folder / "memo.xls").string());
        ASSERT_EQ(Run("export -o '" + books.back() + "'" + names).status, 0);
    }
    // What one import alone makes of each drawing. The drawings get another memo than the
    // workbook's, and each round starts from them as they were then, so that every import
    // writes them all (a drawing whose row is unchanged is left alone).
    std::vector<std::string> originals;
    for (std::size_t i = 0; i < drawings.size(); ++i) {
        MakeDrawing(relative[i], 700, "old", drawings[i].second);
        originals.push_back(Slurp(drawings[i].first));
    }
    for (const auto& book : books)
        ASSERT_EQ(Run("import '" + book + "'").status, 0);
    std::vector<std::string> expected;
    for (const auto& [path, image] : drawings) {
        expected.push_back(Slurp(path));
        TJwwData doc;
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
        ASSERT_EQ(doc.BindImageCount(), 1);
        ASSERT_TRUE(Slurp(doc.BindImages()[0].TempPath) == image) << path;
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (std::size_t i = 0; i < drawings.size(); ++i)
            std::ofstream(drawings[i].first, std::ios::binary | std::ios::trunc) << originals[i];
        const auto results = RunAtOnce({"import '" + books[0] + "'", "import '" + books[1] + "'"});
        for (const auto& r : results) {
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(r.out, "written 6, skipped 0, failed 0, unchanged 0\n") << r.err;
        }
        for (std::size_t i = 0; i < drawings.size(); ++i)
            ASSERT_TRUE(Slurp(drawings[i].first) == expected[i]) << drawings[i].first;
    }
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "each run removes its own image folder";
}

TEST_F(CliTest, ImportReportsEveryRowNotWritten) {
    std::string drawings;
    for (const char* name : {"a.jww", "b.jww", "c.jww", "d.jww", "e.jww", "f.jww"})
        drawings += " '" + MakeDrawing(name, 600, "old") + "'";
    const auto book = (root_ / "memo.xls").string();
    ASSERT_EQ(Run("export -o '" + book + "'" + drawings).status, 0);
    // The drawings get another memo than the workbook's, so that each row changes its drawing.
    for (const char* name : {"a.jww", "b.jww", "c.jww", "d.jww", "e.jww", "f.jww"})
        MakeDrawing(name, 600, "older");
    // Row 2 and row 5 name drawings that are gone, row 4 one that is no drawing: rows 4 and 5
    // are two unusable rows in a row, so row 6 is never reached.
    fs::remove(root_ / "b.jww");
    fs::remove(root_ / "e.jww");
    const std::string d = (root_ / "d.jww").string();
    std::ofstream(d, std::ios::binary) << "not a drawing";

    Result r = Run("import --dry-run '" + book + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
              "would write 4, skipped 2, failed 0, unchanged 0\n");
    EXPECT_NE(r.err.find("2行目 b.jww：図面ファイルが見つかりません。\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("5行目 e.jww：図面ファイルが見つかりません。\n"), std::string::npos);

    const std::string before = Slurp((root_ / "f.jww").string());
    r = Run("import '" + book + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "written 2, skipped 2, failed 1, unchanged 0\n");
    for (const std::string& line : std::vector<std::string>{
             "quillstone-cli: 2行目 b.jww：図面ファイルが見つかりません。\n",
             "quillstone-cli: 4行目 " + d +
                 "：読み込めませんでした。図面ファイルではないか、壊れています。\n",
             "quillstone-cli: 5行目 e.jww：図面ファイルが見つかりません。\n",
             "quillstone-cli: "
             "5行目で終了しました（使える図面のない行が2行続いたため）。それより後の1行に"
             "ある図面名は処理していません。\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    // The early end is told once.
    const std::string stop = "5行目で終了しました";
    EXPECT_EQ(r.err.find(stop, r.err.find(stop) + 1), std::string::npos) << r.err;
    EXPECT_EQ(Slurp((root_ / "f.jww").string()), before);
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

#ifndef _WIN32
// A full disk is told as such, with the folder or file it concerns, and costs nothing: the
// drawing whose image could not be put into the temporary folder by resave is left as it was
// (the import, which keeps the drawing's own bytes, needs no image file and writes it), and an
// export whose workbook does not fit leaves no workbook behind. The disk is a small file system
// mounted for the one run in a mount namespace of its own (skipped where the system allows none).
TEST_F(CliTest, AFullDiskIsToldAsSuch) {
    auto onSmallDisk = [&](const fs::path& folder, const std::string& args) {
        const fs::path err = root_ / ("stderr-" + std::to_string(++runs_));
        const std::string command =
            "unshare -Urm sh -c \"mount -t tmpfs -o size=4k tmpfs '" + folder.string() +
            "' 2>/dev/null || exit 97; TMPDIR='" + (root_ / "tmp").string() + "' LC_ALL='" +
            locale_ + "' '" QUILLSTONE_CLI "' " + args + "\" 2>'" + err.string() + "'";
        return Collect(::popen(command.c_str(), "r"), err.string());
    };
    const std::string full = "ディスクの空き容量が足りません。";

    // The image of the drawing does not fit into the temporary folder: resave fails, naming
    // the disk's reason, and leaves the drawing as it was; the import writes the memo.
    const auto book = (root_ / "memo.xls").string();
    const auto a = MakeDrawing("a.jww", 700, "new");
    ASSERT_EQ(Run("export -o '" + book + "' '" + a + "'").status, 0);
    MakeDrawing("a.jww", 700, "old", std::string(64 * 1024, 'i'));
    const std::string before = Slurp(a);

    Result r = onSmallDisk(root_ / "tmp", "resave '" + a + "'");
    if (r.status == 97) GTEST_SKIP() << "no file system can be mounted for the test here";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(a), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(full), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(a), before);
    r = onSmallDisk(root_ / "tmp", "import '" + book + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Slurp(a).size(), before.size() + 2); // "old" became "new" CR LF
    EXPECT_NE(Slurp(a).find(std::string(64 * 1024, 'i')), std::string::npos);
    EXPECT_NE(Slurp(a).find("new\r\n"), std::string::npos);

    // The export: the workbook does not fit.
    std::string drawings;
    for (int i = 0; i < 40; ++i)
        drawings +=
            " '" + MakeDrawing("d" + std::to_string(i) + ".jww", 600, std::string(60, 'm')) + "'";
    fs::create_directory(root_ / "small");
    const std::string target = (root_ / "small" / "memo.xls").string();
    r = onSmallDisk(root_ / "small", "export -o '" + target + "'" + drawings);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(full), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(target), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(root_ / "small"));
}
#endif

// Whatever the cells hold, the dry run prints one line per row: a line break inside a cell ends
// the upper line (one-cell mode) or is dropped (two cells), a character Shift-JIS cannot hold is
// "?" and text beyond 32 bytes a line is cut, each with the row named on stderr and exit status
// 1, as in the import itself.
TEST_F(CliTest, DryRunPrintsOneLinePerRowWhateverTheCellsHold) {
    struct QuietUi : qs::app::UserInterface {
        void ShowMessage(std::string_view) override {}
        void ShowError(std::string_view) override {}
        bool Confirm(std::string_view) override { return true; }
    } ui;
    const std::string a = MakeDrawing("a.jww", 600, "old"), b = MakeDrawing("b.jww", 600, "old");
    const std::string c = MakeDrawing("c.jww", 600, "old");
    const std::string book = (root_ / "cells.xlsx").string();
    const std::string twoCells = (root_ / "two cells.xlsx").string();
    {
        qs::app::WorkbookAccess workbook(ui);
        ASSERT_TRUE(workbook.CreateWorkbook());
        qs::app::RowBlock rows;
        rows.Set(1, 1, "a.jww");
        rows.Set(1, 2, "上の行\n下の行\r\n三行目");
        rows.Set(2, 1, "b.jww");
        rows.Set(2, 2, "\xF0\xA0\xAE\xB7\r\nx\ty");
        rows.Set(3, 1, "c.jww");
        rows.Set(3, 2, std::string(70, 'k'));
        workbook.WriteRows(rows);
        workbook.SaveAs(book);
        rows.Set(1, 3, "c\r\nd");
        workbook.WriteRows(rows);
        workbook.SaveAs(twoCells);
        workbook.CloseAfterExport();
    }
    // A row whose text does not fit is marked in a fifth field (the fourth, "unchanged", is
    // empty where the drawing would be written, so that every field keeps its place).
    Result r = Run("import --dry-run '" + book + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1:" + a + "\t上の行\t下の行三行目\n2:" + b + "\t?\txy\n3:" + c + "\t" +
                         std::string(32, 'k') + "\t" + std::string(32, 'k') +
                         "\t\tcut\nwould write 3, skipped 0, failed 0, unchanged 0\n");
    EXPECT_NE(r.err.find("2行目 " + b + "：Shift-JISにない文字を?に置き換えました。\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(
        r.err.find("3行目 " + c + "：メモが長すぎるため、32バイトを超えた部分を切り捨てました。\n"),
        std::string::npos)
        << r.err;
    // A drawing that holds what the row gives already: left alone, and still marked.
    MakeDrawing("c.jww", 600, std::string(32, 'k') + "\r\n" + std::string(32, 'k'));
    r = Run("import --dry-run '" + book + "'");
    EXPECT_NE(r.out.find("3:" + c + "\t" + std::string(32, 'k') + "\t" + std::string(32, 'k') +
                         "\tunchanged\tcut\n"),
              std::string::npos)
        << r.out;
    r = Run("import --two-cells --dry-run '" + twoCells + "'");
    EXPECT_EQ(r.out, "1:" + a + "\t上の行下の行三行目\tcd\n2:" + b + "\t?xy\t\n3:" + c + "\t" +
                         std::string(32, 'k') +
                         "\t\t\tcut\nwould write 3, skipped 0, failed 0, unchanged 0\n");
}

// A memo longer than a cell holds costs only its own tail: the workbook is written with the
// first 32,767 characters, the drawing is named on stderr, and the exit status is 1; an
// unreadable drawing is named the same way.
TEST_F(CliTest, ExportCutsOverlongMemosAndNamesUnreadableDrawings) {
    const auto a = MakeDrawing("a.jww", 600, "short");
    const auto b = MakeDrawing("b.jww", 600, std::string(40000, 'm'));
    const auto c = (root_ / "c.jww").string();
    std::ofstream(c, std::ios::binary) << "no drawing";
    const auto book = (root_ / "memo.xls").string();
    const Result r = Run("export -o '" + book + "' '" + c + "' '" + b + "' '" + a + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quillstone-cli: 2行目 b.jww：図面メモがセルに入りきらないため、先頭の"
                         "32767文字だけを書き込みました。\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("quillstone-cli: 3行目 c.jww：図面メモを読み込めませんでした。"),
              std::string::npos)
        << r.err;
    ASSERT_TRUE(fs::exists(book));
    // Imported as it is, the row is what the export wrote: the drawing would be left alone.
    const Result dry = Run("import --dry-run '" + book + "'");
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("2:" + b + "\t" + std::string(32, 'm') + "\t" + std::string(32, 'm') +
                           "\tunchanged\n"),
              std::string::npos)
        << dry.out;
}

// The export takes only .xls and .xlsx names, and no more drawings than a sheet of that format
// holds: anything else is a usage error, told in Japanese before any drawing is read.
TEST_F(CliTest, ExportRefusesBooksItCannotWrite) {
    const auto a = MakeDrawing("a.jww", 600, "memo");
    for (const char* name : {"out.csv", "memo", "memo.xlsm"}) {
        SCOPED_TRACE(name);
        const auto book = (root_ / name).string();
        const Result r = Run("export -o '" + book + "' '" + a + "'");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("保存エクセルファイル名の拡張子は .xls か .xlsx にして下さい："),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(book));
    }
    const auto xlsx = (root_ / "memo.XLSX").string();
    const Result r = Run("export -o '" + xlsx + "' '" + a + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Slurp(xlsx).substr(0, 2), "PK");
#ifndef _WIN32
    // 65,537 drawings for an .xls (only here does a command line take that many names).
    const auto xls = (root_ / "memo.xls").string();
    const Result many = Run("export -o '" + xls + "' $(yes x.jww | head -n 65537)");
    EXPECT_EQ(many.status, 2);
    EXPECT_NE(many.err.find("XLS形式のエクセルファイルには65,536行までしか書き込めません（図面"
                            "ファイル65537件）。"),
              std::string::npos)
        << many.err;
    EXPECT_NE(many.err.find("-o BOOK.xlsx"), std::string::npos) << many.err;
    EXPECT_FALSE(fs::exists(xls));
#endif
}

// Reading a FIFO or a device would wait for ever: each command answers at once that it is no
// drawing.
TEST_F(CliTest, NeitherAFifoNorADeviceIsWaitedFor) {
#ifdef _WIN32
    // Names that mean a device in any folder and with any extension.
    const std::vector<std::string> paths = {"COM1.jww", "NUL.jww", (root_ / "com2.jww").string()};
#else
    const std::string fifo = (root_ / "f.jww").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> paths = {fifo};
    // Should a command wait in the FIFO after all, a writer that comes and goes lets it go on,
    // and the test fails instead of hanging.
    std::atomic<bool> done{false}, released{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done) return;
        released = true;
        const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
#endif
    const auto book = (root_ / "memo.xls").string();
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        for (const std::string& command :
             std::vector<std::string>{"memo", "info", "resave", "export -o '" + book + "'"}) {
            SCOPED_TRACE(command);
            fs::remove(book);
            const Result r = Run(command + " '" + path + "'");
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(command[0] == 'e' ? "図面メモを読み込めませんでした。" : path),
                      std::string::npos)
                << r.err;
        }
    }
#ifndef _WIN32
    done = true;
    watchdog.join();
    EXPECT_FALSE(released) << "a command waited in the FIFO";
#endif
}

} // namespace
