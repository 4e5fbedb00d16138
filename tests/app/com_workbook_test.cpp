// The workbook operations through the system's component objects (Windows, run under Wine): a
// test server registered as "Excel.Application" serves the embedded application through
// IDispatch, and every call of the client goes through class lookup, creation, name lookup,
// invoke, value conversion and release.
#include <windows.h>

#include <oleauto.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/jobs/workbook_access.h"
#include "test_server_hooks.h"
#include "workbook/automation/com_automation.h"
#include "workbook/automation/spreadsheet_choice.h"
#include "workbook/embedded/excel_app.h"
#include "workbook_rows.h"

namespace qs::app {
namespace {

using namespace qs::workbook;
using Log = std::string;
using test::Server;

class RecordingUi : public UserInterface {
public:
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    void ShowError(std::string_view text) override { errors.emplace_back(text); }
    bool Confirm(std::string_view) override { return true; }
    std::vector<std::string> messages, errors;
};

class ComWorkbook : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.loaded()) << "test_automation_server.dll not found beside the test";
        ASSERT_TRUE(server_.Register());
        dir_ = std::filesystem::temp_directory_path() /
               ("qs_com_" + std::to_string(GetCurrentProcessId()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        server_.FailAt("");
        server_.TakeLog();
    }
    void TearDown() override {
        server_.FailAt("");
        server_.Unregister();
        std::filesystem::remove_all(dir_);
    }
    std::string File(const std::string& name) const { return (dir_ / name).string(); }

    Server server_;
    std::filesystem::path dir_;
};

const test::WorkbookRows kRows = {
    {"図面1.jww", "上の行メモ", "下の行メモ"},
    {"C:\\図面\\２.jww", "", "0123"},
    {"3.jww", "2024/01/02", "1.50"},
    {"4.jww", "TRUE", "ｶﾅ かな 漢字 ☃"},
};

void Export(WorkbookAccess& wa, const std::string& path) {
    test::ExportRows(wa, path, kRows);
}

std::vector<std::string> Import(WorkbookAccess& wa, const std::string& path, int& rows) {
    std::vector<std::string> cells;
    if (!wa.OpenWorkbook(path)) return cells;
    rows = wa.RowCount();
    for (std::size_t r = 0; r <= kRows.size(); ++r)
        for (int c = 1; c <= 3; ++c)
            cells.push_back(wa.ReadCell(static_cast<int>(r) + 1, c));
    wa.CloseAfterImport();
    return cells;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ComWorkbook, AutoTakesTheRegisteredApplication) {
    EXPECT_TRUE(InstalledSpreadsheetRegistered());
    SpreadsheetChoice choice(SpreadsheetMode::Auto, NewExcelApplication);
    EXPECT_EQ(choice.kind(), SpreadsheetKind::Installed);
    const long before = server_.Applications();
    {
        Variant app = CreateObject("Excel.Application");
        EXPECT_EQ(server_.Applications(), before + 1);
        EXPECT_EQ(CallMethod(app, "Version").ToText(), kEmbeddedVersion);
        EXPECT_GT(server_.LiveObjects(), 0);
        CallMethod(app, "Quit");
    }
    EXPECT_EQ(server_.LiveObjects(), 0);
    EXPECT_EQ(server_.TakeLog(), "Version;Quit;");
}

// Export and import through the server give the same workbook and the same cells as the
// embedded application in this process.
TEST_F(ComWorkbook, ExportAndImportMatchTheEmbeddedApplication) {
    RecordingUi ui;
    std::vector<std::string> through_com, embedded;
    int com_rows = 0, embedded_rows = 0;
    {
        SpreadsheetChoice choice(SpreadsheetMode::Installed, NewExcelApplication);
        WorkbookAccess wa(ui);
        Export(wa, File("com.xls"));
        through_com = Import(wa, File("com.xls"), com_rows);
    }
    // The server names each member as first asked, whatever the case of later calls.
    const Log log = server_.TakeLog();
    EXPECT_EQ(server_.LiveObjects(), 0);
    for (const char* call :
         {"DisplayAlerts;AutomationSecurity;EnableEvents;Workbooks;Add;Worksheets;Count;Add;"
          "Worksheets;name;Visible;",
          "NumberFormat;", "Cells;Value;", "EntireColumn;AutoFit;",
          "SaveAs;Saved;Close;Workbooks;Count;Quit;", "Open;Worksheets;", "Rows;Count;",
          "UsedRange;Row;Rows;Count;Range;Value2;NumberFormat;MergeCells;Date1904;"})
        EXPECT_NE(log.find(call), std::string::npos) << call << " in " << log;
    {
        SpreadsheetChoice choice(SpreadsheetMode::Embedded, NewExcelApplication);
        WorkbookAccess wa(ui);
        Export(wa, File("embedded.xls"));
        embedded = Import(wa, File("embedded.xls"), embedded_rows);
    }
    EXPECT_EQ(server_.TakeLog(), "");
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_TRUE(Slurp(File("com.xls")) == Slurp(File("embedded.xls")));
    EXPECT_EQ(com_rows, 65536);
    EXPECT_EQ(through_com, embedded);
    ASSERT_EQ(through_com.size(), (kRows.size() + 1) * 3);
    for (std::size_t r = 0; r < kRows.size(); ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(through_com[r * 3 + c], kRows[r][c]);
}

// A failing call comes back with the application's own text; the failure paths quit the
// application and release every reference.
TEST_F(ComWorkbook, FailuresCarryTheApplicationsTextAndLeaveNothingRunning) {
    SpreadsheetChoice choice(SpreadsheetMode::Installed, NewExcelApplication);
    {
        Variant app = CreateObject("Excel.Application");
        try {
            CallMethod(app, "Frobnicate");
            FAIL();
        } catch (const AutomationError& e) {
            std::string embedded_text;
            try {
                CallMethod(Variant(NewExcelApplication()), "Frobnicate");
            } catch (const AutomationError& inner) {
                embedded_text = inner.what();
            }
            EXPECT_EQ(std::string(e.what()), embedded_text);
        }
        CallMethod(app, "Quit");
    }
    struct Case {
        const char* fail;
        bool raises; // to the caller, else CreateWorkbook answers false with the message
        const char* message;
    } cases[] = {
        {"Add", false, kMsgCannotAddBook.japanese.data()},
        {"WindowState", true, nullptr},
        {"Cells", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        RecordingUi ui;
        server_.FailAt(c.fail);
        bool raised = false;
        {
            WorkbookAccess wa(ui);
            try {
                if (wa.CreateWorkbook()) wa.WriteCell(1, 1, "x");
            } catch (const AutomationError& e) {
                raised = true;
                EXPECT_NE(std::string(e.what()).find("scripted failure"), std::string::npos)
                    << e.what();
            }
        }
        EXPECT_EQ(raised, c.raises);
        if (c.message) {
            ASSERT_EQ(ui.errors.size(), 1u);
            EXPECT_EQ(ui.errors[0], c.message);
        }
        const Log log = server_.TakeLog();
        EXPECT_NE(log.find("Quit;"), std::string::npos) << log;
        EXPECT_EQ(server_.LiveObjects(), 0);
    }
}

TEST_F(ComWorkbook, NamedArgumentsAndDefaultMember) {
    SpreadsheetChoice choice(SpreadsheetMode::Installed, NewExcelApplication);
    const std::string path = File("named.xls");
    {
        Variant app = CreateObject("Excel.Application");
        Variant book = CallMethod(CallMethod(app, "Workbooks"), "Add");
        CallMethod(CallMethod(book, "Worksheets"), "Add");
        Variant sheet = GetProperty(book, "Worksheets", {Variant(1)});
        PutProperty(GetProperty(sheet, "Cells", {Variant(1), Variant(1)}), "Value",
                    Variant("名前付き"));
        CallMethodNamed(book, "SaveAs", {"Filename", Variant(path)});
        EXPECT_THROW(CallMethodNamed(book, "SaveAs", {"NoSuchArgument", Variant(1)}),
                     AutomationError);
        CallMethod(book, "Close");
        Variant opened = CallMethodNamed(CallMethod(app, "Workbooks"), "Open", {"Filename", path});
        Variant cell = GetProperty(GetProperty(opened, "Worksheets", {Variant(1)}), "Cells",
                                   {Variant(1), Variant(1)});
        EXPECT_EQ(cell.ToText(), "名前付き"); // the default member of the cell
        CallMethod(app, "Quit");
    }
    EXPECT_EQ(server_.LiveObjects(), 0);
}

TEST_F(ComWorkbook, WithTheClassUnregisteredAutoFallsBackAndInstalledFails) {
    server_.Unregister();
    EXPECT_FALSE(InstalledSpreadsheetRegistered());
    {
        SpreadsheetChoice choice(SpreadsheetMode::Auto, NewExcelApplication);
        EXPECT_EQ(choice.kind(), SpreadsheetKind::Embedded);
        RecordingUi ui;
        WorkbookAccess wa(ui);
        Export(wa, File("fallback.xls"));
        EXPECT_TRUE(ui.errors.empty());
    }
    {
        SpreadsheetChoice choice(SpreadsheetMode::Installed, NewExcelApplication);
        try {
            CreateObject("Excel.Application");
            FAIL();
        } catch (const AutomationError& e) {
            EXPECT_NE(std::string(e.what()).find("Excel.Application"), std::string::npos);
        }
        RecordingUi ui;
        WorkbookAccess wa(ui);
        EXPECT_FALSE(wa.CreateWorkbook());
        EXPECT_FALSE(wa.OpenWorkbook(File("fallback.xls")));
        // The headline, then why: no such application on this system.
        const std::string refused =
            Say(kMsgCannotStart) + "\n" + std::string(BookErrorReason(ErrorKind::NoApplication));
        EXPECT_EQ(ui.errors, (std::vector<std::string>{refused, refused}));
    }
    EXPECT_EQ(server_.TakeLog(), "");
}

// Conversions the embedded application never produces: dates, errors, other number types,
// references.
TEST(ComVariant, FromTheSystemsValues) {
    ComApartment apartment;
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I2;
    V_I2(&v) = -5;
    EXPECT_EQ(VariantFromCom(v), Variant(-5));
    V_VT(&v) = VT_UI4;
    V_UI4(&v) = 4000000000u;
    EXPECT_EQ(VariantFromCom(v), Variant(4e9));
    V_VT(&v) = VT_R4;
    V_R4(&v) = 0.5f;
    EXPECT_EQ(VariantFromCom(v), Variant(0.5));
    V_VT(&v) = VT_CY;
    V_CY(&v).int64 = 12345; // 1.2345
    EXPECT_EQ(VariantFromCom(v), Variant(1.2345));
    V_VT(&v) = VT_ERROR;
    V_ERROR(&v) = static_cast<SCODE>(0x800A07FA); // a cell's #N/A
    EXPECT_EQ(VariantFromCom(v).ToText(), "#N/A");
    V_ERROR(&v) = DISP_E_PARAMNOTFOUND; // a missing argument is no value
    EXPECT_TRUE(VariantFromCom(v).IsEmpty());
    V_VT(&v) = VT_NULL; // no valid value: cells of different formats
    EXPECT_TRUE(VariantFromCom(v).IsNull());
    V_VT(&v) = VT_BOOL;
    V_BOOL(&v) = VARIANT_TRUE;
    EXPECT_EQ(VariantFromCom(v).BoolBits(), -1);
    V_VT(&v) = VT_DATE;
    V_DATE(&v) = 45293;                                  // 2024-01-02
    EXPECT_EQ(VariantFromCom(v).ToText(), "2024/01/02"); // as the cells of the files read
    V_DATE(&v) = 45293.5;
    EXPECT_EQ(VariantFromCom(v).ToText(), "2024/01/02 12:00:00");
    LONG n = 42;
    V_VT(&v) = VT_I4 | VT_BYREF;
    V_I4REF(&v) = &n;
    EXPECT_EQ(VariantFromCom(v), Variant(42));
    V_VT(&v) = VT_ARRAY | VT_I4;
    V_ARRAY(&v) = nullptr;
    EXPECT_THROW(VariantFromCom(v), AutomationError);

    // A block of cells: rows the first dimension, columns the second, from 1, as a range's
    // "Value" answers it.
    const Variant block = Variant::Array(
        2, 3,
        {Variant("a"), Variant(), Variant(1.5), Variant(true), Variant::Date(45293), Variant(-7)});
    VARIANT array;
    VariantToCom(block, &array);
    ASSERT_EQ(V_VT(&array), VT_ARRAY | VT_VARIANT);
    LONG low = 0, high = 0;
    SafeArrayGetLBound(V_ARRAY(&array), 1, &low);
    SafeArrayGetUBound(V_ARRAY(&array), 1, &high);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 2);
    SafeArrayGetUBound(V_ARRAY(&array), 2, &high);
    EXPECT_EQ(high, 3);
    VARIANT element;
    VariantInit(&element);
    LONG at[2] = {1, 3};
    ASSERT_EQ(SafeArrayGetElement(V_ARRAY(&array), at, &element), S_OK);
    EXPECT_EQ(VariantFromCom(element), Variant(1.5));
    VariantClear(&element);
    EXPECT_EQ(VariantFromCom(array), block);
    VariantClear(&array);

    for (const Variant& value :
         {Variant(), Variant(true), Variant(false), Variant(-7), Variant(2.5), Variant("全角 text"),
          Variant::Date(45293.25), Variant::Error(2007)}) {
        VARIANT out;
        VariantToCom(value, &out);
        EXPECT_EQ(VariantFromCom(out), value) << value.ToText();
        VariantClear(&out);
    }
    VARIANT out;
    VariantToCom(Variant("ab"), &out);
    EXPECT_EQ(V_VT(&out), VT_BSTR);
    EXPECT_EQ(SysStringLen(V_BSTR(&out)), 2u);
    VariantClear(&out);
    VariantToCom(Variant(true), &out);
    EXPECT_EQ(V_BOOL(&out), VARIANT_TRUE);
}

// The message filter: a call the application rejects as busy is tried again until the time is
// up, then given up; one rejected outright is given up at once; the window keeps answering.
TEST(MessageFilter, RetriesWhileBusyThenGivesUp) {
    ComApartment apartment;
    IMessageFilter* filter = NewRetryingMessageFilter(2000);
    const DWORD give_up = static_cast<DWORD>(-1);
    struct Case {
        DWORD elapsed_ms;
        DWORD reject_type;
        bool retried;
    } cases[] = {
        {0, SERVERCALL_RETRYLATER, true},     {1999, SERVERCALL_RETRYLATER, true},
        {2000, SERVERCALL_RETRYLATER, false}, {60000, SERVERCALL_RETRYLATER, false},
        {0, SERVERCALL_REJECTED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed_ms);
        const DWORD answer = filter->RetryRejectedCall(nullptr, c.elapsed_ms, c.reject_type);
        EXPECT_EQ(answer != give_up, c.retried);
        if (c.retried) {
            EXPECT_LE(answer, 1000u); // soon, not after a long pause
        }
    }
    EXPECT_EQ(filter->HandleInComingCall(0, nullptr, 0, nullptr), DWORD(SERVERCALL_ISHANDLED));
    EXPECT_EQ(filter->MessagePending(nullptr, 0, 0), DWORD(PENDINGMSG_WAITDEFPROCESS));

    // Registered for a scope, then the filter before it is back.
    ASSERT_EQ(CoRegisterMessageFilter(filter, nullptr), S_OK);
    {
        MessageFilterScope scope(1000);
        IMessageFilter* current = nullptr;
        ASSERT_EQ(CoRegisterMessageFilter(nullptr, &current), S_OK);
        EXPECT_NE(current, filter);
        ASSERT_EQ(CoRegisterMessageFilter(current, nullptr), S_OK);
        if (current) current->Release();
    }
    IMessageFilter* current = nullptr;
    ASSERT_EQ(CoRegisterMessageFilter(nullptr, &current), S_OK);
    EXPECT_EQ(current, filter);
    if (current) current->Release();
    filter->Release();
}

} // namespace
} // namespace qs::app
