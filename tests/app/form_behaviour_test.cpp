// What the window does, against a view without any toolkit: start-up and shut-down, the
// settings, the file choices, the runs and what the controls do while one goes on.
#include "app/jobs/workbook_access.h"
#include "app/window/form_behaviour.h"
#include "app/window/form_jobs.h"
#include "app/window/program.h"
#include "fake_dialogs.h"
#include "jww/document.h"
#include "test_folder.h"
#include "workbook/automation/spreadsheet_choice.h"
#include "workbook/embedded/excel_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <stdexcept>

using namespace qs::app;
namespace fs = std::filesystem;
using qs::test::FakeDialogs;
using qs::test::ReadFile;
using qs::test::TestFolder;
using qs::test::WriteFile;

namespace {

using Strings = std::vector<std::string>;

// The controls as plain values.
class FakeView : public FormView {
public:
    std::map<Field, std::string> texts;
    Strings items;
    int groups[3] = {0, 0, 0};
    std::map<Control, bool> enabled;
    std::vector<Control> focus;
    Strings progress, status;
    std::map<Control, std::string> captions;
    FramePosition position{192, 107};
    int closeRequests = 0;
    std::function<void()> onEvents; // what the "system" does when the window answers it
    int eventRounds = 0;
    FakeDialogs* dialogs = nullptr;

    std::string Text(Field f) const override {
        const auto it = texts.find(f);
        return it == texts.end() ? std::string() : it->second;
    }
    void SetText(Field f, std::string_view text) override { texts[f] = std::string(text); }
    Strings ListItems() const override { return items; }
    void SetListItems(const Strings& list) override { items = list; }
    int ItemIndex(Group g) const override { return groups[static_cast<int>(g)]; }
    void SetItemIndex(Group g, int index) override {
        const int last = g == Group::Spreadsheet ? 2 : 1;
        groups[static_cast<int>(g)] = index >= 0 && index <= last ? index : -1;
    }
    void EnableControl(Control c, bool on) override { enabled[c] = on; }
    void FocusControl(Control c) override { focus.push_back(c); }
    void ShowProgress(std::string_view text) override { progress.emplace_back(text); }
    void ShowStatus(std::string_view text) override { status.emplace_back(text); }
    void SetCaption(Control c, std::string_view text) override { captions[c] = text; }
    FramePosition Position() const override { return position; }
    void SetPosition(FramePosition p) override { position = p; }
    std::unique_ptr<WindowDialogs> MakeDialogs() override {
        auto d = std::make_unique<FakeDialogs>();
        dialogs = d.get();
        return d;
    }
    void ProcessEvents() override {
        ++eventRounds;
        if (onEvents) onEvents();
    }
    void CloseWindow() override { ++closeRequests; }

    bool Enabled(Control c) const {
        const auto it = enabled.find(c);
        return it == enabled.end() || it->second;
    }
    bool AllStartersEnabled() const {
        for (Control c : {Control::ChooseDrawings, Control::ExportRun, Control::ChooseWorkbook,
                          Control::ImportRun, Control::Close, Control::ChooseFolder})
            if (!Enabled(c)) return false;
        return true;
    }
    bool NoStarterEnabled() const {
        for (Control c : {Control::ChooseDrawings, Control::ExportRun, Control::ChooseWorkbook,
                          Control::ImportRun, Control::Close, Control::ChooseFolder})
            if (Enabled(c)) return false;
        return true;
    }
    // Of the buttons that start something only the running job's, which stops it, is enabled.
    bool OnlyStopEnabled(Control stop) const {
        for (Control c : {Control::ChooseDrawings, Control::ExportRun, Control::ChooseWorkbook,
                          Control::ImportRun, Control::Close, Control::ChooseFolder})
            if (Enabled(c) != (c == stop)) return false;
        const auto it = captions.find(stop);
        return it != captions.end() && it->second == "中　止";
    }
};

// A behaviour whose program file lives in a fresh folder.
struct Fixture {
    TestFolder dir;
    std::string program = dir / "quillstone";
    FakeView view;
    FormBehaviour form{view, program};
    FakeDialogs& dialogs;

    Fixture() : dialogs(static_cast<FakeDialogs&>(form.Dialogs())) {
        form.AnswerInterval = std::chrono::milliseconds(0);
    }
    std::string SettingsFile() const { return program + ".dat"; }
};

void MakeDrawing(const std::string& path, const std::string& memo) {
    qs::jww::TJwwData doc;
    doc.Header.Version = 600;
    doc.Header.Memo = memo;
    ASSERT_TRUE(doc.SaveToFile(path, 600)) << path;
}

TEST(FormBehaviour, DesignedDialogs) {
    Fixture f;
    EXPECT_EQ(f.form.DrawingDialog.DefaultSuffix, "jww");
    EXPECT_TRUE(f.form.DrawingDialog.Multiple);
    ASSERT_EQ(f.form.DrawingDialog.Filters.size(), 1u);
    EXPECT_EQ(f.form.DrawingDialog.Filters[0].description, "Jw_cad図面ファイル(*.jww *.JWW)");
    EXPECT_EQ(f.form.DrawingDialog.Filters[0].patterns,
              (std::vector<std::string>{"*.jww", "*.JWW"}));
    EXPECT_EQ(f.form.WorkbookDialog.DefaultSuffix, "xls");
    EXPECT_FALSE(f.form.WorkbookDialog.Multiple);
    // Every book the import reads first, then Excel's own.
    ASSERT_EQ(f.form.WorkbookDialog.Filters.size(), 2u);
    EXPECT_EQ(f.form.WorkbookDialog.Filters[0].description,
              "ブック(*.xls;*.xlsx;*.ods;*.fods;*.csv;*.txt;*.xml;*.htm;*.html)");
    EXPECT_EQ(f.form.WorkbookDialog.Filters[0].patterns,
              (std::vector<std::string>{"*.xls", "*.xlsx", "*.ods", "*.fods", "*.csv", "*.txt",
                                        "*.xml", "*.htm", "*.html", "*.XLS", "*.XLSX", "*.ODS",
                                        "*.FODS", "*.CSV", "*.TXT", "*.XML", "*.HTM", "*.HTML"}));
    EXPECT_EQ(f.form.WorkbookDialog.Filters[1].description, "エクセルファイル(*.xls;*.xlsx)");
    EXPECT_EQ(f.form.WorkbookDialog.Filters[1].patterns,
              (std::vector<std::string>{"*.xls", "*.xlsx", "*.XLS", "*.XLSX"}));
}

TEST(FormBehaviour, StartUpAndShutDownWithoutSettings) {
    Fixture f;
    std::vector<std::string> steps;
    f.form.ReleaseAutomation = [&] {
        steps.push_back(fs::exists(f.SettingsFile()) ? "release after save" : "release");
    };
    f.form.FormClose(); // before start-up: nothing to shut down
    EXPECT_FALSE(fs::exists(f.SettingsFile()));
    EXPECT_TRUE(steps.empty());

    f.form.FormShow();
    EXPECT_EQ(ProgramFolder, f.dir.Path());
    EXPECT_EQ(TempFolder, f.dir / "TEMP/");
    EXPECT_TRUE(fs::is_directory(f.dir / "TEMP"));
    ASSERT_TRUE(JwwDoc);
    EXPECT_EQ(f.view.position, (FramePosition{192, 107}));
    EXPECT_EQ(f.view.ItemIndex(Group::FileNames), 0);
    EXPECT_EQ(f.form.DrawingFolder(), "");
    f.form.FormShow(); // once only
    EXPECT_FALSE(fs::exists(f.SettingsFile()));

    f.view.position = {-40, 50};
    f.view.texts[Field::DrawingFolder] = "/d/図面/";
    f.view.texts[Field::BookName] = " book ";
    f.view.SetItemIndex(Group::MemoCells, 1);
    WriteFile(f.dir / "tmp.bmp", "x");
    WriteFile(f.dir / "$IMGTEMP.BMP", "x");
    f.form.FormClose();
    EXPECT_EQ(steps, Strings{"release"});
    EXPECT_EQ(ReadFile(f.SettingsFile()), "-40\r\n50\r\n/d/図面/\r\n book \r\n\r\n0\r\n1\r\n0\r\n");
    EXPECT_FALSE(fs::exists(f.dir / "tmp.bmp"));
    EXPECT_FALSE(fs::exists(f.dir / "$IMGTEMP.BMP"));
    EXPECT_FALSE(fs::exists(f.dir / "TEMP"));
    EXPECT_FALSE(JwwDoc);
    fs::remove(f.SettingsFile());
    f.form.FormClose(); // once only
    EXPECT_FALSE(fs::exists(f.SettingsFile()));
}

TEST(FormBehaviour, StartUpRestoresSettings) {
    Fixture f;
    WriteFile(f.SettingsFile(),
              "-300\r\n60\r\n/u/図面 A/\r\n memo \r\n/w/一覧.xlsx\r\n1\r\n7\r\n2\r\n");
    f.form.FormShow();
    EXPECT_EQ(f.view.position, (FramePosition{-300, 60}));
    EXPECT_EQ(f.form.DrawingFolder(), "/u/図面 A/");
    EXPECT_EQ(f.form.BookName(), " memo ");
    EXPECT_EQ(f.form.BookPath(), "/w/一覧.xlsx");
    EXPECT_EQ(f.form.OptionIndex(Group::FileNames), 1);
    EXPECT_EQ(f.form.OptionIndex(Group::MemoCells), 0);
    EXPECT_EQ(f.form.OptionIndex(Group::Spreadsheet), 2);
    EXPECT_TRUE(f.view.items.empty());
    f.form.FormClose();
    EXPECT_EQ(ReadFile(f.SettingsFile()),
              "-300\r\n60\r\n/u/図面 A/\r\n memo \r\n/w/一覧.xlsx\r\n1\r\n0\r\n2\r\n");
}

TEST(FormBehaviour, Button1ListsDrawingsInNameOrder) {
    struct Case {
        Strings chosen;
        std::string folder;
        Strings listed;
    };
    const Case cases[] = {
        {{"/d/図面/b.jww", "/d/図面/A.JWW", "/d/図面/c.jww", "/d/図面/notes.txt", "/d/図面/d.Jww",
          "/d/図面/jww"},
         "/d/図面/",
         {"A.JWW", "b.jww", "c.jww", "d.Jww"}},
        {{"/e/x.jww", "/e/X.jww", "/e/a.jww"}, "/e/", {"a.jww", "X.jww", "x.jww"}},
        // Punctuation before letters, then Japanese names in code-page order.
        {{"/g/broken.jww", "/g/図面.jww", "/g/Ａ.jww", "/g/B_plan.jww", "/g/_x.jww", "/g/あ.jww"},
         "/g/",
         {"_x.jww", "B_plan.jww", "broken.jww", "Ａ.jww", "あ.jww", "図面.jww"}},
        {{"/f/a.txt"}, "/f/", {}}, // only other files: the folder is taken, the list is empty
    };
    for (const auto& c : cases) {
        Fixture f;
        f.view.texts[Field::DrawingFolder] = "/old/";
        f.view.items = {"stale.jww"};
        f.dialogs.choices.push_back(c.chosen);
        f.form.ChooseDrawingsClick();
        ASSERT_EQ(f.dialogs.requests.size(), 1u);
        EXPECT_EQ(f.dialogs.requests[0].InitialFolder, "/old/");
        EXPECT_TRUE(f.dialogs.requests[0].Multiple);
        EXPECT_EQ(f.form.DrawingFolder(), c.folder);
        EXPECT_EQ(f.view.items, c.listed);

        f.form.ChooseDrawingsClick(); // cancelled: nothing changes
        EXPECT_EQ(f.dialogs.requests[1].InitialFolder, c.folder);
        EXPECT_EQ(f.form.DrawingFolder(), c.folder);
        EXPECT_EQ(f.view.items, c.listed);
    }
}

TEST(FormBehaviour, Button3TakesOnlyWorkbooks) {
    const std::pair<const char*, const char*> cases[] = {
        {"/w/new.xls", "/w/new.xls"},    {"/w/new.XLSX", "/w/new.XLSX"},
        {"/w/new.ods", "/w/new.ods"},    {"/w/list.CSV", "/w/list.CSV"},
        {"/w/page.htm", "/w/page.htm"},  {"/w/2003.xml", "/w/2003.xml"},
        {"/w/new.jww", "/old/book.xls"}, {"/w/xls", "/old/book.xls"},
        {nullptr, "/old/book.xls"}, // cancelled
    };
    for (const auto& [chosen, want] : cases) {
        Fixture f;
        f.view.texts[Field::BookPath] = "/old/book.xls";
        f.dialogs.choices.push_back(chosen ? Strings{chosen} : Strings{});
        f.form.ChooseWorkbookClick();
        ASSERT_EQ(f.dialogs.requests.size(), 1u);
        EXPECT_EQ(f.dialogs.requests[0].InitialFolder, "/old/");
        EXPECT_EQ(f.dialogs.requests[0].FileName, "book.xls");
        EXPECT_FALSE(f.dialogs.requests[0].Multiple);
        EXPECT_EQ(f.form.BookPath(), want);
    }
}

TEST(FormBehaviour, Button5AsksTheWindowToClose) {
    Fixture f;
    f.form.CloseClick();
    EXPECT_EQ(f.view.closeRequests, 1);
}

// A window closed during a run (its close box, Alt+F4) stops the run as 中止 does and closes once
// the run has ended, its report shown; nothing is closed under the running job.
TEST(FormBehaviour, AWindowClosedDuringARunStopsItAndClosesAfterIt) {
    Fixture f;
    int rows = 0, closesDuringRun = -1;
    f.form.ImportJob = [&] {
        for (; rows < 100 && !f.form.StopRequested(); ++rows)
            f.form.KeepAnswering();
        closesDuringRun = f.view.closeRequests;
        f.form.ShowReport("中止しました", {});
    };
    f.view.onEvents = [&] {
        if (rows == 10) {
            EXPECT_FALSE(f.form.CanClose());
        }
    };
    f.form.ImportClick();
    EXPECT_EQ(rows, 11);
    EXPECT_EQ(closesDuringRun, 0);
    EXPECT_EQ(f.view.closeRequests, 1);
    EXPECT_FALSE(f.form.JobRunning());
    EXPECT_TRUE(f.form.CanClose());
    EXPECT_EQ(f.view.closeRequests, 1);
}

// While a run goes on the window answers the system, which may bring clicks and a close; the
// buttons that could start something stay disabled but the run's own, which reads 中止, a second
// run does not start, the window does not close before the run has ended, and the job's own
// enabling waits for the end of the run. A click on 中止 asks the run to stop, and the button is
// disabled once it has.
TEST(FormBehaviour, WhileAJobRuns) {
    Fixture f;
    int runs = 0;
    bool closable = true, onlyStopInside = false, stopAsked = false, stopDisabled = false;
    f.form.ExportJob = [&] {
        ++runs;
        f.form.SetEnabled(Control::ExportRun, false);
        onlyStopInside = f.view.OnlyStopEnabled(Control::ExportRun);
        f.form.KeepAnswering();
        f.form.SetEnabled(Control::ExportRun, true); // the job's end
        stopAsked = f.form.StopRequested();
        stopDisabled = f.view.NoStarterEnabled();
        f.form.SetFocus(Control::ChooseDrawings);
        EXPECT_TRUE(f.view.focus.empty()); // a disabled button takes no focus yet
    };
    f.view.onEvents = [&] {
        f.form.ImportClick();
        f.form.ExportClick();
        closable = f.form.CanClose();
    };
    f.form.ImportJob = [&] { ADD_FAILURE() << "a second run started during the first"; };
    f.form.ExportClick();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(f.view.eventRounds, 1);
    EXPECT_FALSE(closable);
    EXPECT_TRUE(onlyStopInside);
    EXPECT_TRUE(stopAsked);
    EXPECT_TRUE(stopDisabled);
    EXPECT_EQ(f.view.captions[Control::ExportRun], "実　行");
    EXPECT_FALSE(f.form.StopRequested()); // a new run starts afresh
    EXPECT_TRUE(f.view.AllStartersEnabled());
    EXPECT_EQ(f.view.focus, std::vector<Control>{Control::ChooseDrawings});
    EXPECT_EQ(f.view.closeRequests, 1); // the close asked for during the run, now
    EXPECT_TRUE(f.form.CanClose());
    EXPECT_FALSE(f.form.JobRunning());

    // Without jobs the buttons do nothing.
    FakeView bare;
    FormBehaviour none(bare, f.program);
    none.ExportClick();
    none.ImportClick();
    EXPECT_TRUE(bare.enabled.empty());
}

TEST(FormBehaviour, AnswersAtMostOnceAnInterval) {
    Fixture f;
    f.form.AnswerInterval = std::chrono::hours(1);
    f.form.ImportJob = [&] {
        for (int i = 0; i < 1000; ++i)
            f.form.KeepAnswering();
    };
    f.form.ImportClick();
    EXPECT_EQ(f.view.eventRounds, 0);
    f.form.AnswerInterval = std::chrono::milliseconds(0);
    f.form.ImportClick();
    EXPECT_EQ(f.view.eventRounds, 1000);
}

TEST(FormBehaviour, AnErrorLeavingAJobIsShownInJapanese) {
    Fixture f;
    f.form.ImportJob = [] { throw std::runtime_error("ブックを開けません"); };
    f.form.ImportClick();
    EXPECT_EQ(f.dialogs.errors, Strings{"ブックを開けません"});
    f.form.ExportJob = [] { throw 42; };
    f.form.ExportClick();
    EXPECT_EQ(f.dialogs.errors.back(), "予期しないエラーが発生しました。");
    EXPECT_TRUE(f.view.AllStartersEnabled());
    EXPECT_FALSE(f.form.JobRunning());
}

// The checks before each run: a message, and the focus moves to what is missing once the
// buttons are back. The paths are checked as they stand in their fields, typed or pasted; a
// workbook name the system cannot save under is refused before any drawing is read.
TEST(FormBehaviour, ChecksBeforeARun) {
    struct Case {
        const char* name;
        std::string folder, bookName, bookPath; // "@/": the test's folder
        Strings items;
        bool exportRun;
        std::string message; // "@/": the test's folder
        Control focus;
        bool error = false; // an error box rather than a message
    };
    const Case cases[] = {
        {"no drawings",
         "@/empty/",
         "memo",
         "",
         {},
         true,
         "Jw_cad図面ファイルが見つかりません。\n@/empty/",
         Control::DrawingFolder},
        {"no folder",
         "",
         "memo",
         "",
         {"a.jww"},
         true,
         "Jw_cad図面ファイルを指定して下さい。",
         Control::ChooseDrawings},
        {"a folder that is not there",
         "@/gone/",
         "memo",
         "",
         {"a.jww"},
         true,
         "フォルダが見つかりません。\n@/gone/",
         Control::DrawingFolder},
        {"no workbook name",
         "@/drawings/",
         "",
         "",
         {"a.jww"},
         true,
         "保存エクセルファイル名を入力して下さい。",
         Control::BookName},
        {"a workbook name with a separator",
         "@/drawings/",
         "2024/memo",
         "",
         {"a.jww"},
         true,
         "保存エクセルファイル名に使えない文字（/）が含まれています。\n2024/memo",
         Control::BookName},
        {"no workbook",
         "",
         "",
         "",
         {},
         false,
         "エクセルファイルを指定して下さい。",
         Control::ChooseWorkbook},
        {"a workbook that is not there",
         "",
         "",
         "@/gone.xls",
         {},
         false,
         "エクセルファイルを開けませんでした。\n@/gone.xls\nファイルが見つかりません。",
         Control::BookPath,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const auto here = [&](std::string text) {
            if (const auto at = text.find("@/"); at != std::string::npos)
                text.replace(at, 2, f.dir.Path());
            return text;
        };
        fs::create_directory(f.dir / "empty");
        fs::create_directory(f.dir / "drawings");
        MakeDrawing(f.dir / "drawings/a.jww", "memo");
        qs::app::WorkbookAccess workbook(f.form);
        ConnectJobs(f.form, workbook);
        f.form.FormShow();
        f.view.texts[Field::DrawingFolder] = here(c.folder);
        f.view.texts[Field::BookName] = c.bookName;
        f.view.texts[Field::BookPath] = here(c.bookPath);
        f.view.items = c.items;
        if (c.exportRun)
            f.form.ExportClick();
        else
            f.form.ImportClick();
        EXPECT_EQ(c.error ? f.dialogs.errors : f.dialogs.messages, Strings{here(c.message)});
        EXPECT_TRUE((c.error ? f.dialogs.messages : f.dialogs.errors).empty());
        EXPECT_EQ(f.view.focus, std::vector<Control>{c.focus});
        EXPECT_TRUE(f.view.AllStartersEnabled());
        EXPECT_FALSE(fs::exists(f.dir / "drawings/memo.xls"));
        f.form.FormClose();
    }
}

// Each run makes the window's choice of spreadsheet application, as the command line's
// --spreadsheet does, from the drop-down list's item.
TEST(FormBehaviour, EachRunMakesTheWindowsSpreadsheetChoice) {
    using qs::workbook::SpreadsheetMode;
    Fixture f;
    qs::workbook::SpreadsheetChoice choice(SpreadsheetMode::Auto,
                                           qs::workbook::NewExcelApplication);
    qs::app::WorkbookAccess workbook(f.form);
    ConnectJobs(f.form, workbook, &choice);
    f.form.FormShow();
    for (const auto& [index, mode] :
         {std::pair{2, SpreadsheetMode::Embedded}, std::pair{1, SpreadsheetMode::Installed},
          std::pair{0, SpreadsheetMode::Auto}}) {
        SCOPED_TRACE(index);
        f.view.SetItemIndex(Group::Spreadsheet, index);
        f.form.ImportClick(); // no workbook chosen: told so, after the choice was made
        EXPECT_EQ(choice.mode(), mode);
    }
    f.form.FormClose();
}

// The path fields take what is typed or pasted: a folder other than the list's gives the list
// anew (every drawing below it) and the export runs on it; the quotes of a path copied from the
// file manager, and spaces around it, are dropped; the path of a drawing gives that drawing.
TEST(FormBehaviour, TypedPathsAreTaken) {
    Fixture f;
    qs::app::WorkbookAccess workbook(f.form);
    ConnectJobs(f.form, workbook);
    f.form.FormShow();
    const std::string folder = f.dir / "typed/";
    fs::create_directories(folder + "sub");
    MakeDrawing(folder + "b.jww", "b upper\r\n");
    MakeDrawing(folder + "sub/a.jww", "a upper\r\n");
    f.view.texts[Field::DrawingFolder] = "\"" + folder + "\"";
    f.view.items = {"stale.jww"};
    f.view.texts[Field::BookName] = "memo";
    f.form.ExportClick();
    EXPECT_EQ(f.form.DrawingFolder(), folder);
    const std::string inSub = std::string("sub") + qs::platform::kSeparator + "a.jww";
    EXPECT_EQ(f.view.items, (Strings{"b.jww", inSub}));
    EXPECT_EQ(f.dialogs.messages,
              Strings{"エクセルファイルを保存しました（2行）：\n" + folder + "memo.xls"});
    ASSERT_TRUE(fs::exists(folder + "memo.xls"));

    // Typed again as it stands: the list is kept as it is (a choice of some drawings stays).
    f.view.items = {"b.jww"};
    f.dialogs.answers = {true};
    f.form.ExportClick();
    EXPECT_EQ(f.view.items, Strings{"b.jww"});

    // The path of one drawing, with spaces around it.
    f.view.texts[Field::DrawingFolder] = "  " + folder + "sub/a.jww ";
    f.form.ExportClick();
    EXPECT_EQ(f.form.DrawingFolder(), folder + "sub/");
    EXPECT_EQ(f.view.items, Strings{"a.jww"});
    ASSERT_TRUE(fs::exists(folder + "sub/memo.xls"));

    // The workbook's path pasted with quotes: the import reads it.
    MakeDrawing(folder + "sub/a.jww", "changed");
    f.view.texts[Field::BookPath] = "\"" + folder + "sub/memo.xls\"";
    f.form.ImportClick();
    EXPECT_EQ(f.form.BookPath(), folder + "sub/memo.xls");
    EXPECT_TRUE(f.dialogs.errors.empty());
    qs::jww::TJwwData doc;
    ASSERT_TRUE(doc.ReadMemo(folder + "sub/a.jww"));
    EXPECT_EQ(doc.Header.Memo, "a upper\r\n");
    f.form.FormClose();
}

// At start-up the list holds the drawings of the folder the settings name, as the フォルダ
// button gives them, so that 実行 works at once; a folder gone since is left in its field, the
// list empty, and nothing is shown.
TEST(FormBehaviour, StartUpListsTheRestoredFolder) {
    Fixture f;
    const std::string folder = f.dir / "restored/";
    fs::create_directories(folder + "sub");
    MakeDrawing(folder + "b.jww", "b");
    MakeDrawing(folder + "sub/a.jww", "a");
    WriteFile(f.SettingsFile(), "10\r\n20\r\n" + folder + "\r\nmemo\r\n\r\n0\r\n0\r\n");
    qs::app::WorkbookAccess workbook(f.form);
    ConnectJobs(f.form, workbook);
    f.form.FormShow();
    EXPECT_EQ(f.form.DrawingFolder(), folder);
    EXPECT_EQ(f.view.items,
              (Strings{"b.jww", std::string("sub") + qs::platform::kSeparator + "a.jww"}));
    f.form.ExportClick();
    EXPECT_EQ(f.dialogs.messages,
              Strings{"エクセルファイルを保存しました（2行）：\n" + folder + "memo.xls"});
    f.form.FormClose();

    Fixture gone;
    WriteFile(gone.SettingsFile(), "10\r\n20\r\n" + gone.dir / "gone/" + "\r\n\r\n\r\n0\r\n0\r\n");
    gone.form.FormShow();
    EXPECT_EQ(gone.form.DrawingFolder(), gone.dir / "gone/");
    EXPECT_TRUE(gone.view.items.empty());
    EXPECT_TRUE(gone.dialogs.messages.empty() && gone.dialogs.reports.empty());
    gone.form.FormClose();
}

// The run buttons drive the real jobs: an export of two drawings in two-cell mode, then an
// import of the workbook it wrote in one-cell mode; the window answers between rows.
TEST(FormBehaviour, ButtonsRunBothJobs) {
    Fixture f;
    qs::app::WorkbookAccess workbook(f.form);
    ConnectJobs(f.form, workbook);
    f.form.FormShow();
    const std::string folder = f.dir / "drawings/";
    fs::create_directory(folder);
    for (const char* name : {"b.jww", "A.jww"})
        MakeDrawing(folder + name, std::string(name) + " upper\r\nlower");
    f.dialogs.choices.push_back({folder + "b.jww", folder + "A.jww"});
    f.form.ChooseDrawingsClick();
    f.view.texts[Field::BookName] = "memo";
    f.view.SetItemIndex(Group::MemoCells, 1);
    int disabledRounds = 0;
    f.view.onEvents = [&] { disabledRounds += f.view.OnlyStopEnabled(Control::ExportRun); };
    f.form.ExportClick();
    // The run says where it saved the workbook and how many rows it holds.
    EXPECT_EQ(f.dialogs.messages,
              Strings{"エクセルファイルを保存しました（2行）：\n" + folder + "memo.xls"});
    EXPECT_TRUE(f.dialogs.errors.empty());
    EXPECT_TRUE(fs::exists(folder + "memo.xls"));
    EXPECT_GE(f.view.eventRounds, 2); // one a row
    EXPECT_EQ(disabledRounds, f.view.eventRounds);
    EXPECT_TRUE(f.view.AllStartersEnabled());

    // An existing workbook is replaced only when the user says so; the question names it.
    f.dialogs.answers = {false};
    f.form.ExportClick();
    EXPECT_EQ(
        f.dialogs.questions,
        Strings{"保存エクセルファイル「memo.xls」は既に存在します。上書きしてもよろしいですか？\n" +
                folder + "memo.xls"});

    // The workbook dialog opens on the workbook the export saved, not on the field's.
    f.view.texts[Field::BookPath] = "/elsewhere/other.xls";
    f.form.ChooseWorkbookClick(); // cancelled
    ASSERT_FALSE(f.dialogs.requests.empty());
    EXPECT_EQ(f.dialogs.requests.back().InitialFolder, folder);
    EXPECT_EQ(f.dialogs.requests.back().FileName, "memo.xls");

    // One cell: column C would not be read. The user is asked first; No writes nothing.
    f.view.texts[Field::BookPath] = folder + "memo.xls";
    f.view.SetItemIndex(Group::MemoCells, 0);
    f.dialogs.answers = {false};
    f.form.ImportClick();
    ASSERT_EQ(f.dialogs.reports.size(), 1u);
    // The drawings named by the path found, with the system's separator.
    std::string shown = folder;
    std::replace(shown.begin(), shown.end(), '/', qs::platform::kSeparator);
    EXPECT_EQ(f.dialogs.reports[0].second,
              (Strings{"1行目 " + shown + "A.jww：C列「lower」は書き込まれません。",
                       "2行目 " + shown + "b.jww：C列「lower」は書き込まれません。"}));
    EXPECT_EQ(f.dialogs.questions.back(), "このまま１セルで書き込みますか？");
    EXPECT_TRUE(f.view.AllStartersEnabled());
    {
        qs::jww::TJwwData untouched;
        ASSERT_TRUE(untouched.ReadMemo(folder + "A.jww"));
        EXPECT_EQ(untouched.Header.Memo, "A.jww upper\r\nlower");
    }
    // Yes goes on.
    f.dialogs.reports.clear();
    f.dialogs.answers = {true};
    f.view.progress.clear();
    f.view.eventRounds = 0;
    f.form.ImportClick();
    EXPECT_TRUE(f.dialogs.errors.empty());
    EXPECT_EQ(f.dialogs.reports.size(), 1u); // the question's list; no report after
    EXPECT_GE(f.view.eventRounds, 2);
    EXPECT_EQ(f.view.progress, (Strings{"", "1 / 2 A.jww", "2 / 2 b.jww", ""}));
    // The export's progress went to the status bar, which shows its caption again at the end.
    EXPECT_EQ(f.view.status, (Strings{"1 / 2 A.jww", "2 / 2 b.jww", "", "", "", ""}));
    qs::jww::TJwwData doc;
    ASSERT_TRUE(doc.ReadMemo(folder + "A.jww"));
    EXPECT_EQ(doc.Header.Memo, "A.jww upper\r\n");
    EXPECT_TRUE(workbook.ExcelApp().IsEmpty());
    f.form.FormClose();
}

// Esc stops a run between drawings. An import of 500 drawings stopped at about half leaves
// every drawing either as it was or with its new memo, each loadable, nothing beside them, and
// a report of what was done; an export stopped likewise writes no workbook and says so.
TEST(FormBehaviour, EscStopsARunBetweenDrawings) {
    constexpr int kDrawings = 500;
    Fixture f;
    qs::app::WorkbookAccess workbook(f.form);
    ConnectJobs(f.form, workbook);
    f.form.FormShow();
    const std::string folder = f.dir / "drawings/";
    fs::create_directory(folder);
    Strings chosen;
    for (int i = 0; i < kDrawings; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d%03d.jww", i);
        MakeDrawing(folder + name, "old " + std::to_string(i) + "\r\n");
        chosen.push_back(folder + name);
    }
    f.dialogs.choices.push_back(chosen);
    f.form.ChooseDrawingsClick();
    f.view.texts[Field::BookName] = "memo";
    f.form.ExportClick();
    ASSERT_EQ(f.dialogs.messages.size(), 1u); // where the workbook went
    ASSERT_TRUE(fs::exists(folder + "memo.xls"));
    // The workbook's memos all become new ones, which the import writes back.
    const std::string book = folder + "memo.xls";
    {
        qs::app::WorkbookAccess edit(f.form);
        ASSERT_TRUE(edit.OpenWorkbook(book));
        for (int row = 1; row <= kDrawings; ++row)
            edit.WriteCell(row, 2, "new " + std::to_string(row - 1));
        edit.SaveAsAndClose(folder + "new.xls");
    }

    // Esc pressed once the progress has passed half.
    auto escapeAtHalf = [&](const Strings& shown) {
        return [&f, &shown] {
            if (!shown.empty() && shown.back().rfind("250 / 500 ", 0) == 0) f.form.EscapePressed();
        };
    };
    f.view.onEvents = escapeAtHalf(f.view.progress);
    f.view.texts[Field::BookPath] = folder + "new.xls";
    f.form.ImportClick();
    ASSERT_EQ(f.dialogs.reports.size(), 1u);
    const auto& [summary, details] = f.dialogs.reports[0];
    EXPECT_NE(summary.find("中止しました。"), std::string::npos) << summary;
    int newer = 0;
    for (int i = 0; i < kDrawings; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d%03d.jww", i);
        qs::jww::TJwwData doc;
        ASSERT_TRUE(doc.LoadFromFile(folder + name)) << name;
        const bool isNew = doc.Header.Memo == "new " + std::to_string(i) + "\r\n";
        EXPECT_TRUE(isNew || doc.Header.Memo == "old " + std::to_string(i) + "\r\n") << name;
        EXPECT_TRUE(!isNew || newer == i) << name << ": the drawings written are the first ones";
        newer += isNew;
    }
    EXPECT_GE(newer, 250);
    EXPECT_LT(newer, kDrawings);
    EXPECT_NE(summary.find("図面メモを書き込んだ図面ファイル：" + std::to_string(newer) + "件"),
              std::string::npos)
        << summary;
    // Where it stopped is said once, after the counts.
    const std::string stop = "中止しました。" + std::to_string(newer) + "行目までを処理し、" +
                             std::to_string(newer + 1) + "行目から後は処理していません。";
    EXPECT_TRUE(summary.ends_with("\n" + stop)) << summary;
    EXPECT_TRUE(std::find(details.begin(), details.end(), stop) == details.end());
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.size() > 4 && name.substr(name.size() - 4) != ".tmp" && name[0] != '.')
            << name;
    }
    EXPECT_TRUE(f.view.AllStartersEnabled());
    EXPECT_EQ(f.view.captions[Control::ImportRun], "実　行");

    // The export stopped the same way: the existing workbook is kept as it was.
    const std::string before = ReadFile(book);
    f.view.onEvents = escapeAtHalf(f.view.status);
    f.dialogs.answers = {true};
    f.form.ExportClick();
    ASSERT_EQ(f.dialogs.messages.size(), 2u);
    EXPECT_EQ(f.dialogs.messages[1],
              "中止しました（250 / 500件まで読み込みました）。"
              "エクセルファイルは保存していません（元のファイルはそのままです）。");
    EXPECT_EQ(ReadFile(book), before);
    EXPECT_EQ(f.view.status.back(), "");
    EXPECT_TRUE(workbook.ExcelApp().IsEmpty());
    f.form.FormClose();
}

} // namespace
