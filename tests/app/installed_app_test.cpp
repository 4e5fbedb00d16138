// The jobs against a stand-in of the installed application that runs as the real one does: a
// program of its own (every call a round trip between processes), following the application's
// documented behaviour (installed_app_server.cpp), with quillstone-cli run once against it and
// once with the embedded application. The two runs must give the same rows, memos and exit
// codes; no run may leave a question asked or an instance running.
#include <windows.h>

#include <gtest/gtest.h>

#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/jobs.h"
#include "app/workbook_access.h"
#include "installed_app_hooks.h"
#include "jww/document.h"
#include "jww/images.h"
#include "platform/platform.h"
#include "text/path.h"
#include "workbook/book.h"
#include "workbook/spreadsheet_choice.h"
#include "workbook/xls.h"
#include "workbook/xlsx.h"

namespace fs = std::filesystem;
using namespace qs;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class InstalledApp : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app_.found()) << "installed_app_server.exe not found beside the test";
        ASSERT_TRUE(app_.Register());
        app_.Control("");
        app_.ClearJournal();
        dir_ = fs::temp_directory_path() /
               ("qs_installed_" + std::to_string(GetCurrentProcessId()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
    }
    void TearDown() override {
        // Whatever a test did, no instance may stay behind (those that do are ended here).
        EXPECT_EQ(app_.EndAll(10000), 0) << app_.Journal();
        app_.Control("");
        app_.Unregister();
        // A child's inherited handle may stay open for a moment after it ended (Wine).
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // A drawing with a line whose memo is given.
    std::string MakeDrawing(const fs::path& folder, const std::string& name,
                            const std::string& memo) {
        jww::TJwwData doc;
        doc.Header.Version = 700;
        doc.Header.Memo = memo;
        jww::TEntJwwLine line{};
        line.Base.PenStyle = 1;
        line.Base.PenColor = 2;
        line.EndX = 10;
        doc.Lines.push_back(line);
        doc.OrderList.push_back({jww::jkLine, 0});
        doc.Header.EntityCount = 1;
        doc.BuildBlockTree();
        const std::string path = (folder / name).string();
        EXPECT_TRUE(doc.SaveToFile(path, 700)) << doc.LastError();
        return path;
    }

    // quillstone-cli with the spreadsheet application given ("installed" or "embedded") and the
    // arguments (quoted by the caller).
    Result Cli(const std::string& spreadsheet, const std::string& args) {
        // The child's temporary folder is the test's (this process keeps its own).
        wchar_t old_tmp[MAX_PATH] = {}, old_temp[MAX_PATH] = {};
        GetEnvironmentVariableW(L"TMP", old_tmp, MAX_PATH);
        GetEnvironmentVariableW(L"TEMP", old_temp, MAX_PATH);
        const std::wstring tmp = platform::ToWide((dir_ / "tmp").string());
        SetEnvironmentVariableW(L"TMP", tmp.c_str());
        SetEnvironmentVariableW(L"TEMP", tmp.c_str());
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read_out = nullptr, write_out = nullptr;
        EXPECT_TRUE(CreatePipe(&read_out, &write_out, &inherit, 0));
        SetHandleInformation(read_out, HANDLE_FLAG_INHERIT, 0);
        const fs::path err_path = dir_ / ("stderr-" + std::to_string(++runs_));
        HANDLE err = CreateFileW(err_path.wstring().c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = write_out;
        si.hStdError = err;
        std::wstring command =
            platform::ToWide("\"" QUILLSTONE_CLI "\" --spreadsheet " + spreadsheet + " " + args);
        PROCESS_INFORMATION pi{};
        Result r;
        const auto start = std::chrono::steady_clock::now();
        const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &si, &pi);
        SetEnvironmentVariableW(L"TMP", old_tmp[0] ? old_tmp : nullptr);
        SetEnvironmentVariableW(L"TEMP", old_temp[0] ? old_temp : nullptr);
        CloseHandle(write_out);
        CloseHandle(err);
        EXPECT_TRUE(started);
        if (started) {
            char buffer[4096];
            DWORD n = 0;
            while (ReadFile(read_out, buffer, sizeof buffer, &n, nullptr) && n > 0)
                r.out.append(buffer, n);
            WaitForSingleObject(pi.hProcess, INFINITE);
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            r.status = static_cast<int>(code);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        CloseHandle(read_out);
        r.err = Slurp(err_path);
        return r;
    }

    // No question asked, no instance left running, every instance ended.
    void ExpectNothingAskedNothingLeft() {
        EXPECT_EQ(app_.EndAll(10000), 0);
        EXPECT_TRUE(app_.Questions().empty()) << app_.Journal();
        EXPECT_TRUE(app_.Left().empty()) << app_.Journal();
    }

    test::InstalledApp app_;
    fs::path dir_;
    int runs_ = 0;
};

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// The first worksheet's cells of a book, one "row,col=text" line each.
std::string Cells(const std::string& path) {
    const workbook::Book book =
        ExtensionUpper(path) == ".XLS" ? workbook::ReadXls(path) : workbook::ReadXlsx(path);
    std::string out = book.sheets.empty() ? "(no sheet)\n" : book.sheets.front()->name + "\n";
    if (book.sheets.empty()) return out;
    for (const auto& cell : book.sheets.front()->Cells()) {
        const auto* text = std::get_if<workbook::Text>(&cell.value);
        out += std::to_string(cell.row) + "," + std::to_string(cell.col) + "=" +
               (text && *text ? **text : std::string("(not text)")) + "\n";
    }
    return out;
}

// The export through the installed application writes the same rows as the embedded one, in a
// process of its own that asks nothing and ends.
TEST_F(InstalledApp, ExportWritesTheSameRows) {
    std::string drawings;
    const char* memos[] = {"upper\r\nlower", "\x90\x7D\x96\xCA", "", "0123\r\n2024/01/02"};
    for (int i = 0; i < 4; ++i)
        drawings += " " + Quoted(MakeDrawing(dir_, "d" + std::to_string(i) + ".jww", memos[i]));
    for (const char* ext : {".xls", ".xlsx"}) {
        SCOPED_TRACE(ext);
        const std::string installed = (dir_ / (std::string("installed") + ext)).string();
        const std::string embedded = (dir_ / (std::string("embedded") + ext)).string();
        const Result a = Cli("installed", "export --two-cells -o " + Quoted(installed) + drawings);
        const Result b = Cli("embedded", "export --two-cells -o " + Quoted(embedded) + drawings);
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(Cells(installed), Cells(embedded));
        EXPECT_EQ(app_.Started(), 1);
        ExpectNothingAskedNothingLeft();
        app_.ClearJournal();
    }
}

// While a person edits a cell the application answers incoming calls "retry later" (through its
// message filter); the export still ends with its workbook written. (Wine's component objects
// take such an answer as a call to go on with, so this shows the run is unharmed, not how the
// program's own filter retries.)
TEST_F(InstalledApp, ExportEndsWhileTheApplicationRejectsCalls) {
    app_.Control("reject_after=10\nreject_for_ms=300\n");
    const std::string drawing = MakeDrawing(dir_, "a.jww", "upper\r\nlower");
    const std::string book = (dir_ / "book.xls").string();
    const Result r = Cli("installed", "export -o " + Quoted(book) + " " + Quoted(drawing));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Cells(book).find("0,0=a.jww"), std::string::npos) << Cells(book);
    ExpectNothingAskedNothingLeft();
    EXPECT_GT(app_.Count("rejected"), 0) << app_.Journal();
}

} // namespace
