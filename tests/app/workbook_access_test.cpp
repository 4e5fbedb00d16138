#include "app/jobs/workbook_access.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fake_excel.h"
#include "text/path.h"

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
    std::string File(const std::string& name, bool create = false) const {
        auto p = (path_ / name).string();
        if (create) std::ofstream(p) << "x";
        return p;
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

const Log kCreateCalls = {
    "App.DisplayAlerts=#0", "App.Workbooks()",          "Workbooks.Add()",
    "Book.Worksheets()",    "Sheets.Count()",           "Sheets.Add()",
    "Book.Worksheets[1]",   "Sheet.name=JWW図面メモ",   "App.Visible=#-1",
    "App.ActiveWindow()",   "Window.WindowState=-4137", "Sheet.Activate()",
};

// What ends every run with a workbook held: nothing left to ask about, then the quit.
const Log kReleaseCalls = {"Book.Saved=#-1", "Book.Close(SaveChanges:=#0)", "App.Quit()"};

std::string OpenCall(const std::string& path) {
    return "Workbooks.Open(Filename:=" + path +
           ",UpdateLinks:=0,ReadOnly:=#-1,IgnoreReadOnlyRecommended:=#-1)";
}

Log OpenCalls(const std::string& path, bool version_test) {
    Log log = {"App.DisplayAlerts=#0"};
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
    EXPECT_EQ(fake.script->log,
              (Log{"App.DisplayAlerts=#0", "App.Workbooks()", OpenCall(path), "App.Quit()"}));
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
        {Variant(1e20), "1E20"}, {Variant(true), "True"},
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
                          [](const std::string& c) { return c == "Range.Value[]"; });
        EXPECT_EQ(blocks, (rows + WorkbookAccess::kBlockRows - 1) / WorkbookAccess::kBlockRows);
        EXPECT_LE(fake.script->log.size(), 6u + 2u * blocks) << "calls for " << rows << " rows";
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
        {Variant(true), {}, "True"},
        {Variant::Date(45306), Variant(45306.0), "2024/01/15"},
        {Variant::Error(2007), {}, "#DIV/0!"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        fake.script->cells[{static_cast<int>(i) + 1, 2}] = cases[i].value;
        if (!cases[i].value2.IsEmpty())
            fake.script->value2[{static_cast<int>(i) + 1, 2}] = cases[i].value2;
    }
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(wa.ReadCell(static_cast<int>(i) + 1, 2), cases[i].text) << i;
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
            std::ofstream(c.path) << "x";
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
        EXPECT_FALSE(wa.SaveAsAndClose(c.path));
        ASSERT_EQ(ui.errors.size(), 1u);
        const std::string expected = Say(kMsgCannotSaveBook) + "\n" + c.path + "\n" + c.reason;
        EXPECT_EQ(ui.errors[0].substr(0, expected.size()), expected);
        EXPECT_NE(ui.errors[0].find("（scripted failure）"), std::string::npos) << ui.errors[0];
    }
}

} // namespace
} // namespace qs::app
