// What the window does, against a view without any toolkit: start-up and shut-down, the
// settings, the file choices, the runs and what the controls do while one goes on.
#include "app/form_behaviour.h"
#include "app/form_jobs.h"
#include "app/program.h"
#include "app/workbook_access.h"
#include "fake_dialogs.h"
#include "jww/document.h"
#include "test_folder.h"

#include <gtest/gtest.h>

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
    int groups[2] = {0, 0};
    std::map<Control, bool> enabled;
    std::vector<Control> focus;
    Strings progress;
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
        groups[static_cast<int>(g)] = index == 0 || index == 1 ? index : -1;
    }
    void EnableControl(Control c, bool on) override { enabled[c] = on; }
    void FocusControl(Control c) override { focus.push_back(c); }
    void ShowProgress(std::string_view text) override { progress.emplace_back(text); }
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
        for (Control c : {Control::Button1, Control::Button2, Control::Button3, Control::Button4,
                          Control::Button5})
            if (!Enabled(c)) return false;
        return true;
    }
    bool NoStarterEnabled() const {
        for (Control c : {Control::Button1, Control::Button2, Control::Button3, Control::Button4,
                          Control::Button5})
            if (Enabled(c)) return false;
        return true;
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
    EXPECT_EQ(f.form.OpenDialog1.DefaultSuffix, "jww");
    EXPECT_TRUE(f.form.OpenDialog1.Multiple);
    ASSERT_EQ(f.form.OpenDialog1.NameFilters.size(), 1u);
    EXPECT_EQ(f.form.OpenDialog1.NameFilters[0].rfind("Jw_cad図面ファイル(*.jww *.JWW)", 0), 0u);
    EXPECT_EQ(f.form.OpenDialog2.DefaultSuffix, "xls");
    EXPECT_FALSE(f.form.OpenDialog2.Multiple);
    ASSERT_EQ(f.form.OpenDialog2.NameFilters.size(), 1u);
    EXPECT_EQ(f.form.OpenDialog2.NameFilters[0].rfind("エクセルファイル(*.xls;*.xlsx)", 0), 0u);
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
    EXPECT_EQ(f.view.ItemIndex(Group::RadioGroup1), 0);
    EXPECT_EQ(f.form.Edit1Text(), "");
    f.form.FormShow(); // once only
    EXPECT_FALSE(fs::exists(f.SettingsFile()));

    f.view.position = {-40, 50};
    f.view.texts[Field::Edit1] = "/d/図面/";
    f.view.texts[Field::Edit2] = " book ";
    f.view.SetItemIndex(Group::RadioGroup2, 1);
    WriteFile(f.dir / "tmp.bmp", "x");
    WriteFile(f.dir / "$IMGTEMP.BMP", "x");
    f.form.FormClose();
    EXPECT_EQ(steps, Strings{"release"});
    EXPECT_EQ(ReadFile(f.SettingsFile()), "-40\r\n50\r\n/d/図面/\r\n book \r\n\r\n0\r\n1\r\n");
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
    WriteFile(f.SettingsFile(), "-300\r\n60\r\n/u/図面 A/\r\n memo \r\n/w/一覧.xlsx\r\n1\r\n7\r\n");
    f.form.FormShow();
    EXPECT_EQ(f.view.position, (FramePosition{-300, 60}));
    EXPECT_EQ(f.form.Edit1Text(), "/u/図面 A/");
    EXPECT_EQ(f.form.Edit2Text(), " memo ");
    EXPECT_EQ(f.form.Edit3Text(), "/w/一覧.xlsx");
    EXPECT_EQ(f.form.OptionIndex(Group::RadioGroup1), 1);
    EXPECT_EQ(f.form.OptionIndex(Group::RadioGroup2), 0);
    EXPECT_TRUE(f.view.items.empty());
    f.form.FormClose();
    EXPECT_EQ(ReadFile(f.SettingsFile()),
              "-300\r\n60\r\n/u/図面 A/\r\n memo \r\n/w/一覧.xlsx\r\n1\r\n0\r\n");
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
        f.view.texts[Field::Edit1] = "/old/";
        f.view.items = {"stale.jww"};
        f.dialogs.choices.push_back(c.chosen);
        f.form.Button1Click();
        ASSERT_EQ(f.dialogs.requests.size(), 1u);
        EXPECT_EQ(f.dialogs.requests[0].InitialFolder, "/old/");
        EXPECT_TRUE(f.dialogs.requests[0].Multiple);
        EXPECT_EQ(f.form.Edit1Text(), c.folder);
        EXPECT_EQ(f.view.items, c.listed);

        f.form.Button1Click(); // cancelled: nothing changes
        EXPECT_EQ(f.dialogs.requests[1].InitialFolder, c.folder);
        EXPECT_EQ(f.form.Edit1Text(), c.folder);
        EXPECT_EQ(f.view.items, c.listed);
    }
}

TEST(FormBehaviour, Button3TakesOnlyWorkbooks) {
    const std::pair<const char*, const char*> cases[] = {
        {"/w/new.xls", "/w/new.xls"},    {"/w/new.XLSX", "/w/new.XLSX"},
        {"/w/new.csv", "/old/book.xls"}, {"/w/xls", "/old/book.xls"},
        {nullptr, "/old/book.xls"}, // cancelled
    };
    for (const auto& [chosen, want] : cases) {
        Fixture f;
        f.view.texts[Field::Edit3] = "/old/book.xls";
        f.dialogs.choices.push_back(chosen ? Strings{chosen} : Strings{});
        f.form.Button3Click();
        ASSERT_EQ(f.dialogs.requests.size(), 1u);
        EXPECT_EQ(f.dialogs.requests[0].InitialFolder, "/old/");
        EXPECT_EQ(f.dialogs.requests[0].FileName, "book.xls");
        EXPECT_FALSE(f.dialogs.requests[0].Multiple);
        EXPECT_EQ(f.form.Edit3Text(), want);
    }
}

TEST(FormBehaviour, Button5AsksTheWindowToClose) {
    Fixture f;
    f.form.Button5Click();
    EXPECT_EQ(f.view.closeRequests, 1);
}

// While a run goes on the window answers the system, which may bring clicks and a close; the
// buttons that could start something stay disabled, a second run does not start, the window
// does not close, and the job's own enabling waits for the end of the run.
TEST(FormBehaviour, WhileAJobRuns) {
    Fixture f;
    int runs = 0;
    bool closable = true, disabledInside = false;
    f.form.Button2Job = [&] {
        ++runs;
        f.form.SetEnabled(Control::Button2, false);
        f.form.KeepAnswering();
        f.form.SetEnabled(Control::Button2, true); // the job's end
        disabledInside = f.view.NoStarterEnabled();
        f.form.SetFocus(Control::Button1);
        EXPECT_TRUE(f.view.focus.empty()); // a disabled button takes no focus yet
    };
    f.view.onEvents = [&] {
        f.form.Button2Click();
        f.form.Button4Click();
        closable = f.form.CanClose();
    };
    f.form.Button4Job = [&] { ADD_FAILURE() << "a second run started during the first"; };
    f.form.Button2Click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(f.view.eventRounds, 1);
    EXPECT_FALSE(closable);
    EXPECT_TRUE(disabledInside);
    EXPECT_TRUE(f.view.AllStartersEnabled());
    EXPECT_EQ(f.view.focus, std::vector<Control>{Control::Button1});
    EXPECT_TRUE(f.form.CanClose());
    EXPECT_FALSE(f.form.JobRunning());

    // Without jobs the buttons do nothing.
    FakeView bare;
    FormBehaviour none(bare, f.program);
    none.Button2Click();
    none.Button4Click();
    EXPECT_TRUE(bare.enabled.empty());
}

TEST(FormBehaviour, AnswersAtMostOnceAnInterval) {
    Fixture f;
    f.form.AnswerInterval = std::chrono::hours(1);
    f.form.Button4Job = [&] {
        for (int i = 0; i < 1000; ++i)
            f.form.KeepAnswering();
    };
    f.form.Button4Click();
    EXPECT_EQ(f.view.eventRounds, 0);
    f.form.AnswerInterval = std::chrono::milliseconds(0);
    f.form.Button4Click();
    EXPECT_EQ(f.view.eventRounds, 1000);
}

TEST(FormBehaviour, AnErrorLeavingAJobIsShownInJapanese) {
    Fixture f;
    f.form.Button4Job = [] { throw std::runtime_error("ブックを開けません"); };
    f.form.Button4Click();
    EXPECT_EQ(f.dialogs.errors, Strings{"ブックを開けません"});
    f.form.Button2Job = [] { throw 42; };
    f.form.Button2Click();
    EXPECT_EQ(f.dialogs.errors.back(), "予期しないエラーが発生しました。");
    EXPECT_TRUE(f.view.AllStartersEnabled());
    EXPECT_FALSE(f.form.JobRunning());
}

// The checks before each run: a message, and the focus moves to what is missing once the
// buttons are back.
TEST(FormBehaviour, ChecksBeforeARun) {
    struct Case {
        const char* name;
        std::string folder, bookName, bookPath;
        Strings items;
        bool exportRun;
        std::string message;
        Control focus;
    };
    const Case cases[] = {
        {"no drawings",
         "/d/",
         "memo",
         "",
         {},
         true,
         "Jw_cad図面ファイルを指定して下さい。",
         Control::Button1},
        {"no folder",
         "",
         "memo",
         "",
         {"a.jww"},
         true,
         "Jw_cad図面ファイルを指定して下さい。",
         Control::Button1},
        {"no workbook name",
         "/d/",
         "",
         "",
         {"a.jww"},
         true,
         "保存エクセルファイル名を入力して下さい。",
         Control::Edit2},
        {"no workbook",
         "",
         "",
         "",
         {},
         false,
         "エクセルファイルを指定して下さい。",
         Control::Button3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        qs::app::WorkbookAccess workbook(f.form);
        ConnectJobs(f.form, workbook);
        f.form.FormShow();
        f.view.texts[Field::Edit1] = c.folder;
        f.view.texts[Field::Edit2] = c.bookName;
        f.view.texts[Field::Edit3] = c.bookPath;
        f.view.items = c.items;
        if (c.exportRun)
            f.form.Button2Click();
        else
            f.form.Button4Click();
        EXPECT_EQ(f.dialogs.messages, Strings{c.message});
        EXPECT_EQ(f.view.focus, std::vector<Control>{c.focus});
        EXPECT_TRUE(f.view.AllStartersEnabled());
        f.form.FormClose();
    }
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
    f.form.Button1Click();
    f.view.texts[Field::Edit2] = "memo";
    f.view.SetItemIndex(Group::RadioGroup2, 1);
    int disabledRounds = 0;
    f.view.onEvents = [&] { disabledRounds += f.view.NoStarterEnabled(); };
    f.form.Button2Click();
    EXPECT_TRUE(f.dialogs.messages.empty());
    EXPECT_TRUE(f.dialogs.errors.empty());
    EXPECT_TRUE(fs::exists(folder + "memo.xls"));
    EXPECT_GE(f.view.eventRounds, 2); // one a row
    EXPECT_EQ(disabledRounds, f.view.eventRounds);
    EXPECT_TRUE(f.view.AllStartersEnabled());

    // An existing workbook is replaced only when the user says so.
    f.dialogs.answers = {false};
    f.form.Button2Click();
    EXPECT_EQ(f.dialogs.questions.size(), 1u);

    f.view.texts[Field::Edit3] = folder + "memo.xls";
    f.view.SetItemIndex(Group::RadioGroup2, 0); // one cell: column C is not read
    f.view.eventRounds = 0;
    f.form.Button4Click();
    EXPECT_TRUE(f.dialogs.errors.empty());
    EXPECT_TRUE(f.dialogs.reports.empty());
    EXPECT_GE(f.view.eventRounds, 2);
    EXPECT_EQ(f.view.progress, (Strings{"", "1:A.jww", "2:b.jww", ""}));
    qs::jww::TJwwData doc;
    ASSERT_TRUE(doc.ReadMemo(folder + "A.jww"));
    EXPECT_EQ(doc.Header.Memo, "A.jww upper\r\n");
    EXPECT_TRUE(workbook.ExcelApp().IsEmpty());
    f.form.FormClose();
}

} // namespace
