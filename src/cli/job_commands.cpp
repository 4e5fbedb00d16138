#include "app/jobs/drawing_tree.h"
#include "app/jobs/error_text.h"
#include "app/jobs/jobs.h"
#include "app/jobs/workbook_access.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "jww/document.h"
#include "jww/images.h"
#include "platform/platform.h"
#include "text/codepage.h"
#include "workbook/automation/automation.h"

#include <algorithm>
#include <cerrno>
#include <iostream>

namespace qs::cli {

namespace {

using app::Say;

// Each line of text on stderr after the program's name.
void PrintLines(std::string_view text) {
    cli::PrintLines(std::cerr, text);
}

// The jobs' user interface on a terminal: messages go to stderr, the overwrite question is
// answered by --force, progress is one line per row; a run that did everything says so by its
// summary line on stdout alone.
class TerminalUi : public app::UserInterface {
public:
    explicit TerminalUi(bool force) : force_(force) {}
    void ShowMessage(std::string_view text) override { PrintLines(text); }
    void ShowError(std::string_view text) override {
        PrintLines(text);
        failed_ = true;
    }
    bool Confirm(std::string_view) override {
        if (!force_) {
            PrintLines(
                Say("エクセルファイルが既に存在します。上書きするには --force を付けて下さい。",
                    "the workbook exists already; use --force to overwrite it"));
            failed_ = true;
        }
        return force_;
    }
    void ShowDone(std::string_view) override {}
    // The end report: every entry on a line of its own, then the summary.
    void ShowReport(std::string_view summary, const std::vector<std::string>& details) override {
        for (const auto& line : details)
            PrintLines(line);
        PrintLines(summary);
    }
    void SetProgress(std::string_view text) override {
        if (!text.empty()) std::cerr << text << '\n';
    }
    // Ctrl-C and the system's requests to end stop the run where the window's stop does.
    bool StopRequested() override { return platform::InterruptRequested(); }
    // Nothing is asked: the command that puts the content back is told.
    bool ConfirmPutBack(std::string_view, const std::string& drawing,
                        const std::string& copy) override {
        TellKeptCopy(drawing, copy);
        return false;
    }
    bool failed() const { return failed_; }

private:
    bool force_;
    bool failed_ = false;
};

// An error that ended a job, in the words the window shows, each line on a line of its own.
void ReportError(const std::string& book, const workbook::AutomationError& e) {
    std::cerr << "quillstone-cli: " << book << ":\n";
    PrintLines(app::WindowErrorText(e));
}

// Nothing at all at path: neither its status nor an open finds it. A device name such as
// "NUL.jww" on Windows has no status but is there; the export tells it is no drawing.
bool Missing(const std::string& path) {
    if (platform::Exists(path)) return false;
    platform::Handle file = platform::kNoHandle;
    const int e = platform::OpenForReading(path, file);
    if (e == 0) platform::Close(file);
    return e == ENOENT || e == ENOTDIR;
}

// The current folder is asked for once, not once per drawing.
std::string Absolute(const std::string& path) {
    return platform::AbsolutePath(path);
}

} // namespace

int RunExportCommand(const ExportOptions& options) {
    // A workbook name or a count of drawings the workbook cannot take is a usage error, told
    // before any drawing is read.
    if (const app::ExportBookProblem problem =
            app::CheckExportBook(options.book, options.drawings.size());
        problem != app::ExportBookProblem::None) {
        PrintLines(
            app::ExportBookProblemText(problem, options.book, options.drawings.size(), true));
        return 2;
    }
    PrivateTempFolder temp;
    TerminalUi ui(options.force);
    app::WorkbookAccess workbook(ui);
    jww::TJwwData doc;
    app::JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
    app::ExportRequest request;
    // With folders, column A holds names relative to the first folder (full paths for drawings
    // outside it), and the rows stand in the order of those names: folder by folder. A path that
    // is not there (a mistyped folder) is told and gives no row.
    std::vector<std::string> folders;
    bool missing = false;
    for (const auto& d : options.drawings) {
        const std::string path = Absolute(d);
        if (platform::IsFolder(path)) {
            folders.push_back(path);
        } else if (Missing(path)) {
            PrintLines(d +
                       Say("：ファイルもフォルダも見つかりません。", ": no such file or folder"));
            missing = true;
        } else {
            request.drawings.push_back(path);
        }
    }
    app::SortDrawingPaths(request.drawings);
    bool unlistable = false;
    if (!folders.empty()) {
        app::DrawingWalk walk;
        for (const auto& folder : folders)
            app::FindDrawings(folder, options.recursive, walk, folders.front());
        for (const auto& f : walk.unlistable) {
            PrintLines(f.path +
                       Say("：フォルダを読み取れません。", ": the folder cannot be read: ") +
                       app::SystemReason(f.code));
            unlistable = true;
        }
        for (const auto& path : request.drawings) {
            const std::string name = app::RelativeName(path, folders.front());
            walk.drawings.push_back({path, name.empty() ? path : name});
        }
        app::SortFoundDrawings(walk.drawings);
        request.drawings.clear();
        for (auto& found : walk.drawings) {
            request.drawings.push_back(found.path);
            request.names.push_back(
                app::RelativeName(found.path, folders.front()).empty() ? found.path : found.name);
        }
        if (request.drawings.empty()) {
            PrintLines(Say("指定したフォルダに図面ファイル（.jww）がありません。",
                           "no drawing (.jww) in the folders given"));
            return 1;
        }
    }
    // Nothing to write: no workbook.
    if (request.drawings.empty()) return 1;
    request.bookPath = Absolute(options.book);
    request.fileNameMode =
        options.fullPath ? app::FileNameMode::FullPath : app::FileNameMode::NameOnly;
    request.memoMode = options.twoCells ? app::MemoMode::TwoCells : app::MemoMode::OneCell;
    try {
        // Drawings that could not be read or whose memo was cut are listed by the job's report.
        const app::ExportSummary summary = app::RunExport(request, context);
        if (!summary.done) return 1;
        // The summary line: fields keep their places, new ones go at the end.
        std::cout << "written " << request.drawings.size() - summary.unreadable.size()
                  << ", failed " << summary.unreadable.size() << '\n';
        return summary.unreadable.empty() && summary.cut.empty() && !unlistable && !missing ? 0 : 1;
    } catch (const workbook::AutomationError& e) {
        // The job has released the application on its way out, the unfinished workbook
        // discarded.
        ReportError(options.book, e);
        return 1;
    }
}

int RunImportCommand(const ImportOptions& options) {
    PrivateTempFolder temp;
    TerminalUi ui(false);
    app::WorkbookAccess workbook(ui);
    jww::TJwwData doc;
    app::JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
    app::ImportRequest request;
    request.bookPath = Absolute(options.book);
    request.memoMode = options.twoCells ? app::MemoMode::TwoCells : app::MemoMode::OneCell;
    if (options.dryRun) {
        // A drawing that would be left alone gets a fourth field "unchanged"; a row whose text
        // does not fit into the lines a fifth field "cut" (the fourth then empty where the
        // drawing would be written), so that every field keeps its place.
        request.dryRun = [](int row, const std::string& drawing, const std::string& upper,
                            const std::string& lower, bool unchanged, bool cut) {
            std::cout << row << ':' << drawing << '\t' << Cp932ToUtf8(upper) << '\t'
                      << Cp932ToUtf8(lower);
            if (unchanged || cut) std::cout << '\t' << (unchanged ? "unchanged" : "");
            std::cout << (cut ? "\tcut\n" : "\n");
        };
    }
    try {
        // A workbook that is not there is told by the job. Every row not written, and an early end,
        // are listed on stderr by the job's report.
        const app::ImportSummary summary = app::RunImport(request, context);
        if (!summary.opened) return 1;
        if (summary.declined) {
            PrintLines(Say("何も書き込んでいません。C列を下段として書き込むには --two-cells "
                           "を付けて下さい（C列が空なら１セルのまま書き込めます）。",
                           "nothing was written; give --two-cells to write column C as the lower "
                           "line (with column C empty, one cell writes as it is)"));
            return 1;
        }
        std::cout << (options.dryRun ? "would write " : "written ") << summary.written
                  << ", skipped "
                  << summary.notFound.size() + summary.unread.size() + summary.merged.size() +
                         summary.duplicates.size()
                  << ", failed " << summary.failed.size() << ", unchanged " << summary.unchanged
                  << '\n';
        return summary.Incomplete() ? 1 : 0;
    } catch (const workbook::AutomationError& e) {
        ReportError(options.book, e);
        return 1;
    }
}

} // namespace qs::cli
