#include "app/jobs.h"
#include "app/workbook_access.h"
#include "cli/commands.h"
#include "jww/document.h"
#include "jww/images.h"
#include "platform/platform.h"
#include "text/codepage.h"
#include "workbook/automation.h"

#include <iostream>

namespace qs::cli {

namespace {

// The jobs' user interface on a terminal: messages go to stderr, the overwrite question is
// answered by --force, progress is one line per row.
class TerminalUi : public app::UserInterface {
public:
    explicit TerminalUi(bool force) : force_(force) {}
    void ShowMessage(std::string_view text) override {
        std::cerr << "quillstone-cli: " << text << '\n';
    }
    void ShowError(std::string_view text) override {
        std::cerr << "quillstone-cli: " << text << '\n';
        failed_ = true;
    }
    bool Confirm(std::string_view) override {
        if (!force_) {
            std::cerr
                << "quillstone-cli: the workbook exists already; use --force to overwrite it\n";
            failed_ = true;
        }
        return force_;
    }
    void SetProgress(std::string_view text) override {
        if (!text.empty()) std::cerr << text << '\n';
    }
    bool failed() const { return failed_; }

private:
    bool force_;
    bool failed_ = false;
};

std::string Absolute(const std::string& path) {
    return platform::AbsolutePath(path);
}

} // namespace

int RunExportCommand(const ExportOptions& options) {
    PrivateTempFolder temp;
    TerminalUi ui(options.force);
    app::WorkbookAccess workbook(ui);
    jww::TJwwData doc;
    app::JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
    app::ExportRequest request;
    for (const auto& d : options.drawings)
        request.drawings.push_back(Absolute(d));
    app::SortDrawingPaths(request.drawings);
    request.bookPath = Absolute(options.book);
    request.fileNameMode =
        options.fullPath ? app::FileNameMode::FullPath : app::FileNameMode::NameOnly;
    request.memoMode = options.twoCells ? app::MemoMode::TwoCells : app::MemoMode::OneCell;
    try {
        const app::ExportSummary summary = app::RunExport(request, context);
        for (const auto& d : summary.unreadable)
            std::cerr << "quillstone-cli: " << d << ": memo could not be read\n";
        if (!summary.done) return 1;
        return summary.unreadable.empty() ? 0 : 1;
    } catch (const workbook::AutomationError& e) {
        workbook.CloseAfterExport();
        std::cerr << "quillstone-cli: " << options.book << ": " << e.what() << '\n';
        return 1;
    }
}

int RunImportCommand(const ImportOptions& options) {
    PrivateTempFolder temp;
    TerminalUi ui(false);
    app::WorkbookAccess workbook(ui);
    jww::TJwwData doc;
    app::JobContext context{ui, workbook, doc, [&] {
                                doc.Clear();
                                jww::DeleteCompressedImages();
                                jww::DeleteExpandedImages();
                                jww::ClearBindImages();
                            }};
    app::ImportRequest request;
    request.bookPath = Absolute(options.book);
    request.memoMode = options.twoCells ? app::MemoMode::TwoCells : app::MemoMode::OneCell;
    if (options.dryRun) {
        request.dryRun = [](int row, const std::string& drawing, const std::string& upper,
                            const std::string& lower) {
            std::cout << row << ':' << drawing << '\t' << Cp932ToUtf8(upper) << '\t'
                      << Cp932ToUtf8(lower) << '\n';
        };
    }
    try {
        if (!platform::IsFile(request.bookPath)) {
            std::cerr << "quillstone-cli: " << options.book << ": no such workbook\n";
            return 1;
        }
        const app::ImportSummary summary = app::RunImport(request, context);
        if (!summary.opened) return 1;
        for (const auto& name : summary.notFound)
            std::cerr << "quillstone-cli: " << name << ": no such drawing (skipped)\n";
        for (const auto& d : summary.failed)
            std::cerr << "quillstone-cli: " << d << ": could not be written\n";
        std::cout << (options.dryRun ? "would write " : "written ") << summary.written
                  << ", skipped " << summary.notFound.size() << ", failed " << summary.failed.size()
                  << '\n';
        return summary.failed.empty() ? 0 : 1;
    } catch (const workbook::AutomationError& e) {
        workbook.CloseAfterImport();
        std::cerr << "quillstone-cli: " << options.book << ": " << e.what() << '\n';
        return 1;
    }
}

} // namespace qs::cli
