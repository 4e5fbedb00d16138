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

#include "app/jobs/error_text.h"
#include "app/jobs/jobs.h"
#include "app/jobs/workbook_access.h"
#include "file_result.h"
#include "installed_app_hooks.h"
#include "jww/document.h"
#include "jww/images.h"
#include "number_format_table.h"
#include "platform/platform.h"
#include "text/codepage.h"
#include "text/path.h"
#include "workbook/automation/automation.h"
#include "workbook/automation/spreadsheet_choice.h"
#include "workbook/book.h"
#include "workbook/embedded/excel_app.h"
#include "workbook/xls/xls.h"
#include "workbook/xlsx/xlsx.h"
#include "workbook_edits.h"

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
        EXPECT_TRUE(Succeeded(doc.SaveToFile(path, 700)));
        return path;
    }

    // quillstone-cli with the spreadsheet application given ("installed" or "embedded") and the
    // arguments (quoted by the caller).
    Result Cli(const std::string& spreadsheet, const std::string& args) {
        // The child's temporary folder is the test's (this process keeps its own), and its
        // messages are Japanese whatever the machine's locale.
        wchar_t old_tmp[MAX_PATH] = {}, old_temp[MAX_PATH] = {}, old_locale[MAX_PATH] = {};
        GetEnvironmentVariableW(L"TMP", old_tmp, MAX_PATH);
        GetEnvironmentVariableW(L"TEMP", old_temp, MAX_PATH);
        GetEnvironmentVariableW(L"LC_ALL", old_locale, MAX_PATH);
        const std::wstring tmp = platform::ToWide((dir_ / "tmp").string());
        SetEnvironmentVariableW(L"TMP", tmp.c_str());
        SetEnvironmentVariableW(L"TEMP", tmp.c_str());
        SetEnvironmentVariableW(L"LC_ALL", L"ja_JP.UTF-8");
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
        SetEnvironmentVariableW(L"LC_ALL", old_locale[0] ? old_locale : nullptr);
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

// A workbook path of 212 characters, which the application saves, is saved through it as through
// the embedded application (a temporary name beside it must not push the path over its limit).
TEST_F(InstalledApp, ExportSavesAtAPathOf212Characters) {
    const std::string drawing = MakeDrawing(dir_, "a.jww", "upper\r\nlower");
    for (const char* who : {"installed", "embedded"}) {
        SCOPED_TRACE(who);
        fs::path folder = dir_ / who;
        const std::size_t name_length = std::string("book.xls").size() + 1;
        const std::size_t base = folder.wstring().size();
        ASSERT_LT(base + name_length, 212u);
        folder += std::wstring(212 - base - name_length, L'f');
        fs::create_directories(folder);
        const fs::path book = folder / "book.xls";
        ASSERT_EQ(book.wstring().size(), 212u);
        const Result r = Cli(who, "export -o " + Quoted(book.string()) + " " + Quoted(drawing));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(Cells(book.string()).find("0,0=a.jww"), std::string::npos);
    }
    ExpectNothingAskedNothingLeft();
}

// A book name the application would save as another kind of book (a macro book) is refused the
// same way with either application.
TEST_F(InstalledApp, ExportRefusesOtherBookNames) {
    const std::string drawing = MakeDrawing(dir_, "a.jww", "upper\r\nlower");
    const std::string book = (dir_ / "memo.xlsm").string();
    const Result a = Cli("installed", "export -o " + Quoted(book) + " " + Quoted(drawing));
    const Result b = Cli("embedded", "export -o " + Quoted(book) + " " + Quoted(drawing));
    EXPECT_NE(a.status, 0);
    EXPECT_EQ(a.status, b.status) << a.err << "\n" << b.err;
    EXPECT_FALSE(fs::exists(book));
    ExpectNothingAskedNothingLeft();
}

// ---- books for the import: the cell table and books the application treats specially ----

using workbook::Book;
using workbook::CellError;
using workbook::CellValue;
using workbook::DateTime;
using workbook::MakeText;
using workbook::Sheet;

// Column A names the drawings c1.jww .. c8.jww; columns B and C hold each kind of cell value.
std::shared_ptr<Sheet> CellTable() {
    auto sheet = std::make_shared<Sheet>();
    sheet->name = "Memo";
    const std::vector<std::pair<CellValue, CellValue>> rows = {
        {MakeText("上の行メモ"), MakeText("下の行")},
        {12.5, 3.0},
        {1234567.89012345, 1e20},
        {true, false},
        {CellError{7}, CellError{42}},
        {DateTime{45306}, DateTime{45306.5}},
        {DateTime{0.37847222222222}, MakeText("0123")},
        {std::monostate{}, MakeText("only lower")},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        sheet->Set(static_cast<int>(r), 0, MakeText("c" + std::to_string(r + 1) + ".jww"));
        sheet->Set(static_cast<int>(r), 1, rows[r].first);
        sheet->Set(static_cast<int>(r), 2, rows[r].second);
    }
    return sheet;
}

// Replaces (or adds) parts of a zip package.
void PatchPackage(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& parts) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), 0, &error);
    ASSERT_NE(z, nullptr) << error;
    for (const auto& [name, text] : parts) {
        char* copy = static_cast<char*>(std::malloc(text.size()));
        std::memcpy(copy, text.data(), text.size());
        zip_source_t* source = zip_source_buffer(z, copy, text.size(), 1);
        ASSERT_GE(zip_file_add(z, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

std::string PackagePart(const std::string& path, const char* name) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!z) return {};
    std::string out;
    if (zip_file_t* f = zip_fopen(z, name, 0)) {
        char buffer[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        zip_fclose(f);
    }
    zip_close(z);
    return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

constexpr const char* kRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// An .xlsx whose first sheet is the cell table, its dates in date and time formats (B6, C6, B7)
// and, when asked, B3 in a currency format; its workbook part changed by edit (which may add
// parts).
using Edit = std::function<void(std::string& workbook, std::string& rels,
                                std::vector<std::pair<std::string, std::string>>& more)>;
void XlsxBook(const std::string& path, std::vector<std::shared_ptr<Sheet>> sheets, const Edit& edit,
              bool currency = false) {
    Book book;
    book.sheets = std::move(sheets);
    workbook::WriteXlsx(book, path);
    std::vector<std::pair<std::string, std::string>> parts;
    std::string styles = PackagePart(path, "xl/styles.xml");
    std::string xfs;
    for (int format : {14, 22, 21, 164})
        xfs += "<xf numFmtId=\"" + std::to_string(format) +
               "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
    styles = Replaced(styles, "</cellXfs>", xfs + "</cellXfs>");
    styles = Replaced(styles, "<fonts",
                      "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\""
                      "&quot;\xC2\xA5&quot;#,##0.00\"/></numFmts><fonts");
    parts.emplace_back("xl/styles.xml", styles);
    std::string sheet = PackagePart(path, "xl/worksheets/sheet1.xml");
    sheet = Replaced(sheet, "<c r=\"B6\"", "<c r=\"B6\" s=\"2\"");
    sheet = Replaced(sheet, "<c r=\"C6\"", "<c r=\"C6\" s=\"3\"");
    sheet = Replaced(sheet, "<c r=\"B7\"", "<c r=\"B7\" s=\"4\"");
    if (currency) sheet = Replaced(sheet, "<c r=\"B3\"", "<c r=\"B3\" s=\"5\"");
    parts.emplace_back("xl/worksheets/sheet1.xml", sheet);
    std::string workbook = PackagePart(path, "xl/workbook.xml");
    std::string rels = PackagePart(path, "xl/_rels/workbook.xml.rels");
    if (edit) edit(workbook, rels, parts);
    parts.emplace_back("xl/workbook.xml", workbook);
    parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
    PatchPackage(path, parts);
}

std::shared_ptr<Sheet> EmptySheet(const char* name) {
    auto sheet = std::make_shared<Sheet>();
    sheet->name = name;
    return sheet;
}

// A chart sheet placed before the worksheets (or, only, instead of the first one).
void AddChartSheet(std::string& workbook, std::string& rels,
                   std::vector<std::pair<std::string, std::string>>& more) {
    workbook = Replaced(workbook, "<sheets>",
                        "<sheets><sheet name=\"Chart1\" sheetId=\"99\" r:id=\"rId99\"/>");
    rels = Replaced(rels, "</Relationships>",
                    std::string("<Relationship Id=\"rId99\" Type=\"") + kRelationships +
                        "/chartsheet\" Target=\"chartsheets/sheet1.xml\"/></Relationships>");
    more.emplace_back(
        "xl/chartsheets/sheet1.xml",
        "<?xml version=\"1.0\"?><chartsheet xmlns=\"http://schemas.openxmlformats.org/"
        "spreadsheetml/2006/main\"/>");
}

struct ImportCase {
    const char* name;
    const char* file; // the book's file name
    std::function<void(const std::string& path)> make;
    bool rows = true; // the book has a worksheet whose rows are read
};

const ImportCase kImportCases[] = {
    {"cell table .xls", "table.xls",
     [](const std::string& path) {
         Book book;
         book.sheets = {CellTable()};
         workbook::WriteXls(book, path);
     }},
    {"cell table .xlsx", "table.xlsx",
     [](const std::string& path) { XlsxBook(path, {CellTable()}, nullptr); }},
    {"chart sheet first", "chart_first.xlsx",
     [](const std::string& path) { XlsxBook(path, {CellTable()}, AddChartSheet); }},
    {"only a chart sheet", "only_chart.xlsx",
     [](const std::string& path) {
         XlsxBook(path, {CellTable()}, [](std::string&, std::string& rels, auto&) {
             rels = Replaced(rels, "/worksheet\"", "/chartsheet\"");
         });
     },
     false},
    {"hidden first sheet", "hidden_first.xlsx",
     [](const std::string& path) {
         XlsxBook(
             path, {CellTable(), EmptySheet("Visible")}, [](std::string& workbook, auto&, auto&) {
                 workbook = Replaced(workbook, "sheetId=\"1\"", "sheetId=\"1\" state=\"hidden\"");
             });
     }},
    {"window saved hidden", "hidden_window.xlsx",
     [](const std::string& path) {
         XlsxBook(path, {CellTable()}, [](std::string& workbook, auto&, auto&) {
             workbook =
                 Replaced(workbook, "<sheets>",
                          "<bookViews><workbookView visibility=\"hidden\"/></bookViews><sheets>");
         });
     }},
    {".xlsx named .xls", "renamed.xls",
     [](const std::string& path) { XlsxBook(path, {CellTable()}, nullptr); }},
    {"links to other books", "links.xlsx",
     [](const std::string& path) {
         XlsxBook(path, {CellTable()}, [](auto&, auto&, auto& more) {
             more.emplace_back("xl/externalLinks/externalLink1.xml",
                               "<?xml version=\"1.0\"?><externalLink xmlns=\"http://schemas."
                               "openxmlformats.org/spreadsheetml/2006/main\"><externalBook/>"
                               "</externalLink>");
         });
     }},
    {"read-only recommended", "read_only.xlsx",
     [](const std::string& path) {
         XlsxBook(path, {CellTable()}, [](std::string& workbook, auto&, auto&) {
             workbook =
                 Replaced(workbook, "<sheets>", "<fileSharing readOnlyRecommended=\"1\"/><sheets>");
         });
     }},
    {"currency format", "currency.xlsx",
     [](const std::string& path) { XlsxBook(path, {CellTable()}, nullptr, true); }},
};

// The import of each book (a dry run through the command line) reads the same rows and memos and
// ends with the same exit code through the installed application as through the embedded one.
TEST_F(InstalledApp, ImportReadsWhatTheEmbeddedApplicationReads) {
    for (int i = 1; i <= 8; ++i)
        MakeDrawing(dir_, "c" + std::to_string(i) + ".jww", "old");
    for (const ImportCase& c : kImportCases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir_ / c.file).string();
        c.make(path);
        const Result a = Cli("installed", "import --two-cells --dry-run " + Quoted(path));
        const Result b = Cli("embedded", "import --two-cells --dry-run " + Quoted(path));
        EXPECT_EQ(a.status, b.status) << a.err << "\n" << b.err;
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(b.out.find("would write") != std::string::npos, c.rows) << b.out << b.err;
        ExpectNothingAskedNothingLeft();
        std::printf("[ figures  ] %s: %.2f s installed (%ld calls, %ld name look-ups), %.2f s "
                    "embedded\n",
                    c.name, a.seconds, app_.Count("invokes"), app_.Count("lookups"), b.seconds);
        app_.ClearJournal();
    }
}

// The table of number formats (tests/app/data/number_formats) in the books of every maker: the
// import (a dry run) writes each row's memo, the text its cell shows, the same through the
// installed application (its values, formats and merged cells through "Value2",
// "NumberFormat", "MergeCells" and the XML spreadsheet form) as through the embedded one.
TEST_F(InstalledApp, TheNumberFormatTableGivesTheSameMemos) {
    const auto table = test::NumberFormatTable();
    ASSERT_GE(table.size(), 40u);
    for (std::size_t i = 0; i < table.size(); ++i)
        MakeDrawing(dir_, test::NumberFormatDrawing(i), "old");
    MakeDrawing(dir_, "012.jww", "old");
    for (const auto& [maker, file] : test::NumberFormatBookFiles()) {
        SCOPED_TRACE(file);
        const std::string path = (dir_ / file).string();
        fs::copy_file(test::NumberFormatBooks() + "/" + file, path,
                      fs::copy_options::overwrite_existing);
        const Result a = Cli("installed", "import --dry-run " + Quoted(path));
        const Result b = Cli("embedded", "import --dry-run " + Quoted(path));
        EXPECT_EQ(a.status, b.status) << a.err << "\n" << b.err;
        EXPECT_EQ(a.out, b.out);
        // Each row's line: "row:drawing<TAB>upper<TAB>lower".
        std::map<int, std::string> memos;
        std::istringstream lines(a.out);
        for (std::string line; std::getline(lines, line);) {
            const auto colon = line.find(':'), tab = line.find('\t');
            if (colon == std::string::npos || tab == std::string::npos) continue;
            const std::string rest = line.substr(tab + 1);
            memos[std::atoi(line.c_str())] =
                NameOf(line.substr(colon + 1, tab - colon - 1)) + "|" + rest;
        }
        // The memo is Shift-JIS: "¥" is its 0x5C, which the command line prints as "\\".
        for (std::size_t i = 0; i < table.size(); ++i)
            EXPECT_EQ(memos[static_cast<int>(i) + 1],
                      test::NumberFormatDrawing(i) + "|" +
                          Cp932ToUtf8(Utf8ToCp932(table[i].ShownBy(maker))) + "\t")
                << "row " << i + 1 << ": " << table[i].code;
        EXPECT_EQ(memos[static_cast<int>(table.size()) + 1], "012.jww|列Aの数値\t");
        ExpectNothingAskedNothingLeft();
        std::printf("[ figures  ] %s: %.2f s installed (%ld calls), %.2f s embedded\n",
                    file.c_str(), a.seconds, app_.Count("invokes"), b.seconds);
        app_.ClearJournal();
    }
}

// A book of 1,000 rows whose cells' formats differ from row to row, with merged memo cells,
// costs few calls through the installed application: a block of rows whose formats differ is
// read once more as its XML spreadsheet form, not cell by cell.
TEST_F(InstalledApp, AThousandRowsOfMixedFormatsTakeFewCalls) {
    constexpr int kRows = 1000;
    auto sheet = std::make_shared<Sheet>();
    sheet->name = "Memo";
    for (int r = 0; r < kRows; ++r) {
        MakeDrawing(dir_, "m" + std::to_string(r + 1) + ".jww", "old");
        sheet->Set(r, 0, MakeText("m" + std::to_string(r + 1) + ".jww"));
        sheet->Set(r, 1, 45306.0 + r);
    }
    const std::string path = (dir_ / "mixed.xlsx").string();
    Book book;
    book.sheets = {sheet};
    workbook::WriteXlsx(book, path);
    // Every other memo a date (the built-in format 14), the others numbers of seven digits;
    // B501:B503 merged.
    std::string styles = PackagePart(path, "xl/styles.xml");
    styles = Replaced(styles, "</cellXfs>",
                      "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                      "applyNumberFormat=\"1\"/><xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" "
                      "borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>");
    styles = Replaced(styles, "<fonts",
                      "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0000000\"/>"
                      "</numFmts><fonts");
    std::string xml = PackagePart(path, "xl/worksheets/sheet1.xml");
    for (int r = 1; r <= kRows; ++r) {
        const std::string cell = "<c r=\"B" + std::to_string(r) + "\"";
        xml = Replaced(xml, cell, cell + (r % 2 ? " s=\"2\"" : " s=\"3\""));
    }
    xml = Replaced(xml, "</sheetData>",
                   "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"B501:B503\"/>"
                   "</mergeCells>");
    PatchPackage(path, {{"xl/styles.xml", styles}, {"xl/worksheets/sheet1.xml", xml}});
    const Result a = Cli("installed", "import --dry-run " + Quoted(path));
    const long calls = app_.Count("invokes");
    const Result b = Cli("embedded", "import --dry-run " + Quoted(path));
    EXPECT_EQ(a.status, b.status) << a.err << "\n" << b.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out.find("1:" + (dir_ / "m1.jww").string() + "\t0045306\t"), std::string::npos)
        << a.out.substr(0, 300);
    EXPECT_NE(a.out.find("2:" + (dir_ / "m2.jww").string() + "\t2024/1/16\t"), std::string::npos);
    EXPECT_NE(a.out.find("skipped 2"), std::string::npos) << a.out.substr(a.out.size() - 200);
    EXPECT_LT(calls, 100) << app_.Journal();
    ExpectNothingAskedNothingLeft();
    std::printf("[ figures  ] %d rows of mixed formats: %ld calls, %.2f s installed, %.2f s "
                "embedded\n",
                kRows, calls, a.seconds, b.seconds);
}

class QuietUi : public app::UserInterface {
public:
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    void ShowError(std::string_view text) override { errors.emplace_back(text); }
    bool Confirm(std::string_view) override { return true; }
    std::vector<std::string> messages, errors;
};

// 5,000 rows exported and imported (a dry run) in this process, as the window runs them, through
// the installed application and through the embedded one: both finish with the same rows (the
// last row naming each of the 10 drawings printed, every row read).
TEST_F(InstalledApp, FiveThousandRowsFinish) {
    constexpr int kRows = 5000;
    std::vector<std::string> names, drawings;
    for (int i = 0; i < 10; ++i)
        names.push_back(MakeDrawing(dir_, "r" + std::to_string(i) + ".jww",
                                    "memo " + std::to_string(i) + "\r\nlower"));
    for (int k = 0; k < kRows; ++k)
        drawings.push_back(names[static_cast<std::size_t>(k % 10)]);
    struct Outcome {
        double export_seconds = 0, import_seconds = 0;
        int rows = 0;
        std::string memos;
    };
    auto run = [&](workbook::SpreadsheetMode mode, const std::string& book) {
        Outcome outcome;
        workbook::SpreadsheetChoice choice(mode, workbook::NewExcelApplication);
        QuietUi ui;
        jww::TJwwData doc;
        app::WorkbookAccess access(ui);
        app::JobContext context{ui, access, doc, [&] { doc.Clear(); }};
        const app::ExportRequest request{drawings, book, app::FileNameMode::NameOnly,
                                         app::MemoMode::TwoCells};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(app::RunExport(request, context).done);
        const auto exported = std::chrono::steady_clock::now();
        app::ImportRequest import;
        import.bookPath = book;
        import.memoMode = app::MemoMode::TwoCells;
        import.dryRun = [&](int row, const std::string&, const std::string& upper,
                            const std::string& lower, bool, bool) {
            ++outcome.rows;
        if (row % 499 == 0) outcome.memos += std::to_string(row) + upper + "/" + lower + ";";
    };
    const app::ImportSummary summary = app::RunImport(import, context);
    const auto imported = std::chrono::steady_clock::now();
    // The drawings hold the memos just exported: the last row naming each (10 drawings, each
    // named by every tenth row) would leave it alone, the rows before are listed.
    EXPECT_EQ(summary.unchanged, 10);
    EXPECT_EQ(summary.duplicates.size(), static_cast<std::size_t>(kRows - 10));
    EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
    outcome.export_seconds = std::chrono::duration<double>(exported - start).count();
    outcome.import_seconds = std::chrono::duration<double>(imported - exported).count();
    return outcome;
};
const Outcome installed =
    run(workbook::SpreadsheetMode::Installed, (dir_ / "installed.xls").string());
ExpectNothingAskedNothingLeft();
const Outcome embedded = run(workbook::SpreadsheetMode::Embedded, (dir_ / "embedded.xls").string());
EXPECT_EQ(installed.rows, 10);
EXPECT_EQ(installed.rows, embedded.rows);
EXPECT_EQ(installed.memos, embedded.memos);
std::printf("[ figures  ] 5,000 rows: export %.2f s, import %.2f s installed out of process "
            "(%ld calls, %ld name look-ups); export %.2f s, import %.2f s embedded\n",
            installed.export_seconds, installed.import_seconds, app_.Count("invokes"),
            app_.Count("lookups"), embedded.export_seconds, embedded.import_seconds);
}

// ---- what the application must never be left to do: run a book's macros, ask, throw away a
// person's work ----

const char* const kPasswordText =
    "パスワードで保護されたブックです。保護を外して保存し直してください。";

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Books that would run macros, ask for a password or ask about Excel 4.0 macros: through the
// installed application no macro runs and nothing is asked, and each ends as through the
// embedded one (a password refused in the same Japanese words, a book of macro sheets read by
// the embedded application, said once).
TEST_F(InstalledApp, NoMacroRunsAndNothingIsAsked) {
    for (int i = 1; i <= 8; ++i)
        MakeDrawing(dir_, "c" + std::to_string(i) + ".jww", "old");
    // A macro-enabled book whose Workbook_Open would run.
    const std::string xlsm = (dir_ / "macros.xlsm").string();
    XlsxBook(xlsm, {CellTable()}, [](auto&, auto&, auto& more) {
        more.emplace_back("xl/vbaProject.bin", std::string(512, '\x01'));
    });
    // A binary book with an Excel 4.0 macro sheet after its worksheet.
    const std::string xlm = (dir_ / "xlm.xls").string();
    {
        Book book;
        book.sheets = {CellTable(), EmptySheet("Macro1")};
        workbook::WriteXls(book, xlm);
        test::EditXlsGlobals(xlm, [](test::BiffRecords& records) {
            int sheets = 0;
            for (auto& [type, data] : records)
                if (type == 0x0085 && ++sheets == 2) data[5] = 1;
        });
    }
    // Books protected by a password: a binary one, and a package encrypted in a compound file.
    const std::string filepass = (dir_ / "password.xls").string();
    {
        Book book;
        book.sheets = {CellTable()};
        workbook::WriteXls(book, filepass);
        test::EditXlsGlobals(filepass, [](test::BiffRecords& records) {
            std::vector<std::uint8_t> rc4 = {0x01, 0x00, 0x01, 0x00, 0x01, 0x00};
            rc4.resize(54, 0x5A);
            records.insert(records.begin() + 1, {0x002F, rc4});
        });
    }
    const std::string package = (dir_ / "password.xlsx").string();
    workbook::WriteCompoundFile(package, u"EncryptionInfo", std::vector<std::uint8_t>(5000, 4));

    struct Case {
        std::string path;
        bool given;       // the installed application is given the book
        const char* told; // a line the installed run prints on stderr, once
        bool refused;
    } cases[] = {
        {xlsm, true, nullptr, false},
        {xlm, false, app::kMsgMacroSheetsEmbedded.japanese.data(), false},
        {filepass, false, kPasswordText, true},
        {package, false, kPasswordText, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Result a = Cli("installed", "import --two-cells --dry-run " + Quoted(c.path));
        const Result b = Cli("embedded", "import --two-cells --dry-run " + Quoted(c.path));
        EXPECT_EQ(a.status, c.refused ? 1 : 0) << a.err;
        EXPECT_EQ(a.status, b.status) << a.err << "\n" << b.err;
        EXPECT_EQ(a.out, b.out);
        if (c.told) {
            EXPECT_EQ(Count(a.err, c.told), 1u) << a.err;
        }
        if (c.refused) {
            EXPECT_EQ(Count(b.err, c.told), 1u) << b.err;
        }
        EXPECT_EQ(app_.Lines("open ").size(), c.given ? 1u : 0u) << app_.Journal();
        EXPECT_TRUE(app_.Lines("macro ").empty()) << app_.Journal();
        ExpectNothingAskedNothingLeft();
        app_.ClearJournal();
    }

    // The stand-in does what the documentation says when a client does not take these steps:
    // the macros run, the password and the Excel 4.0 macros are asked about.
    workbook::SpreadsheetChoice choice(workbook::SpreadsheetMode::Installed,
                                       workbook::NewExcelApplication);
    {
        workbook::Variant excel = workbook::CreateObject("Excel.Application");
        workbook::PutProperty(excel, "DisplayAlerts", workbook::Variant(false));
        const workbook::Variant books = workbook::CallMethod(excel, "Workbooks");
        workbook::CallMethod(books, "Open", {workbook::Variant(xlsm)});
        EXPECT_EQ(app_.Lines("macro ").size(), 1u) << app_.Journal();
        EXPECT_THROW(workbook::CallMethod(books, "Open", {workbook::Variant(filepass)}),
                     workbook::AutomationError);
        EXPECT_EQ(app_.Questions().size(), 1u) << app_.Journal();
        EXPECT_THROW(workbook::CallMethodNamed(books, "Open",
                                               {{"Filename", workbook::Variant(filepass)},
                                                {"Password", workbook::Variant("guess")}}),
                     workbook::AutomationError);
        EXPECT_EQ(app_.Questions().size(), 1u) << app_.Journal();
        workbook::PutProperty(excel, "AutomationSecurity", workbook::Variant(std::int32_t{3}));
        EXPECT_THROW(workbook::CallMethod(books, "Open", {workbook::Variant(xlm)}),
                     workbook::AutomationError);
        EXPECT_EQ(app_.Questions().size(), 2u) << app_.Journal();
        workbook::CallMethod(excel, "Quit");
    }
    EXPECT_EQ(app_.EndAll(10000), 0);
}

// A person starts a book of their own in the instance while a run goes on: the run does not quit
// the instance (its quit would throw their work away unasked), leaves it running with its
// alerts, macros and events as it started, and says so; the run itself ends as usual.
TEST_F(InstalledApp, AnotherBookInTheInstanceIsKept) {
    const std::string drawing = MakeDrawing(dir_, "a.jww", "upper\r\nlower");
    const std::string book = (dir_ / "book.xls").string();
    for (bool import : {false, true}) {
        SCOPED_TRACE(import ? "import" : "export");
        app_.Control("user_book_after=12\n");
        const Result r =
            import ? Cli("installed", "import --dry-run " + Quoted(book))
                   : Cli("installed", "export -o " + Quoted(book) + " " + Quoted(drawing));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Count(r.err, app::Say(app::kMsgLeftRunning)), 1u) << r.err;
        EXPECT_TRUE(app_.Lines("quit ").empty()) << app_.Journal();
        const auto left = app_.Left();
        ASSERT_EQ(left.size(), 1u) << app_.Journal();
        EXPECT_NE(left[0].find(" books=1 unsaved=1 alerts=1 events=1 security=1"),
                  std::string::npos)
            << left[0];
        EXPECT_TRUE(app_.Questions().empty()) << app_.Journal();
        EXPECT_EQ(app_.EndAll(10000), 1); // the person's instance, ended by the test
        app_.ClearJournal();
    }
    EXPECT_NE(Cells(book).find("0,0=a.jww"), std::string::npos) << Cells(book);
}

// A registration whose server program is missing: the automatic choice reads and writes with the
// embedded application and says so once; the installed one alone fails to start.
TEST_F(InstalledApp, AMissingServerFallsBackToTheEmbeddedApplication) {
    ASSERT_TRUE(app_.RegisterBroken());
    for (int i = 1; i <= 8; ++i)
        MakeDrawing(dir_, "c" + std::to_string(i) + ".jww", "old");
    const std::string path = (dir_ / "table.xls").string();
    kImportCases[0].make(path);
    const Result a = Cli("auto", "import --two-cells --dry-run " + Quoted(path));
    const Result b = Cli("embedded", "import --two-cells --dry-run " + Quoted(path));
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(Count(a.err, app::Say(app::kMsgFellBackToEmbedded)), 1u) << a.err;
    const Result c = Cli("installed", "import --two-cells --dry-run " + Quoted(path));
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.err.find(app::Say(app::kMsgCannotStart)), std::string::npos) << c.err;
    EXPECT_EQ(Count(c.err, app::Say(app::kMsgFellBackToEmbedded)), 0u) << c.err;
    EXPECT_EQ(app_.Started(), 0);
}

// The application's process ends in the middle of an import: the run says so, with the rows
// written before it, and nothing is left running.
TEST_F(InstalledApp, AnApplicationThatEndsMidRunIsTold) {
    // 1,030 rows over ten drawings (see AnApplicationEndingMidImportIsToldWithWhatWasWritten in
    // the jobs' tests): it ends as the second block of rows is read, before anything is written;
    // the rows read before are done, the last naming each drawing giving its memo.
    std::vector<std::string> drawings;
    for (int i = 0; i < 10; ++i)
        drawings.push_back(MakeDrawing(dir_, "d" + std::to_string(i) + ".jww", "old"));
    const std::string book = (dir_ / "memo.xls").string();
    {
        Book rows;
        auto sheet = std::make_shared<Sheet>();
        sheet->name = "memo";
        for (int r = 0; r < 1030; ++r) {
            sheet->Set(r, 0, MakeText("d" + std::to_string(r % 10) + ".jww"));
            sheet->Set(r, 1, MakeText("new " + std::to_string(r % 10)));
        }
        rows.sheets.push_back(sheet);
        workbook::WriteXls(rows, book);
    }
    app_.Control("die_at=Value2:2\n");
    const Result r = Cli("installed", "import " + Quoted(book));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Excel が応答しなくなりました。1024行目までを処理し、1025行目から後は処理"
                         "していません。"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "written 10, skipped 1014, failed 0, unchanged 0\n");
    EXPECT_EQ(app_.Lines("died ").size(), 1u) << app_.Journal();
    jww::TJwwData doc;
    ASSERT_TRUE(doc.ReadMemo(drawings[3]));
    EXPECT_EQ(doc.Header.Memo, "new 3\r\n");
    EXPECT_EQ(app_.EndAll(10000), 0);
    EXPECT_TRUE(app_.Questions().empty()) << app_.Journal();
}

} // namespace
