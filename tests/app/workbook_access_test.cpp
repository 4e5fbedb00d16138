#include "app/workbook_access.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fake_excel.h"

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
    "App.Workbooks()",    "Workbooks.Add()",          "App.Workbooks[1]",       "Book.Worksheets()",
    "Sheets.Add()",       "Book.Worksheets[1]",       "Sheet.name=JWW図面メモ", "App.Visible=#-1",
    "App.ActiveWindow()", "Window.WindowState=-4137", "Sheet.Activate()",
};

Log OpenCalls(const std::string& path, bool version_test) {
    Log log;
    if (version_test) log.push_back("App.Version()");
    Log rest = {"App.Workbooks()", "Workbooks.Open(" + path + ")", "Book.WorkSheets[1]",
                "App.Visible=#-1", "App.ActiveWindow()",           "Window.WindowState=-4137",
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
    EXPECT_EQ(ui.errors, Log{c.message});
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
    {"CannotStart", false, "", {}, true, "16.0", kMsgCannotStart, {}, true},
    {"CannotStartOpen", true, "a.xls", {}, true, "16.0", kMsgCannotStart, {}, true},
    {"WorkbooksFails",
     false,
     "",
     {"App.Workbooks"},
     false,
     "16.0",
     kMsgCannotAddBook,
     {"App.Workbooks()", "App.Quit()"},
     true},
    {"AddBookFails",
     false,
     "",
     {"Workbooks.Add"},
     false,
     "16.0",
     kMsgCannotAddBook,
     {"Workbooks.Add()", "App.Quit()"},
     true},
    {"AddSheetFails",
     false,
     "",
     {"Sheets.Add"},
     false,
     "16.0",
     kMsgCannotAddSheet,
     {"Sheets.Add()", "App.Quit()"},
     true},
    {"AddSheetFailsAndQuitFails",
     false,
     "",
     {"Sheets.Add", "App.Quit"},
     false,
     "16.0",
     kMsgCannotAddSheet,
     {"Sheets.Add()", "App.Quit()"},
     true},
    {"OldVersionXlsx",
     true,
     "a.xlsx",
     {},
     false,
     "11.0",
     kMsgXlsxNeedsNewer,
     {"App.Version()", "App.Quit()"},
     true},
    {"VersionLimitIsInclusive",
     true,
     "a.Xlsx",
     {},
     false,
     "11.9",
     kMsgXlsxNeedsNewer,
     {"App.Version()", "App.Quit()"},
     true},
    {"VersionNotANumber",
     true,
     "a.XLSX",
     {},
     false,
     "unknown",
     kMsgXlsxNeedsNewer,
     {"App.Version()", "App.Quit()"},
     true},
    {"OpenFails",
     true,
     "a.xls",
     {"Workbooks.Open"},
     false,
     "16.0",
     kMsgCannotOpenBook,
     {"App.Quit()"},
     true},
    {"OpenFailsAndQuitFails",
     true,
     "a.xls",
     {"Workbooks.Open", "App.Quit"},
     false,
     "16.0",
     kMsgCannotOpenBook,
     {"App.Quit()"},
     true},
    {"NoFirstSheet",
     true,
     "a.xls",
     {"Book.WorkSheets"},
     false,
     "16.0",
     kMsgNoSheet,
     {"Book.WorkSheets[1]", "App.Quit()"},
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
              (Log{"App.Workbooks()", "Workbooks.Open(" + path + ")", "App.Quit()"}));
}

TEST(WorkbookAccess, OpenWorkbookMissingFileAnswersFalseSilently) {
    FakeExcel fake;
    RecordingUi ui;
    WorkbookAccess wa(ui);
    TempDir dir;
    EXPECT_FALSE(wa.OpenWorkbook(dir.File("missing.xls")));
    EXPECT_FALSE(wa.OpenWorkbook(dir.File(""))); // the folder itself is no file
    EXPECT_TRUE(ui.errors.empty());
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
        Log expected = {"Book.close()", "App.Quit()"};
        if (import) expected.insert(expected.begin(), "Book.Saved=#-1");
        EXPECT_EQ(fake.script->log, expected);
        EXPECT_TRUE(wa.ExcelApp().IsEmpty());
        EXPECT_TRUE(wa.ExcelBook().IsEmpty());
        EXPECT_TRUE(wa.ExcelSheet().IsEmpty());
        EXPECT_TRUE(ui.errors.empty());
    }
}

TEST(WorkbookAccess, ClosingFailuresQuitAndKeepTheRest) {
    struct Case {
        const char* name;
        bool no_running_instance;
        std::vector<std::string> fail_at;
        Log calls;
        bool book_kept, app_kept;
    } cases[] = {
        {"no running instance", true, {}, {"App.Quit()"}, true, true},
        {"close fails", false, {"Book.close"}, {"Book.close()", "App.Quit()"}, true, true},
        {"quit fails twice",
         false,
         {"App.Quit"},
         {"Book.close()", "App.Quit()", "App.Quit()"},
         false,
         true},
        {"everything fails",
         false,
         {"Book.close", "App.Quit"},
         {"Book.close()", "App.Quit()"},
         true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeExcel fake;
        RecordingUi ui;
        WorkbookAccess wa(ui);
        ASSERT_TRUE(wa.CreateWorkbook());
        fake.script->log.clear();
        fake.script->no_running_instance = c.no_running_instance;
        fake.script->fail_at = c.fail_at;
        EXPECT_NO_THROW(wa.CloseAfterExport());
        EXPECT_EQ(fake.script->log, c.calls);
        EXPECT_EQ(!wa.ExcelBook().IsEmpty(), c.book_kept);
        EXPECT_EQ(!wa.ExcelSheet().IsEmpty(), c.book_kept);
        EXPECT_EQ(!wa.ExcelApp().IsEmpty(), c.app_kept);
        EXPECT_TRUE(ui.errors.empty());
    }
}

TEST(WorkbookAccess, OpenClosesAWorkbookLeftFromAFailedClose) {
    for (bool close_fails : {false, true}) {
        SCOPED_TRACE(close_fails ? "leftover cannot be closed" : "leftover closes");
        FakeExcel fake;
        RecordingUi ui;
        WorkbookAccess wa(ui);
        ASSERT_TRUE(wa.CreateWorkbook());
        fake.script->no_running_instance = true;
        wa.CloseAfterImport();
        ASSERT_FALSE(wa.ExcelBook().IsEmpty());
        fake.script->no_running_instance = false;
        if (close_fails) fake.script->fail_at = {"Book.Close"};
        fake.script->log.clear();
        TempDir dir;
        std::string path = dir.File("next.xls", true);
        ASSERT_TRUE(wa.OpenWorkbook(path));
        Log expected = {"App.Caption()", "Book.Close()"};
        Log open = OpenCalls(path, false);
        expected.insert(expected.end(), open.begin(), open.end());
        EXPECT_EQ(fake.script->log, expected);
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
    fake.script->fail_at = {"Sheet.Cells", "Book.SaveAs", "Rows.Count", "Column.AutoFit"};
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
        {"left over", false, {}, {"Book.Saved=#-1", "App.Quit()"}},
        {"left over, not answering",
         false,
         {"Book.Saved", "App.Quit"},
         {"Book.Saved=#-1", "App.Quit()"}},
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
    EXPECT_EQ(fake.script->log, (Log{"Book.Saved=#-1", "App.Quit()"}));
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

} // namespace
} // namespace qs::app
