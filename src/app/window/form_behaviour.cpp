#include "app/window/form_behaviour.h"
#include "app/jobs/drawing_names.h"
#include "app/jobs/drawing_tree.h"
#include "app/jobs/error_text.h"
#include "app/jobs/jobs.h"
#include "app/window/program.h"
#include "platform/platform.h"
#include "text/path.h"

#include <exception>

namespace qs::app {

namespace {

// The names of the books the import reads, which the workbook dialog offers and a drop on the
// workbook field takes: the file's content then tells which format it holds.
constexpr std::string_view kBookExtensions[] = {".xls", ".xlsx", ".ods", ".fods", ".csv",
                                                ".txt", ".xml",  ".htm", ".html"};

bool IsBookName(const std::string& path) {
    const std::string ext = ExtensionUpper(path);
    for (std::string_view e : kBookExtensions)
        if (ext == ExtensionUpper(e)) return true;
    return false;
}

// "*.xls", ... and the same in upper case: file names here tell case apart.
std::vector<std::string> BookPatterns(std::size_t count) {
    std::vector<std::string> patterns;
    for (std::size_t i = 0; i < count; ++i)
        patterns.push_back("*" + std::string(kBookExtensions[i]));
    for (std::size_t i = 0; i < count; ++i)
        patterns.push_back("*" + ExtensionUpper(kBookExtensions[i]));
    return patterns;
}

// The controls that start something (every button of the window): disabled while a run goes on.
bool IsStarter(Control c) {
    const int row = form_layout::RowOf(c);
    return row >= 0 && form_layout::kControls[row].kind == form_layout::Kind::Button;
}

// A path as typed or pasted: without the quotes that the file manager's "copy as path" puts
// round it, and without the spaces around it where the path as it stands names nothing.
std::string CleanPath(std::string path) {
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
        path = path.substr(1, path.size() - 2);
    if (!path.empty() && !platform::Exists(path)) {
        std::string trimmed = TrimName(path);
        if (!trimmed.empty() && platform::Exists(trimmed)) return trimmed;
    }
    return path;
}

// The folder with the separator at its end.
std::string WithSeparator(std::string folder) {
    if (folder.empty() || !platform::IsSeparator(folder.back())) folder += platform::kSeparator;
    return folder;
}

} // namespace

FormBehaviour::FormBehaviour(FormView& view, std::string programPath)
    : view_(view), programPath_(std::move(programPath)),
      folders_(ChooseWindowFolders(programPath_, true, {})) {
    DrawingDialog.DefaultSuffix = "jww";
    // File names may tell case apart: drawings saved with an upper-case extension are offered
    // too, and the description names both.
    DrawingDialog.Filters = {{"Jw_cad図面ファイル(*.jww *.JWW)", {"*.jww", "*.JWW"}}};
    DrawingDialog.Multiple = true;
    WorkbookDialog.DefaultSuffix = "xls";
    WorkbookDialog.Filters = {{"ブック(*.xls;*.xlsx;*.ods;*.fods;*.csv;*.txt;*.xml;*.htm;*.html)",
                               BookPatterns(std::size(kBookExtensions))},
                              {"エクセルファイル(*.xls;*.xlsx)", BookPatterns(2)}};
    WorkbookDialog.Multiple = false;
}

FormBehaviour::~FormBehaviour() = default;

WindowDialogs& FormBehaviour::Dialogs() {
    if (!dialogs_) dialogs_ = view_.MakeDialogs();
    return *dialogs_;
}

void FormBehaviour::SetDialogs(std::unique_ptr<WindowDialogs> dialogs) {
    dialogs_ = std::move(dialogs); // empty: the toolkit's, made when next needed
}

WindowSettings FormBehaviour::CurrentSettings() const {
    WindowSettings s;
    const FramePosition corner = view_.Position();
    s.Left = corner.Left;
    s.Top = corner.Top;
    s.DrawingFolder = DrawingFolder();
    s.BookName = BookName();
    s.BookPath = BookPath();
    s.FileNames = view_.ItemIndex(Group::FileNames);
    s.MemoCells = view_.ItemIndex(Group::MemoCells);
    s.Spreadsheet = view_.ItemIndex(Group::Spreadsheet);
    return s;
}

void FormBehaviour::ApplySettings(const WindowSettings& s) {
    view_.SetPosition({s.Left, s.Top});
    view_.SetText(Field::DrawingFolder, s.DrawingFolder);
    view_.SetText(Field::BookName, s.BookName);
    view_.SetText(Field::BookPath, s.BookPath);
    view_.SetItemIndex(Group::FileNames, s.FileNames);
    view_.SetItemIndex(Group::MemoCells, s.MemoCells);
    view_.SetItemIndex(Group::Spreadsheet, s.Spreadsheet);
}

// --- UserInterface ---

void FormBehaviour::ShowMessage(std::string_view text) {
    Dialogs().Message(text);
}
void FormBehaviour::ShowError(std::string_view text) {
    Dialogs().Error(text);
}
bool FormBehaviour::Confirm(std::string_view text) {
    return Dialogs().Confirm(text);
}
void FormBehaviour::ShowReport(std::string_view summary, const std::vector<std::string>& details) {
    Dialogs().Report(summary, details);
}
bool FormBehaviour::ConfirmWithDetails(std::string_view summary,
                                       const std::vector<std::string>& details,
                                       std::string_view question) {
    return Dialogs().ConfirmWithDetails(summary, details, question);
}

void FormBehaviour::SetFocus(Control c) {
    // A disabled button takes no focus: during a run the move waits for the run's end.
    if (jobRunning_ && IsStarter(c))
        pendingFocus_ = c;
    else
        view_.FocusControl(c);
}

void FormBehaviour::SetEnabled(Control c, bool enabled) {
    // During a run every starter stays disabled until the run has ended, but the run's own
    // button, which stops it, until a stop is asked for.
    if (jobRunning_ && IsStarter(c) && (enabled || c == runButton_)) return;
    view_.EnableControl(c, enabled);
}

void FormBehaviour::SetProgress(std::string_view text) {
    view_.ShowProgress(text);
}

void FormBehaviour::ShowRunProgress(Job job, int n, int total, std::string_view name) {
    const std::string text =
        std::to_string(n) + " / " + std::to_string(total) + " " + std::string(name);
    if (job == Job::Import)
        view_.ShowProgress(text);
    else
        view_.ShowStatus(text);
}

void FormBehaviour::KeepAnswering() {
    const auto now = std::chrono::steady_clock::now();
    if (AnswerInterval.count() > 0 && now - lastAnswer_ < AnswerInterval) return;
    lastAnswer_ = now;
    view_.ProcessEvents();
}

// --- Events ---

void FormBehaviour::ChooseDrawingsClick() {
    DrawingDialog.InitialFolder = DrawingFolder();
    DrawingDialog.FileName.clear();
    const auto chosen = Dialogs().OpenFiles(DrawingDialog);
    if (chosen.empty()) return;
    listedFolder_ = FolderOf(chosen.front());
    view_.SetText(Field::DrawingFolder, listedFolder_);
    std::vector<std::string> names;
    for (const auto& path : chosen)
        if (IsDrawingName(path)) names.push_back(NameOf(path));
    SortDrawingNames(names);
    view_.SetListItems(names);
}

void FormBehaviour::ChooseFolderClick() {
    const std::string chosen = Dialogs().ChooseFolder(DrawingFolder());
    if (!chosen.empty()) TakeDrawings({chosen});
}

bool FormBehaviour::TakeDrawings(const std::vector<std::string>& paths, bool quiet) {
    if (paths.empty()) return false;
    // One folder: the list holds the drawings below it. Else the folder of the first: what was
    // dropped from one file manager window lies in one folder.
    const std::string base = WithSeparator(paths.size() == 1 && platform::IsFolder(paths.front())
                                               ? paths.front()
                                               : FolderOf(paths.front()));
    DrawingWalk walk;
    for (const auto& path : paths) {
        const std::string name = RelativeName(path, base);
        if (platform::IsFolder(path)) {
            FindDrawings(path, true, walk, base);
        } else if (IsDrawingName(path) && !name.empty() && platform::IsFile(path)) {
            walk.drawings.push_back({path, name});
        } else {
            if (!quiet)
                ShowMessage("Jw_cad図面ファイル（*.jww）かフォルダを指定して下さい。\n" + path);
            return false;
        }
    }
    if (!walk.unlistable.empty() && !quiet) {
        std::vector<std::string> details;
        for (const auto& f : walk.unlistable)
            details.push_back(f.path + "：" + SystemReason(f.code));
        ShowReport("読み取れなかったフォルダがあります（その中の図面ファイルは一覧にありません）。",
                   details);
    }
    if (walk.drawings.empty()) {
        if (!quiet) ShowMessage("Jw_cad図面ファイルが見つかりません。\n" + base);
        return false;
    }
    SortFoundDrawings(walk.drawings);
    std::vector<std::string> names;
    for (const auto& d : walk.drawings)
        names.push_back(d.name);
    listedFolder_ = base;
    view_.SetText(Field::DrawingFolder, base);
    view_.SetListItems(names);
    return true;
}

bool FormBehaviour::TakeTypedFolder() {
    const std::string typed = DrawingFolder();
    const std::string path = CleanPath(typed);
    if (path.empty()) return true; // the checks of the run say what is missing
    const bool drawing = platform::IsFile(path) && IsDrawingName(path); // one, pasted
    if (!drawing && !platform::IsFolder(path)) {
        ShowMessage("フォルダが見つかりません。\n" + path);
        view_.FocusControl(Control::DrawingFolder);
        return false;
    }
    const std::string folder = drawing ? path : WithSeparator(path);
    if (folder == listedFolder_ && !DrawingNames().empty()) {
        if (folder != typed) view_.SetText(Field::DrawingFolder, folder);
        return true;
    }
    if (TakeDrawings({folder})) return true;
    view_.FocusControl(Control::DrawingFolder);
    return false;
}

void FormBehaviour::FilesDropped(DropTarget target, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    if (jobRunning_) {
        ShowMessage("実行中はファイルを受け付けられません。");
        return;
    }
    switch (target) {
    case DropTarget::DrawingList:
        TakeDrawings(paths);
        return;
    case DropTarget::WorkbookField: {
        if (paths.size() == 1 && IsBookName(paths.front()) && platform::IsFile(paths.front())) {
            view_.SetText(Field::BookPath, paths.front());
            return;
        }
        ShowMessage("ブック（*.xls、*.xlsx、*.ods、*.csv など）を1つだけ指定して下さい。");
        return;
    }
    case DropTarget::Elsewhere:
        break;
    }
    ShowMessage("図面ファイルやフォルダは上の欄に、エクセルファイルは下の欄にドロップして下さい。");
}

void FormBehaviour::ChooseWorkbookClick() {
    // Where the last export saved its workbook, else where the chosen one is, else in the
    // drawings' folder (where the export saves).
    const std::string current = !savedBook_.empty() ? savedBook_ : CleanPath(BookPath());
    WorkbookDialog.InitialFolder = current.empty() ? DrawingFolder() : FolderOf(current);
    WorkbookDialog.FileName = NameOf(current);
    const auto chosen = Dialogs().OpenFiles(WorkbookDialog);
    if (chosen.empty()) return;
    if (IsBookName(chosen.front())) {
        view_.SetText(Field::BookPath, chosen.front());
        savedBook_.clear();
    }
}

void FormBehaviour::ExportSaved(const std::string& bookPath) {
    savedBook_ = bookPath;
}

void FormBehaviour::RequestStop() {
    if (!jobRunning_ || stopRequested_) return;
    stopRequested_ = true;
    view_.EnableControl(runButton_, false); // the stop is taken; the run ends at the next row
}

void FormBehaviour::EscapePressed() {
    RequestStop();
}

bool FormBehaviour::CanClose() {
    if (!jobRunning_) return true;
    closeAfterRun_ = true;
    RequestStop();
    return false;
}

void FormBehaviour::RunJob(const std::function<void()>& job, Control button) {
    if (!job || jobRunning_) return;
    jobRunning_ = true;
    stopRequested_ = false;
    runButton_ = button;
    pendingFocus_.reset();
    lastAnswer_ = std::chrono::steady_clock::now();
    for (const auto& row : form_layout::kControls)
        if (row.control && IsStarter(*row.control) && *row.control != button)
            view_.EnableControl(*row.control, false);
    view_.SetCaption(button, form_text::kStop);
    // An error no job step handles ends the run; it is shown instead of ending the program, and
    // the buttons are given back so the run can be tried again.
    try {
        job();
    } catch (const std::exception& e) {
        Dialogs().Error(WindowErrorText(e));
    } catch (...) {
        Dialogs().Error("予期しないエラーが発生しました。");
    }
    jobRunning_ = false;
    stopRequested_ = false;
    view_.SetCaption(button, form_text::kRun);
    view_.ShowStatus("");
    for (const auto& row : form_layout::kControls)
        if (row.control && IsStarter(*row.control)) view_.EnableControl(*row.control, true);
    if (pendingFocus_) view_.FocusControl(*pendingFocus_);
    pendingFocus_.reset();
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        view_.CloseWindow();
    }
}

void FormBehaviour::Clicked(Control c) {
    switch (c) {
    case Control::ChooseDrawings:
        return ChooseDrawingsClick();
    case Control::ExportRun:
        return ExportClick();
    case Control::ChooseWorkbook:
        return ChooseWorkbookClick();
    case Control::ImportRun:
        return ImportClick();
    case Control::Close:
        return CloseClick();
    case Control::ChooseFolder:
        return ChooseFolderClick();
    case Control::BookName:
    case Control::DrawingFolder:
    case Control::BookPath:
        return;
    }
}

// During a run its button reads 中止: a click stops the run, a click on the other one does
// nothing (it is disabled, but a click may be queued from before).
void FormBehaviour::ExportClick() {
    if (jobRunning_) {
        if (runButton_ == Control::ExportRun) RequestStop();
        return;
    }
    if (!TakeTypedFolder()) return;
    RunJob(ExportJob, Control::ExportRun);
}
void FormBehaviour::ImportClick() {
    if (jobRunning_) {
        if (runButton_ == Control::ImportRun) RequestStop();
        return;
    }
    // The workbook's path as typed or pasted; the import tells a workbook that is not there.
    const std::string typed = BookPath();
    if (const std::string path = CleanPath(typed); path != typed)
        view_.SetText(Field::BookPath, path);
    RunJob(ImportJob, Control::ImportRun);
}
void FormBehaviour::CloseClick() {
    view_.CloseWindow();
}

void FormBehaviour::FormShow() {
    if (shown_) return;
    shown_ = true;
    folders_ = ChooseFolders ? ChooseFolders(programPath_) : ChooseWindowFolders(programPath_);
    if (!folders_.besideProgram) {
        MakeFolders(FolderOf(folders_.settingsFile));
        MakeFolders(FolderOf(folders_.tempFolder.substr(0, folders_.tempFolder.size() - 1)));
    }
    InitProgramValues(programPath_, folders_.tempFolder);
    WindowSettings s = CurrentSettings();
    LoadSettings(SettingsFile(), s);
    ApplySettings(s);
    // The list is not remembered: the drawings of the folder that was, where it still holds any.
    if (!s.DrawingFolder.empty() && platform::IsFolder(s.DrawingFolder))
        TakeDrawings({s.DrawingFolder}, true);
}

void FormBehaviour::FormClose() {
    if (!shown_ || closed_) return;
    closed_ = true;
    if (ReleaseAutomation) ReleaseAutomation();
    SaveSettings(SettingsFile(), CurrentSettings());
    ReleaseProgramValues();
}

} // namespace qs::app
