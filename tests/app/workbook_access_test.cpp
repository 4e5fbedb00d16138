#include "app/jobs/workbook_access.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "fake_excel.h"
#include "text/path.h"
#include "workbook/automation/spreadsheet_choice.h"
#include "workbook/xls/xls.h"
#include "workbook/xlsx/xlsx.h"

namespace qs::app {
namespace {

using test::FakeExcel;
using workbook::Variant;
using Log = std::vector<std::string>;

class RecordingUi : public UserInterface {
public:
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    void ShowError(std::string_view text) override { errors.emplace_back(text); }
    bool Confirm(std::string_view) override { return true; }
    std::vector<std::string> messages;
    std::vector<std::string> errors;
};

class TempDir {
public:
    TempDir() {
        path_ = std::filesystem::temp_directory_path() /
                ("qs_wa_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // A workbook file of that name, when created: of the format its name asks for (an .xls for
    // any other name), as the application is given only a book it takes under that name.
    std::string File(const std::string& name, bool create = false) const {
        auto p = (path_ / name).string();
        if (!create) return p;
        workbook::Book book;
        book.sheets.push_back(std::make_shared<workbook::Sheet>());
        book.sheets.back()->name = "Sheet1";
        const std::string ext = ExtensionUpper(p);
        if (ext == ".XLSX" || ext == ".XLSM")
            workbook::WriteXlsx(book, p);
        else
            workbook::WriteXls(book, p);
        return p;
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// What every new instance is told first: ask nothing, run no macro of a book, nor its events.
const Log kStartCalls = {"App.DisplayAlerts=#0", "App.AutomationSecurity=3", "App.EnableEvents=#0"};

const Log kCreateCalls = {
    "App.DisplayAlerts=#0",     "App.AutomationSecurity=3",
    "App.EnableEvents=#0",      "App.Workbooks()",
    "Workbooks.Add()",          "Book.Worksheets()",
    "Sheets.Count()",           "Sheets.Add()",
    "Book.Worksheets[1]",       "Sheet.name=JWW図面メモ",
    "App.Visible=#-1",          "App.ActiveWindow()",
    "Window.WindowState=-4137", "Sheet.Activate()",
};

// What ends every run with a workbook held: nothing left to ask about, then, with no book of
// anyone else's in the application, the quit.
const Log kReleaseCalls = {"Book.Saved=#-1", "Book.Close(SaveChanges:=#0)", "App.Workbooks()",
                           "Workbooks.Count()", "App.Quit()"};

std::string OpenCall(const std::string& path) {
    return "Workbooks.Open(Filename:=" + path +
           ",UpdateLinks:=0,ReadOnly:=#-1,Password:=quillstone: no password,WriteResPassword:="
           "quillstone: no password,IgnoreReadOnlyRecommended:=#-1)";
}

Log OpenCalls(const std::string& path, bool version_test) {
    Log log = kStartCalls;
    if (version_test) log.push_back("App.Version()");
    Log rest = {"App.Workbooks()", OpenCall(path),       "Book.WorkSheets[1]",
                "App.Visible=#-1", "App.ActiveWindow()", "Window.WindowState=-4137",
                "Sheet.Activate()"};
    log.insert(log.end(), rest.begin(), rest.end());
    return log;
}

TEST(WorkbookAccess, CreateWorkbookMakesTheCallsInOrder) {
    FakeExcel fake;
    RecordingUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.CreateWorkbook());
    EXPECT_EQ(fake.script->log, kCreateCalls);
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_FALSE(wa.ExcelApp().IsEmpty());
    EXPECT_FALSE(wa.ExcelBook().IsEmpty());
    EXPECT_FALSE(wa.ExcelSheet().IsEmpty());
}

// One row per line of the failure table, plus the same rows with an application that no longer
// answers "Quit".
struct FailureCase {
    const char* name;
    bool open;        // OpenWorkbook (else CreateWorkbook)
    const char* file; // for OpenWorkbook
    std::vector<std::string> fail_at;
    bool fail_create;
    const char* version;
    const char* message;
    Log calls_after_failure; // the log from the failing call on
    bool book_empty;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class WorkbookAccessFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WorkbookAccessFailure, ShowsTheMessageQuitsAndEmptiesTheReferences) {
    const FailureCase& c = GetParam();
    FakeExcel fake;
    fake.script->fail_at = c.fail_at;
    fake.script->fail_create = c.fail_create;
    fake.script->version = c.version;
    RecordingUi ui;
    WorkbookAccess wa(ui);
    TempDir dir;
    bool ok = c.open ? wa.OpenWorkbook(dir.File(c.file, true)) : wa.CreateWorkbook();
    EXPECT_FALSE(ok);
    // The first line of the message; an open failure adds the file and its reason below it.
    Log headlines;
    for (const auto& e : ui.errors)
        headlines.push_back(e.substr(0, e.find('\n')));
    EXPECT_EQ(headlines, Log{c.message});
    const Log& log = fake.script->log;
    Log tail;
    if (!c.calls_after_failure.empty()) {
        // The failing call is the first entry of calls_after_failure.
        auto first = std::find(log.begin(), log.end(), c.calls_after_failure.front());
        ASSERT_NE(first, log.end()) << "no call " << c.calls_after_failure.front();
        tail.assign(first, log.end());
    } else {
        tail = log;
    }
    EXPECT_EQ(tail, c.calls_after_failure);
    EXPECT_TRUE(wa.ExcelApp().IsEmpty());
    EXPECT_TRUE(wa.ExcelBook().IsEmpty());
    EXPECT_TRUE(wa.ExcelSheet().IsEmpty());
}

const FailureCase kFailures[] = {
    {"CannotStart", false, "", {}, true, "16.0", kMsgCannotStart.japanese.data(), {}, true},
    {"CannotStartOpen", true, "a.xls", {}, true, "16.0", kMsgCannotStart.japanese.data(), {}, true},
    {"WorkbooksFails",
     false,
     "",
     {"App.Workbooks"},
     false,
     "16.0",
     kMsgCannotAddBook.japanese.data(),
     {"App.Workbooks()", "App.Quit()"},
     true},
    {"AddBookFails",
     false,
     "",
     {"Workbooks.Add"},
     false,
     "16.0",
     kMsgCannotAddBook.japanese.data(),
     {"Workbooks.Add()", "App.Quit()"},
     true},
    {"AddSheetFails",
     false,
     "",
     {"Sheets.Add"},
     false,
     "16.0",
     kMsgCannotAddSheet.japanese.data(),
     {"Sheets.Add()", "Book.Saved=#-1", "Book.Close(SaveChanges:=#0)", "App.Quit()"},
     true},
    {"AddSheetFailsAndQuitFails",
     false,
     "",
     {"Sheets.Add", "App.Quit"},
     false,
     "16.0",
     kMsgCannotAddSheet.japanese.data(),
     {"Sheets.Add()", "Book.Saved=#-1", "Book.Close(SaveChanges:=#0)", "App.Quit()"},
     true},
    {"OldVersionXlsx",
     true,
     "a.xlsx",
     {},
     false,
     "11.0",
     kMsgXlsxNeedsNewer.japanese.data(),
     {"App.Version()", "App.Quit()"},
     true},
    {"VersionLimitIsInclusive",
     true,
     "a.Xlsx",
     {},
     false,
     "11.9",
     kMsgXlsxNeedsNewer.japanese.data(),
     {"App.Version()", "App.Quit()"},
     true},
    {"VersionNotANumber",
     true,
     "a.XLSX",
     {},
     false,
     "unknown",
     kMsgXlsxNeedsNewer.japanese.data(),
     {"App.Version()", "App.Quit()"},
     true},
    {"OpenFails",
     true,
     "a.xls",
     {"Workbooks.Open"},
     false,
     "16.0",
     kMsgCannotOpenBook.japanese.data(),
     {"App.Quit()"},
     true},
    {"OpenFailsAndQuitFails",
     true,
     "a.xls",
     {"Workbooks.Open", "App.Quit"},
     false,
     "16.0",
     kMsgCannotOpenBook.japanese.data(),
     {"App.Quit()"},
     true},
    {"NoFirstSheet",
     true,
     "a.xls",
     {"Book.WorkSheets"},
     false,
     "16.0",
     kMsgNoSheet.japanese.data(),
     {"Book.WorkSheets[1]", "Book.Saved=#-1", "Book.Close(SaveChanges:=#0)", "App.Quit()"},
     true},
};

INSTANTIATE_TEST_SUITE_P(Table, WorkbookAccessFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WorkbookAccess, OpenFailureLogNamesThePath) {
    FakeExcel fake;
    fake.script->fail_at = {"Workbooks.Open"};
    RecordingUi ui;
    WorkbookAccess wa(ui);
    TempDir dir;
    std::string path = dir.File("b.xls", true);
    EXPECT_FALSE(wa.OpenWorkbook(path));
    Log expected = kStartCalls;
    for (const std::string& call :
         {std::string("App.Workbooks()"), OpenCall(path), std::string("App.Quit()")})
        expected.push_back(call);
    EXPECT_EQ(fake.script->log, expected);
}

// A workbook that is not there (typed, or gone since it was chosen) is told by its path before
// any application is started.
TEST(WorkbookAccess, OpenWorkbookMissingFileIsTold) {
    FakeExcel fake;
    RecordingUi ui;
    WorkbookAccess wa(ui);
    TempDir dir;
    const std::string missing = dir.File("missing.xls"), folder = dir.File("");
    EXPECT_FALSE(wa.OpenWorkbook(missing));
    EXPECT_FALSE(wa.OpenWorkbook(folder)); // the folder itself is no file
    EXPECT_EQ(ui.errors, (std::vector<std::string>{"エクセルファイルを開けませんでした。\n" +
                                                       missing + "\nファイルが見つかりません。",
                                                   "エクセルファイルを開けませんでした。\n" +
                                                       folder + "\nファイルが見つかりません。"}));
    EXPECT_TRUE(fake.script->log.empty());
    EXPECT_EQ(fake.script->instances, 0);
}

TEST(WorkbookAccess, OpenWorkbookVersionTestOnlyForXlsx) {
    struct Case {
        const char* file;
        const char* version;
        bool version_test;
    } cases[] = {
        {"a.xlsx", "12.0", true}, {"a.XLSX", "16.0", true}, {"a.xls", "11.0", false},
        {"a.xls", "junk", false}, {"a.xlsm", "9.0", false}, {"noext", "9.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.version);
        FakeExcel fake;
        fake.script->version = c.version;
        RecordingUi ui;
        WorkbookAccess wa(ui);
        TempDir dir;
        std::string path = dir.File(c.file, true);
        ASSERT_TRUE(wa.OpenWorkbook(path));
        EXPECT_EQ(fake.script->log, OpenCalls(path, c.version_test));
        EXPECT_TRUE(ui.errors.empty());
    }
}

TEST(WorkbookAccess, ClosingSequences) {
    for (bool import : {false, true}) {
        SCOPED_TRACE(import ? "import" : "export");
        FakeExcel fake;
        RecordingUi ui;
        WorkbookAccess wa(ui);
        ASSERT_TRUE(wa.CreateWorkbook());
        fake.script->log.clear();
        import ? wa.CloseAfterImport() : wa.CloseAfterExport();
        EXPECT_EQ(fake.script->log, kReleaseCalls);
        EXPECT_TRUE(wa.ExcelApp().IsEmpty());
        EXPECT_TRUE(wa.ExcelBook().IsEmpty());
        EXPECT_TRUE(wa.ExcelSheet().IsEmpty());
        EXPECT_TRUE(ui.errors.empty());
    }
}

// Whatever fails on the way out, every step is still tried and nothing is held afterwards.
TEST(WorkbookAccess, ClosingFailuresStillQuitAndDropEverything) {
    struct Case {
        const char* name;
        std::vector<std::string> fail_at;
    } cases[] = {
        {"saved fails", {"Book.Saved"}},
        {"close fails", {"Book.close"}},
        {"quit fails", {"App.Quit"}},
        {"everything fails", {"Book.Saved", "Book.close", "App.Quit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeExcel fake;
        RecordingUi ui;
        WorkbookAccess wa(ui);
        ASSERT_TRUE(wa.CreateWorkbook());
        fake.script->log.clear();
        fake.script->fail_at = c.fail_at;
        EXPECT_NO_THROW(wa.CloseAfterExport());
        EXPECT_EQ(fake.script->log, kReleaseCalls);
        EXPECT_TRUE(wa.ExcelBook().IsEmpty());
        EXPECT_TRUE(wa.ExcelSheet().IsEmpty());
        EXPECT_TRUE(wa.ExcelApp().IsEmpty());
        EXPECT_TRUE(ui.errors.empty());
    }
}

// A run that ended without its closing (an error the window showed) left its application: the
// next run releases it, with nothing to ask, before starting its own.
TEST(WorkbookAccess, ARunReleasesWhatAnEarlierRunLeft) {
    for (bool close_fails : {false, true}) {
        SCOPED_TRACE(close_fails ? "leftover cannot be closed" : "leftover closes");
        FakeExcel fake;
        RecordingUi ui;
        WorkbookAccess wa(ui);
        ASSERT_TRUE(wa.CreateWorkbook());
        if (close_fails) fake.script->fail_at = {"Book.Close"};
        fake.script->log.clear();
        TempDir dir;
        std::string path = dir.File("next.xls", true);
        ASSERT_TRUE(wa.OpenWorkbook(path));
        Log expected = kReleaseCalls;
        Log open = OpenCalls(path, false);
        expected.insert(expected.end(), open.begin(), open.end());
        EXPECT_EQ(fake.script->log, expected);
        EXPECT_EQ(fake.script->instances, 2);
        EXPECT_TRUE(ui.errors.empty());
    }
}

TEST(WorkbookAccess, CellAndColumnOperations) {
    FakeExcel fake;
    RecordingUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.CreateWorkbook());
    fake.script->log.clear();
    wa.SetColumnText(2);
    wa.WriteCell(3, 1, "図面1.jww");
    wa.FitColumn(3);
    EXPECT_EQ(wa.RowCount(), 65536);
    wa.SaveAs("/tmp/book.xls");
    EXPECT_EQ(fake.script->log, (Log{"Sheet.Columns[2]", "Column.NumberFormat=@",
                                     "Sheet.Cells[3,1]", "Cell.Value=図面1.jww", "Sheet.Columns[3]",
                                     "Column.EntireColumn()", "Column.AutoFit()", "Sheet.Rows()",
                                     "Rows.Count()", "Book.SaveAs(/tmp/book.xls,56)"}));
}

TEST(WorkbookAccess, ReadCellConvertsTheValueToText) {
    FakeExcel fake;
    RecordingUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.CreateWorkbook());
    struct Case {
        Variant value;
        const char* text;
    } cases[] = {
        {Variant(), ""},         {Variant("メモ"), "メモ"}, {Variant(std::int32_t{42}), "42"},
        {Variant(3.0), "3"},     {Variant(-1.5), "-1.5"},   {Variant(0.1 + 0.2), "0.3"},
        {Variant(1e20), "1E20"}, {Variant(true), "TRUE"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        fake.script->cells[{static_cast<int>(i) + 1, 2}] = cases[i].value;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(wa.ReadCell(static_cast<int>(i) + 1, 2), cases[i].text) << i;
}

TEST(WorkbookAccess, ErrorsOfCellOperationsReachTheCaller) {
    FakeExcel fake;
    RecordingUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.CreateWorkbook());
    fake.script->fail_at = {"Sheet.Cells", "Sheet.UsedRange", "Book.SaveAs", "Rows.Count",
                            "Column.AutoFit"};
    EXPECT_THROW(wa.WriteCell(1, 1, "x"), workbook::AutomationError);
    EXPECT_THROW(wa.ReadCell(1, 1), workbook::AutomationError);
    EXPECT_THROW(wa.SaveAs("/tmp/x.xls"), workbook::AutomationError);
    EXPECT_THROW(wa.RowCount(), workbook::AutomationError);
    EXPECT_THROW(wa.FitColumn(1), workbook::AutomationError);
    EXPECT_TRUE(ui.errors.empty());
}

TEST(WorkbookAccess, ReleaseAllQuitsALeftoverApplicationAndDropsEverything) {
    struct Case {
        const char* name;
        bool closed;                   // the run's closing sequence ran
        std::vector<std::string> fail; // calls that fail
        Log calls;                     // what ReleaseAll calls
    } cases[] = {
        {"after a finished run", true, {}, {}},
        {"left over", false, {}, kReleaseCalls},
        {"left over, not answering",
         false,
         {"Book.Saved", "Book.Close", "App.Quit"},
         kReleaseCalls},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeExcel fake;
        RecordingUi ui;
        WorkbookAccess wa(ui);
        ASSERT_TRUE(wa.CreateWorkbook());
        if (c.closed) wa.CloseAfterExport();
        fake.script->fail_at = c.fail;
        fake.script->log.clear();
        wa.ReleaseAll();
        EXPECT_EQ(fake.script->log, c.calls);
        EXPECT_TRUE(wa.ExcelApp().IsEmpty());
        EXPECT_TRUE(wa.ExcelBook().IsEmpty());
        EXPECT_TRUE(wa.ExcelSheet().IsEmpty());
        EXPECT_TRUE(ui.errors.empty());
    }
}

TEST(WorkbookAccess, AnApplicationStillHeldAtTheEndIsQuit) {
    FakeExcel fake;
    RecordingUi ui;
    {
        WorkbookAccess wa(ui);
        ASSERT_TRUE(wa.CreateWorkbook());
        fake.script->log.clear();
    }
    EXPECT_EQ(fake.script->log, kReleaseCalls);
}

TEST(WorkbookAccess, SaveAsPassesTheFormatTheNameAsksFor) {
    struct Case {
        const char* path;
        const char* call;
    } cases[] = {
        {"/tmp/book.xls", "Book.SaveAs(/tmp/book.xls,56)"},
        {"/tmp/Book.XLS", "Book.SaveAs(/tmp/Book.XLS,56)"},
        {"/tmp/book.xlsx", "Book.SaveAs(/tmp/book.xlsx,51)"},
        {"/tmp/book.ods", "Book.SaveAs(Filename:=/tmp/book.ods)"},
    };
    FakeExcel fake;
    RecordingUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.CreateWorkbook());
    for (const auto& c : cases) {
        fake.script->log.clear();
        wa.SaveAs(c.path);
        EXPECT_EQ(fake.script->log, Log{c.call});
    }
}

// What the installed application does differently: a new book comes with sheets of its own, a
// book saved with its window hidden has no active window, a hidden sheet cannot be activated.
TEST(WorkbookAccess, CreateWorkbookKeepsOneSheetWhateverANewBookHas) {
    for (std::int32_t sheets : {0, 1, 3}) {
        SCOPED_TRACE(sheets);
        FakeExcel fake;
        fake.script->sheet_count = sheets;
        RecordingUi ui;
        WorkbookAccess wa(ui);
        ASSERT_TRUE(wa.CreateWorkbook());
        const Log& log = fake.script->log;
        auto count = [&](const std::string& call) {
            return std::count(log.begin(), log.end(), call);
        };
        EXPECT_EQ(count("Sheets.Add()"), sheets == 0 ? 1 : 0);
        EXPECT_EQ(count("Sheet.Delete()"), sheets > 1 ? sheets - 1 : 0);
        for (int n = sheets; n > 1; --n)
            EXPECT_EQ(count("Book.Worksheets[" + std::to_string(n) + "]"), 1) << n;
        EXPECT_EQ(count("Sheet.name=JWW図面メモ"), 1);
    }
}

TEST(WorkbookAccess, NoWindowAndAnUnactivatableSheetStillOpen) {
    FakeExcel fake;
    fake.script->no_window = true;
    fake.script->fail_at = {"Sheet.Activate"};
    RecordingUi ui;
    WorkbookAccess wa(ui);
    TempDir dir;
    ASSERT_TRUE(wa.OpenWorkbook(dir.File("hidden.xls", true)));
    EXPECT_EQ(
        std::count(fake.script->log.begin(), fake.script->log.end(), "Window.WindowState=-4137"),
        0);
    EXPECT_TRUE(ui.errors.empty());
    ASSERT_TRUE(wa.CreateWorkbook());
    EXPECT_TRUE(ui.errors.empty());
}

// The rows of a sheet are read a block at a time: the calls do not grow with the rows, and rows
// past the used ones cost nothing.
TEST(WorkbookAccess, ReadCellReadsTheUsedRowsInBlocks) {
    for (int rows : {1, 9, 5000, 20000}) {
        SCOPED_TRACE(rows);
        FakeExcel fake;
        RecordingUi ui;
        WorkbookAccess wa(ui);
        ASSERT_TRUE(wa.CreateWorkbook());
        for (int r = 1; r <= rows; ++r) {
            fake.script->cells[{r, 1}] = Variant("図面" + std::to_string(r) + ".jww");
            if (r % 2) fake.script->cells[{r, 3}] = Variant("下の行");
        }
        fake.script->log.clear();
        for (int r = 1; r <= rows + 2; ++r) {
            EXPECT_EQ(wa.ReadCell(r, 1), r <= rows ? "図面" + std::to_string(r) + ".jww" : "");
            EXPECT_EQ(wa.ReadCell(r, 2), "");
            EXPECT_EQ(wa.ReadCell(r, 3), r <= rows && r % 2 ? "下の行" : "");
        }
        for (int r = rows + 3; r < wa.RowCount(); ++r)
            ASSERT_EQ(wa.ReadCell(r, 1), "") << r;
        const auto blocks =
            std::count_if(fake.script->log.begin(), fake.script->log.end(),
                          [](const std::string& c) { return c == "Range.Value2[]"; });
        EXPECT_EQ(blocks, (rows + WorkbookAccess::kBlockRows - 1) / WorkbookAccess::kBlockRows);
        // Per block: the range, its values, its format, whether it holds merged cells.
        EXPECT_LE(fake.script->log.size(), 7u + 4u * blocks) << "calls for " << rows << " rows";
    }
}

TEST(WorkbookAccess, ReadCellConvertsEveryKindOfValue) {
    FakeExcel fake;
    RecordingUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.CreateWorkbook());
    struct Case {
        Variant value;
        Variant value2; // what "Value2" answers, where it differs
        const char* text;
    } cases[] = {
        {Variant(), {}, ""},
        {Variant("メモ"), {}, "メモ"},
        {Variant(std::int32_t{42}), {}, "42"},
        {Variant(-1.5), {}, "-1.5"},
        {Variant(0.1235), Variant(0.123456), "0.123456"}, // currency: four decimals in "Value"
        {Variant(1234.5), Variant(1234.5), "1234.5"},
        {Variant(true), {}, "TRUE"},
        {Variant::Date(45306), Variant(45306.0), "2024/01/15"}, // in the format yyyy/mm/dd
        {Variant::Error(2007), {}, "#DIV/0!"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        fake.script->cells[{static_cast<int>(i) + 1, 2}] = cases[i].value;
        if (!cases[i].value2.IsEmpty())
            fake.script->value2[{static_cast<int>(i) + 1, 2}] = cases[i].value2;
    }
    fake.script->formats[{8, 2}] = "yyyy/mm/dd";
    fake.script->xml = R"(<Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet"
 xmlns:ss="urn:schemas-microsoft-com:office:spreadsheet">
 <Styles><Style ss:ID="s62"><NumberFormat ss:Format="yyyy/mm/dd"/></Style></Styles>
 <Worksheet ss:Name="Sheet1"><Table>
  <Row ss:Index="8"><Cell ss:Index="2" ss:StyleID="s62"><Data ss:Type="DateTime">2024-01-15T00:00:00.000</Data></Cell></Row>
 </Table></Worksheet></Workbook>)";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(wa.ReadCell(static_cast<int>(i) + 1, 2), cases[i].text) << i;
}

// A block whose cells' formats differ, or that holds merged cells, is read once more as its XML
// spreadsheet form: each cell's format and where a merged cell begins and how far it reaches.
TEST(WorkbookAccess, ABlockOfMixedFormatsOrMergedCellsIsReadAsItsXmlForm) {
    FakeExcel fake;
    RecordingUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.CreateWorkbook());
    for (int r = 1; r <= 4; ++r)
        fake.script->cells[{r, 1}] = Variant("d" + std::to_string(r) + ".jww");
    fake.script->cells[{1, 2}] = Variant(12.0);
    fake.script->formats[{1, 2}] = "0000";
    fake.script->cells[{2, 2}] = Variant(45306.0);
    fake.script->formats[{2, 2}] = "yyyy/m/d";
    fake.script->cells[{4, 2}] = Variant(3.0);
    fake.script->merge_cells = Variant::Null();
    fake.script->xml = R"(<?xml version="1.0"?>
<Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet"
 xmlns:ss="urn:schemas-microsoft-com:office:spreadsheet">
 <Styles>
  <Style ss:ID="Default" ss:Name="Normal"><NumberFormat/></Style>
  <Style ss:ID="s62"><NumberFormat ss:Format="0000"/></Style>
  <Style ss:ID="s63"><NumberFormat ss:Format="Short Date"/></Style>
 </Styles>
 <Worksheet ss:Name="Sheet1">
  <Table>
   <Row><Cell><Data ss:Type="String">d1.jww</Data></Cell>
    <Cell ss:StyleID="s62"><Data ss:Type="Number">12</Data></Cell></Row>
   <Row><Cell><Data ss:Type="String">d2.jww</Data></Cell>
    <Cell ss:StyleID="s63" ss:MergeDown="1"><Data ss:Type="DateTime">2024-01-15T00:00:00.000</Data></Cell></Row>
   <Row><Cell><Data ss:Type="String">d3.jww</Data></Cell></Row>
   <Row><Cell><Data ss:Type="String">d4.jww</Data></Cell><Cell><Data ss:Type="Number">3</Data></Cell></Row>
  </Table>
 </Worksheet>
</Workbook>)";
    fake.script->log.clear();
    EXPECT_EQ(wa.ReadCell(1, 2), "0012");
    EXPECT_EQ(wa.ReadCell(2, 2), "2024/1/15");
    EXPECT_EQ(wa.ReadCell(3, 1), "d3.jww");
    try {
        wa.ReadCell(3, 2);
        ADD_FAILURE() << "a cell inside a merged cell of the row above";
    } catch (const workbook::AutomationError& e) {
        EXPECT_EQ(e.error().kind, workbook::ErrorKind::CoveredByMergedCell);
    }
    EXPECT_EQ(wa.ReadCell(4, 2), "3");
    EXPECT_EQ(std::count(fake.script->log.begin(), fake.script->log.end(), "Range.Value[11]"), 1);
    EXPECT_LE(fake.script->log.size(), 12u);
}

TEST(WorkbookAccess, WriteRowsWritesOneBlock) {
    FakeExcel fake;
    RecordingUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.CreateWorkbook());
    RowBlock rows;
    rows.Set(1, 1, "a.jww");
    rows.Set(1, 2, "メモ");
    rows.Set(3, 1, "c.jww");
    rows.Set(3, 3, "下");
    fake.script->log.clear();
    wa.WriteRows(rows);
    EXPECT_EQ(fake.script->log, (Log{"Sheet.Range[A1:C3]", "Range.Value=<3x3>"}));
    EXPECT_EQ(fake.script->cells[std::make_pair(1, 2)], Variant("メモ"));
    EXPECT_EQ(fake.script->cells[std::make_pair(3, 3)], Variant("下"));
    EXPECT_TRUE(fake.script->cells[std::make_pair(2, 1)].IsEmpty());
    fake.script->log.clear();
    wa.WriteRows(RowBlock());
    EXPECT_TRUE(fake.script->log.empty());
}

// However a run ends, the guard leaves nothing running and nothing to ask about.
TEST(WorkbookAccess, TheRunGuardReleasesOnEveryWayOut) {
    FakeExcel fake;
    RecordingUi ui;
    WorkbookAccess wa(ui);
    try {
        WorkbookAccess::RunGuard guard(wa);
        ASSERT_TRUE(wa.CreateWorkbook());
        fake.script->log.clear();
        throw workbook::AutomationError("a call failed in the middle of the run");
    } catch (const workbook::AutomationError&) {
    }
    EXPECT_EQ(fake.script->log, kReleaseCalls);
    EXPECT_TRUE(wa.ExcelApp().IsEmpty());
    fake.script->log.clear();
    {
        WorkbookAccess::RunGuard guard(wa); // a run that released on its own
    }
    EXPECT_TRUE(fake.script->log.empty());
}

// Paths the installed application refuses: the reason in Japanese with the application's own
// text after it.
TEST(WorkbookAccess, RefusedPathsAreToldWhy) {
    const std::string deep = "/tmp/" + std::string(100, 'd') + "/" + std::string(100, 'e') + "/";
    struct Case {
        std::string path;
        bool open;
        const char* reason; // nullptr: the error reaches the caller (save) or the headline alone
    } cases[] = {
        {deep + "memo_of_the_drawings.xls", false, "パスが長すぎます。"}, // 231 characters
        {deep + std::string(20, 'f') + ".xls", true, "パスが長すぎます。"},
        {"/tmp/memo[1].xls", false, "ファイル名に「[」または「]」が含まれています。"},
        {"/tmp/memo.xls", false, nullptr},
        {"/tmp/memo[1].xls", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FakeExcel fake;
        fake.script->fail_at = {c.open ? "Workbooks.Open" : "Book.SaveAs"};
        RecordingUi ui;
        WorkbookAccess wa(ui);
        if (c.open) {
            std::filesystem::create_directories(FolderOf(c.path));
            workbook::Book book;
            book.sheets.push_back(std::make_shared<workbook::Sheet>());
            book.sheets.back()->name = "Sheet1";
            workbook::WriteXls(book, c.path);
            EXPECT_FALSE(wa.OpenWorkbook(c.path));
            std::filesystem::remove_all("/tmp/" + std::string(100, 'd'));
            std::filesystem::remove(c.path);
            const std::string expected =
                c.reason ? Say(kMsgCannotOpenBook) + "\n" + c.path + "\n" + c.reason
                         : Say(kMsgCannotOpenBook);
            ASSERT_EQ(ui.errors.size(), 1u);
            EXPECT_EQ(ui.errors[0].substr(0, expected.size()), expected);
            continue;
        }
        ASSERT_TRUE(wa.CreateWorkbook());
        if (!c.reason) {
            EXPECT_THROW(wa.SaveAsAndClose(c.path), workbook::AutomationError);
            EXPECT_TRUE(ui.errors.empty());
            continue;
        }
        // The folder is there: the save reaches the application, which refuses the path.
        std::filesystem::create_directories(FolderOf(c.path));
        EXPECT_FALSE(wa.SaveAsAndClose(c.path));
        std::filesystem::remove_all("/tmp/" + std::string(100, 'd'));
        ASSERT_EQ(ui.errors.size(), 1u);
        const std::string expected = Say(kMsgCannotSaveBook) + "\n" + c.path + "\n" + c.reason;
        EXPECT_EQ(ui.errors[0].substr(0, expected.size()), expected);
        EXPECT_NE(ui.errors[0].find("（scripted failure）"), std::string::npos) << ui.errors[0];
    }
    // A folder that is not there is told before the application is asked to save.
    FakeExcel fake;
    RecordingUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.CreateWorkbook());
    const std::string missing = "/tmp/" + std::string(100, 'd') + "/memo.xls";
    EXPECT_FALSE(wa.SaveAsAndClose(missing));
    EXPECT_EQ(ui.errors, std::vector<std::string>{Say(kMsgCannotSaveBook) + "\n" + missing +
                                                  "\nファイルが見つかりません。"});
}

// The embedded application, stood in for by a second scripted application under the name the
// choice of the installed application registers it by.
struct EmbeddedStandIn {
    explicit EmbeddedStandIn(const char* class_name)
        : script(std::make_shared<test::Script>()),
          registration(class_name, [s = script]() -> workbook::ObjectPtr {
              ++s->instances;
              return std::make_shared<test::FakeObject>(s, "App");
          }) {}
    std::shared_ptr<test::Script> script;
    workbook::ScopedClassRegistration registration;
};

// A book the installed application must not be given goes to the embedded one, which the user
// is told once; one that no application opens without asking (a password) or at all is refused
// before any application starts.
TEST(WorkbookAccess, BooksTheInstalledApplicationMustNotOpen) {
    TempDir dir;
    const auto book = [](const std::string& path, bool xlsx) {
        workbook::Book b;
        b.sheets.push_back(std::make_shared<workbook::Sheet>());
        b.sheets.back()->name = "Sheet1";
        xlsx ? workbook::WriteXlsx(b, path) : workbook::WriteXls(b, path);
        return path;
    };
    const std::string text = dir.File("text.xls");
    std::ofstream(text) << "name,memo\n";
    const std::string csv = dir.File("list.csv");
    std::ofstream(csv) << "name,memo\n";
    // A binary book of Excel 4.0: a bare record stream starting with its BOF record.
    const std::string old = dir.File("old.xls");
    std::ofstream(old, std::ios::binary) << std::string("\x09\x04\x06\x00\x00\x00\x10\x00", 8);
    struct Case {
        const char* name;
        std::string path;
        const char* told;  // the message; nullptr: none
        bool embedded;     // read by the embedded application
        const char* error; // the reason of the refusal; nullptr: opened
    } cases[] = {
        {"a book of its format", book(dir.File("plain.xls"), false), nullptr, false, nullptr},
        {"a package named .xlsm", book(dir.File("plain.xlsm"), true), nullptr, false, nullptr},
        {"a package named .xls", book(dir.File("renamed.xls"), true),
         kMsgXlsxNotNamedSo.japanese.data(), true, nullptr},
        {"a binary book named .xlsx", book(dir.File("renamed.xlsx"), false),
         kMsgXlsNotNamedSo.japanese.data(), true, nullptr},
        {"a binary book without an extension", book(dir.File("noext"), false),
         kMsgXlsNotNamedSo.japanese.data(), true, nullptr},
        // The formats of other programs are read as the file shows them, by the embedded one.
        {"text named .xls", text, kMsgNotExcelFormatEmbedded.japanese.data(), true, nullptr},
        {"text named .csv", csv, kMsgNotExcelFormatEmbedded.japanese.data(), true, nullptr},
        {"a binary book of Excel 4.0", old, nullptr, false, "Excel 4.0 以前のブック"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeExcel installed;
        EmbeddedStandIn embedded(workbook::kEmbeddedSpreadsheetClass);
        RecordingUi ui;
        WorkbookAccess wa(ui);
        EXPECT_EQ(wa.OpenWorkbook(c.path), c.error == nullptr);
        EXPECT_EQ(installed.script->instances, c.embedded || c.error ? 0 : 1);
        EXPECT_EQ(embedded.script->instances, c.embedded ? 1 : 0);
        if (c.told)
            EXPECT_EQ(ui.messages, std::vector<std::string>{std::string(c.told) + "\n" + c.path});
        else
            EXPECT_TRUE(ui.messages.empty()) << ui.messages.front();
        if (c.error) {
            ASSERT_EQ(ui.errors.size(), 1u);
            EXPECT_EQ(ui.errors[0].substr(0, ui.errors[0].find('\n')), Say(kMsgCannotOpenBook));
            EXPECT_NE(ui.errors[0].find(c.error), std::string::npos) << ui.errors[0];
        } else {
            EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
        }
    }
    // Without the installed application chosen (no embedded one registered apart), the one
    // application reads every book, and nothing is said.
    FakeExcel only;
    RecordingUi ui;
    WorkbookAccess wa(ui);
    EXPECT_TRUE(wa.OpenWorkbook(dir.File("renamed.xls")));
    EXPECT_EQ(only.script->instances, 1);
    EXPECT_TRUE(ui.messages.empty());
}

// An application that does not take the settings that keep a book's macros from running is
// given no book: the embedded application reads it, or, with none registered apart, it is
// refused.
TEST(WorkbookAccess, AnApplicationThatCannotStopMacrosIsGivenNoBook) {
    TempDir dir;
    const std::string path = dir.File("book.xls", true);
    for (bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "embedded registered" : "none registered");
        FakeExcel installed;
        installed.script->fail_at = {"App.AutomationSecurity"};
        std::optional<EmbeddedStandIn> embedded;
        if (registered) embedded.emplace(workbook::kEmbeddedSpreadsheetClass);
        RecordingUi ui;
        WorkbookAccess wa(ui);
        EXPECT_EQ(wa.OpenWorkbook(path), registered);
        // Quit at once, before any book was opened in it.
        EXPECT_EQ(installed.script->log.back(), "App.Quit()");
        EXPECT_EQ(std::count_if(
                      installed.script->log.begin(), installed.script->log.end(),
                      [](const std::string& call) { return call.starts_with("Workbooks.Open"); }),
                  0);
        if (registered) {
            EXPECT_EQ(ui.messages,
                      std::vector<std::string>{Say(kMsgMacrosNotStoppedEmbedded) + "\n" + path});
            EXPECT_EQ(embedded->script->instances, 1);
        } else {
            ASSERT_EQ(ui.errors.size(), 1u);
            EXPECT_NE(ui.errors[0].find(Say(kMsgMacrosNotStopped)), std::string::npos);
        }
    }
}

// An application a person works in meanwhile (a book of theirs is open in it) is not quit: it
// is left running with its alerts, macros and events as it started, and the user is told. One
// that was never shown, or holds no other book, is quit.
TEST(WorkbookAccess, AnApplicationHoldingAnotherBookIsLeftRunning) {
    for (bool import : {false, true}) {
        SCOPED_TRACE(import ? "import" : "export");
        FakeExcel fake;
        fake.script->other_books = 1;
        RecordingUi ui;
        WorkbookAccess wa(ui);
        TempDir dir;
        ASSERT_TRUE(import ? wa.OpenWorkbook(dir.File("b.xls", true)) : wa.CreateWorkbook());
        fake.script->log.clear();
        import ? wa.CloseAfterImport() : wa.CloseAfterExport();
        EXPECT_EQ(fake.script->log,
                  (Log{"Book.Saved=#-1", "Book.Close(SaveChanges:=#0)", "App.Workbooks()",
                       "Workbooks.Count()", "App.DisplayAlerts=#-1", "App.EnableEvents=#-1",
                       "App.AutomationSecurity=1"}));
        EXPECT_EQ(ui.messages, std::vector<std::string>{Say(kMsgLeftRunning)});
        EXPECT_TRUE(wa.ExcelApp().IsEmpty());
        EXPECT_TRUE(ui.errors.empty());
    }
    // Books that cannot be counted: not quit either, and said so.
    FakeExcel fake;
    RecordingUi ui;
    {
        WorkbookAccess wa(ui);
        ASSERT_TRUE(wa.CreateWorkbook());
        fake.script->fail_at = {"Workbooks.Count"};
    }
    EXPECT_EQ(std::count(fake.script->log.begin(), fake.script->log.end(), "App.Quit()"), 0);
    EXPECT_EQ(ui.messages, std::vector<std::string>{Say(kMsgLeftRunningUnknown)});
    // An application that has ended cannot be quit, and nothing is said.
    FakeExcel gone;
    gone.script->fail_kind = workbook::ErrorKind::ApplicationGone;
    RecordingUi quiet;
    {
        WorkbookAccess wa(quiet);
        ASSERT_TRUE(wa.CreateWorkbook());
        gone.script->fail_at = {"Book.Saved", "Book.Close", "App.Workbooks", "App.Quit"};
        gone.script->log.clear();
    }
    EXPECT_EQ(gone.script->log,
              (Log{"Book.Saved=#-1", "Book.Close(SaveChanges:=#0)", "App.Workbooks()"}));
    EXPECT_TRUE(quiet.messages.empty());
}

// The automatic choice falls back to the embedded application when the installed one is
// registered but cannot be started, and says so once; the installed one alone does not.
TEST(WorkbookAccess, AnInstalledApplicationThatDoesNotStartFallsBack) {
    struct Case {
        const char* name;
        workbook::ErrorKind kind; // of the failed start
        bool automatic;           // the fallback is registered
        bool falls_back;
    } cases[] = {
        {"automatic, server missing", workbook::ErrorKind::ApplicationNotStarted, true, true},
        {"installed only", workbook::ErrorKind::ApplicationNotStarted, false, false},
        {"automatic, another failure", workbook::ErrorKind::Other, true, false},
    };
    TempDir dir;
    const std::string path = dir.File("b.xls", true);
    for (const auto& c : cases) {
        for (bool open : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (open ? ", open" : ", create"));
            FakeExcel installed;
            installed.script->fail_create = true;
            installed.script->create_kind = c.kind;
            std::optional<EmbeddedStandIn> fallback;
            if (c.automatic) fallback.emplace(workbook::kFallbackSpreadsheetClass);
            RecordingUi ui;
            WorkbookAccess wa(ui);
            EXPECT_EQ(open ? wa.OpenWorkbook(path) : wa.CreateWorkbook(), c.falls_back);
            if (c.falls_back) {
                ASSERT_EQ(ui.messages.size(), 1u);
                EXPECT_EQ(ui.messages[0], Say(kMsgFellBackToEmbedded) + "（class not registered）");
                EXPECT_EQ(fallback->script->instances, 1);
                EXPECT_TRUE(ui.errors.empty());
            } else {
                EXPECT_TRUE(ui.messages.empty());
                ASSERT_EQ(ui.errors.size(), 1u);
                EXPECT_EQ(ui.errors[0].substr(0, ui.errors[0].find('\n')), Say(kMsgCannotStart));
                if (fallback) {
                    EXPECT_EQ(fallback->script->instances, 0);
                }
            }
        }
    }
}

} // namespace
} // namespace qs::app
