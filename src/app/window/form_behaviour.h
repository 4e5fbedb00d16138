// What the main window does, whatever toolkit draws it: start-up and shut-down, the settings file,
// the checks before each run, what each button does and the running of the jobs. A window face
// (Qt on Linux, Win32 on Windows) makes the controls, implements FormView for them and passes its
// events on to FormBehaviour; it decides nothing itself.
#pragma once

#include "app/jobs/ui.h"
#include "app/window/dialogs.h"
#include "app/window/folders.h"
#include "app/window/form_layout.h"
#include "app/window/settings.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::app {

// The window's controls as the behaviour sees them. Texts are UTF-8.
class FormView {
public:
    virtual ~FormView() = default;
    virtual std::string Text(Field f) const = 0;
    virtual void SetText(Field f, std::string_view text) = 0;
    // The drawing list, top to bottom; SetListItems shows items in the order given.
    virtual std::vector<std::string> ListItems() const = 0;
    virtual void SetListItems(const std::vector<std::string>& items) = 0;
    // Selected index of an option group, -1 when none is; an index outside its items selects none.
    virtual int ItemIndex(Group g) const = 0;
    virtual void SetItemIndex(Group g, int index) = 0;
    virtual void EnableControl(Control c, bool enabled) = 0;
    virtual void FocusControl(Control c) = 0;
    // The import's progress label, repainted at once.
    virtual void ShowProgress(std::string_view text) = 0;
    // The status bar's line, repainted at once; empty: its caption (form_text::kStatusLine).
    virtual void ShowStatus(std::string_view text) = 0;
    // A button's caption.
    virtual void SetCaption(Control c, std::string_view text) = 0;
    // The outer corner of the window's frame (title bar included) on the screen.
    virtual FramePosition Position() const = 0;
    virtual void SetPosition(FramePosition p) = 0;
    // The toolkit's own message boxes and file dialogs, modal over the window.
    virtual std::unique_ptr<WindowDialogs> MakeDialogs() = 0;
    // Handles whatever the system has queued for the window (paint, move, input), then returns.
    virtual void ProcessEvents() = 0;
    // Asks the window to close; the face then calls CanClose and FormClose.
    virtual void CloseWindow() = 0;
};

class FormBehaviour : public UserInterface {
public:
    // programPath: the program file; its folder holds TEMP and the settings file when it can be
    // written. view must outlive the behaviour; it is not used before the first event.
    FormBehaviour(FormView& view, std::string programPath);
    ~FormBehaviour() override;
    FormBehaviour(const FormBehaviour&) = delete;
    FormBehaviour& operator=(const FormBehaviour&) = delete;

    // The two file-open dialogs.
    OpenFileRequest DrawingDialog;  // drawings, several at once
    OpenFileRequest WorkbookDialog; // one workbook

    // Plugged in from outside. Each run button calls its job (when set) from the button's own
    // event; one job runs at a time and the window cannot close while it does. While it runs the
    // buttons that could start something else are disabled, the run's own button reads 中止 and
    // stops it (as Esc does), and the window goes on answering the system between rows. An
    // exception that leaves a job is shown in an error box (in Japanese) and the buttons are
    // enabled again. ReleaseAutomation is the first step of shut-down and drops any automation
    // references a job left behind.
    std::function<void()> ExportJob;
    std::function<void()> ImportJob;
    std::function<void()> ReleaseAutomation;

    // Message boxes and file dialogs; the toolkit's own unless replaced (nullptr: the toolkit's).
    WindowDialogs& Dialogs();
    void SetDialogs(std::unique_ptr<WindowDialogs> dialogs);

    // The fields as UTF-8 texts (file names in their own bytes).
    std::string DrawingFolder() const { return view_.Text(Field::DrawingFolder); }
    std::string BookName() const { return view_.Text(Field::BookName); }
    std::string BookPath() const { return view_.Text(Field::BookPath); }
    std::vector<std::string> DrawingNames() const { return view_.ListItems(); }
    int OptionIndex(Group g) const { return view_.ItemIndex(g); }

    const std::string& ProgramPath() const { return programPath_; }
    // Where the settings file and TEMP are kept: chosen once by FormShow (beside the program when
    // its folder can be written, else in the user's folders). Before that, beside the program.
    const WindowFolders& Folders() const { return folders_; }
    const std::string& SettingsFile() const { return folders_.settingsFile; }
    // Replaces the way FormShow makes the choice (tests).
    std::function<WindowFolders(const std::string& programPath)> ChooseFolders;
    // The window's part of the settings file, and putting it back.
    WindowSettings CurrentSettings() const;
    void ApplySettings(const WindowSettings& s);

    bool JobRunning() const { return jobRunning_; }
    // False while a job runs: the run is asked to stop, as 中止 does, and the window closes once
    // it has ended (the drawing being written is put in place first, the report is shown).
    bool CanClose();
    // The least time between two rounds of ProcessEvents during a run (0: at every row).
    std::chrono::milliseconds AnswerInterval{30};

    // UserInterface, for the jobs.
    void ShowMessage(std::string_view text) override;
    void ShowError(std::string_view text) override;
    bool Confirm(std::string_view text) override;
    void ShowReport(std::string_view summary, const std::vector<std::string>& details) override;
    bool ConfirmWithDetails(std::string_view summary, const std::vector<std::string>& details,
                            std::string_view question) override;
    void SetFocus(Control c) override;
    void SetEnabled(Control c, bool enabled) override;
    void SetProgress(std::string_view text) override;
    // "n / N name": the import in its progress label, the export in the status bar.
    void ShowRunProgress(Job job, int n, int total, std::string_view name) override;
    bool StopRequested() override { return stopRequested_; }
    void KeepAnswering() override;

    // Events. Clicked passes a button's click to its event below. A run button's click during
    // its run stops it.
    void Clicked(Control c);
    void ChooseDrawingsClick();
    void ExportClick();
    void ChooseWorkbookClick();
    void ImportClick();
    void CloseClick();
    void ChooseFolderClick();
    void EscapePressed(); // stops a run
    // Files or folders dropped from the file manager (full paths). Drawings and folders on the
    // drawing list replace it as the open dialog does (a folder gives every drawing below it);
    // one workbook on the workbook field fills it. Anything else is refused with a message. A
    // face calls it once the drop itself has ended, never while the file manager waits for it.
    void FilesDropped(DropTarget target, const std::vector<std::string>& paths);
    // An export saved its workbook at bookPath: the workbook dialog opens there next.
    void ExportSaved(const std::string& bookPath);
    // Start-up, when the window is first shown (once): the settings are put back, and the list
    // holds the drawings of the folder they name, as the フォルダ button gives them.
    void FormShow();
    void FormClose(); // shut-down, when the window closes (once, after FormShow)

private:
    void RunJob(const std::function<void()>& job, Control button);
    // The drawings' folder and the list from drawings and folders (full paths); false, with a
    // message (none when quiet) and nothing changed, when there is nothing to list.
    bool TakeDrawings(const std::vector<std::string>& paths, bool quiet = false);
    // The drawings' folder as typed or pasted, when 実行 is pressed: a folder that is not there is
    // told; one other than the folder the list was made from gives the list anew, as the
    // フォルダ button does. False when the export cannot go on.
    bool TakeTypedFolder();
    void RequestStop();

    FormView& view_;
    std::string programPath_;
    WindowFolders folders_;
    std::unique_ptr<WindowDialogs> dialogs_;
    std::string listedFolder_; // the folder the drawing list was made from
    std::string savedBook_;    // the workbook the last export saved, until one is chosen
    bool shown_ = false;
    bool closed_ = false;
    bool jobRunning_ = false;
    bool stopRequested_ = false;
    bool closeAfterRun_ = false;
    Control runButton_ = Control::ExportRun; // the running job's button, while one runs
    std::optional<Control> pendingFocus_;
    std::chrono::steady_clock::time_point lastAnswer_{};
};

} // namespace qs::app
