// The two jobs of the tool, shared by the window and the command line: the memo export into a new
// workbook and the memo import from a workbook back into the drawings.
#pragma once

#include "app/ui.h"

#include <functional>
#include <string>
#include <vector>

namespace qs::jww {
class TJwwData;
}

namespace qs::app {

class WorkbookAccess;

enum class FileNameMode { NameOnly = 0, FullPath = 1 };
enum class MemoMode { OneCell = 0, TwoCells = 1 };

// What a job works with. cleanUpDocument clears the document and deletes the temporary image
// files of the last drawing read.
struct JobContext {
    UserInterface& ui;
    WorkbookAccess& workbook;
    jww::TJwwData& doc;
    std::function<void()> cleanUpDocument;
};

struct ExportRequest {
    std::vector<std::string> drawings; // paths of the drawings, in row order
    std::string bookPath;              // the workbook to write
    FileNameMode fileNameMode = FileNameMode::NameOnly;
    MemoMode memoMode = MemoMode::OneCell;
};

struct ExportSummary {
    bool done = false;                   // the workbook was written
    std::vector<std::string> unreadable; // drawings whose memo could not be read
};

// The order of the list of chosen drawings, which is the order of the rows: ascending by bytes
// with ASCII letters compared without regard to case; names equal that way keep byte order.
bool DrawingNameLess(const std::string& a, const std::string& b);
// Sorts drawing file names in that order.
void SortDrawingNames(std::vector<std::string>& names);
// Sorts paths the same way by their file names (then by the whole path).
void SortDrawingPaths(std::vector<std::string>& paths);
// True for a name whose extension, upper-cased, is ".JWW".
bool IsDrawingName(const std::string& name);

// The window's checks before an export: a folder and drawings chosen, a workbook name typed. On
// a failure the user is told and the focus moved, and the answer is false.
bool ValidateExport(const std::string& folder, const std::vector<std::string>& names,
                    const std::string& bookName, UserInterface& ui);

// Runs the export: asks before overwriting an existing workbook, writes one row per drawing and
// saves the workbook. done is false when it ended early (the question answered No, the workbook
// could not be created); every such end has told the user why.
ExportSummary RunExport(const ExportRequest& request, JobContext& context);

struct ImportRequest {
    std::string bookPath; // full path of the workbook
    MemoMode memoMode = MemoMode::OneCell;
    // Reports, per row, the drawing it resolves to and the two memo lines (CP932) instead of
    // writing anything.
    std::function<void(int row, const std::string& drawing, const std::string& upper,
                       const std::string& lower)>
        dryRun;
};

struct ImportSummary {
    bool opened = false;
    int written = 0;
    std::vector<std::string> notFound; // column A texts that name no drawing
    std::vector<std::string> failed;   // drawings that could not be loaded or saved
};

// Runs the import. When any drawing could not be written, the user is told once at the end.
ImportSummary RunImport(const ImportRequest& request, JobContext& context);

// The memo stored for the texts of columns B and C (UTF-8): each line at most 32 bytes of CP932
// without splitting a two-byte character, joined by CR LF.
std::string MemoFromCells(const std::string& cellB, const std::string& cellC, MemoMode mode);

// The texts of columns B and C (UTF-8) for a stored memo.
void CellsFromMemo(const std::string& memo, MemoMode mode, std::string& cellB, std::string& cellC);

} // namespace qs::app
