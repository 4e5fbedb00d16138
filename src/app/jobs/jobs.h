// The two jobs of the tool, shared by the window and the command line: the memo export into a new
// workbook and the memo import from a workbook back into the drawings.
#pragma once

#include "app/jobs/drawing_names.h"
#include "app/jobs/ui.h"

#include <cstddef>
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
    // Column A's text of each drawing in the name-only mode (a name relative to a chosen folder,
    // "構造/S-01.jww"); empty: each drawing's file name.
    std::vector<std::string> names = {};
};

struct ExportSummary {
    bool done = false;                   // the workbook was written
    std::vector<std::string> unreadable; // drawings whose memo could not be read
    std::vector<std::string> cut;        // drawings whose memo was longer than a cell holds
    // Drawings whose names are not UTF-8: listed in the report, written as NameForCell spells them.
    std::vector<std::string> unreadableNames;
    // The user stopped the run after this many drawings (0: it was not stopped); the workbook
    // was then not written.
    int stoppedAfter = 0;
    bool stopped = false;
};

// What stands in the way of an export of `rows` drawings into the workbook at bookPath before
// anything is read: a name that is neither .xls nor .xlsx (letter case ignored), or more rows
// than a sheet of that format holds.
enum class ExportBookProblem { None, Extension, TooManyRows };
ExportBookProblem CheckExportBook(const std::string& bookPath, std::size_t rows);
// The message for a problem (Japanese); forCommandLine adds what to type instead.
std::string ExportBookProblemText(ExportBookProblem problem, const std::string& bookPath,
                                  std::size_t rows, bool forCommandLine);

// The window's checks before an export: a folder and drawings chosen, a workbook name typed. On
// a failure the user is told and the focus moved, and the answer is false.
bool ValidateExport(const std::string& folder, const std::vector<std::string>& names,
                    const std::string& bookName, UserInterface& ui);

// Runs the export: refuses a workbook that CheckExportBook finds fault with (with its message),
// asks before overwriting an existing workbook, writes one row per drawing and
// saves the workbook. done is false when it ended early (the question answered No, the workbook
// could not be created, the user stopped it); every such end has told the user why. After a run
// in which a memo could not be read, or had to be cut, one report lists those drawings. The run
// shows "n / N name" progress and can be stopped between drawings: the workbook is then closed
// unsaved (an existing one is kept as it was) and the user told so.
ExportSummary RunExport(const ExportRequest& request, JobContext& context);

struct ImportRequest {
    std::string bookPath; // full path of the workbook
    MemoMode memoMode = MemoMode::OneCell;
    // Reports, per row, the drawing it resolves to and the two memo lines (CP932) instead of
    // writing anything; unchanged when the drawing would be left alone (its row is what the
    // export writes for it, or gives the memo it holds); cut when text of the row did not fit
    // into the lines.
    std::function<void(int row, const std::string& drawing, const std::string& upper,
                       const std::string& lower, bool unchanged, bool cut)>
        dryRun;
};

// A row of the workbook whose drawing was not written, and why (Japanese, for the report).
struct ImportProblem {
    int row = 0;
    std::string name; // column A's text for a name not found, else the drawing's path ("" when
                      // column A is a formula without a stored result)
    std::string reason;
};

struct ImportSummary {
    bool opened = false;
    // The one-cell mode found text in column C and the user chose not to go on (or, on the
    // command line, could not be asked): nothing was written.
    bool declined = false;
    int written = 0;                   // drawings written (a dry run: that would be written)
    int unchanged = 0;                 // drawings whose row was not changed: untouched
    std::vector<std::string> notFound; // column A texts that name no drawing (or not one only)
    std::vector<std::string> failed;   // drawings that could not be loaded or saved
    // Rows whose drawing was left as it is because a cell the row needs holds a formula whose
    // result the workbook does not hold (only a spreadsheet application computes it): the
    // drawing's path, or "" when column A itself is such a formula (also in problems).
    std::vector<std::string> unread;
    // Rows whose drawing was left as it is because a memo cell lies inside a merged cell that
    // starts in a row above (the person saw that row's memo spanning the rows): the drawing's
    // path (also in problems).
    std::vector<std::string> merged;
    // Drawings whose memo is written (or already held) with "?" for characters Shift-JIS has
    // not (also in problems).
    std::vector<std::string> replaced;
    // Drawings whose memo is written (or already held) without text of the row that did not
    // fit into 32 bytes a line (also in problems).
    std::vector<std::string> cut;
    // Rows left alone because a later row names the same drawing, which gets that row's memo
    // (also in problems).
    std::vector<std::string> duplicates;
    std::vector<ImportProblem> problems; // every row of the lists above, in row order
    // The run ended on two rows naming no usable drawing, at stoppedAtRow (0: it did not), while
    // laterNamedRows rows after it still name something.
    int stoppedAtRow = 0;
    int laterNamedRows = 0;
    // The user stopped the run before this row (0: it was not stopped); every row before it
    // was done, the drawing of the last of them is in place.
    int interruptedAtRow = 0;
    // The spreadsheet application stopped answering (its process ended) while this row was read
    // (0: it did not); every row before it was done.
    int applicationGoneAtRow = 0;

    // Something the workbook asks for was not written.
    bool Incomplete() const {
        return !problems.empty() || laterNamedRows > 0 || interruptedAtRow > 0 ||
               applicationGoneAtRow > 0;
    }
};

// Runs the import, showing "n / N name" progress; it can be stopped between rows, after the
// drawing being written is in place. Every row is read and its drawing found first: where several
// rows name one drawing (one file, however its name is spelt) the last of them gives its memo and
// the others are listed; in the one-cell mode, rows with text in column C are listed and the user
// is asked whether to go on (No unless answered Yes). A row whose cells are what the export writes
// for its drawing's memo in this mode, or that gives the memo the drawing holds, leaves the
// drawing as it is (read as far as its memo only, never rewritten) and is counted as unchanged.
// Any other drawing is loaded whole (one that does not load is not written) and written back as
// the bytes it was read with, its memo alone replaced; one that another program saved meanwhile
// is left as it is and listed. When anything the workbook names was not written, one report at
// the end lists every such row with its reason, and where the run stopped early; a row whose memo
// got "?" for characters Shift-JIS has not, or lost text beyond 32 bytes a line, is listed too. A
// row whose name or memo cell holds a formula without a stored result leaves its drawing as it is
// and is listed; it does not end the run. A dry run writes nothing and reports the rows that name
// no drawing.
ImportSummary RunImport(const ImportRequest& request, JobContext& context);

// The memo stored for the texts of columns B and C (UTF-8): each line at most 32 bytes of CP932
// without splitting a two-byte character, joined by CR LF, without any other control byte. In
// the one-cell mode the first line break of column B (LF, CR or CR LF) ends the upper line.
// replaced (when given) is set when a character the code page has not became "?", cut (when
// given) when text was dropped for not fitting into a line.
std::string MemoFromCells(const std::string& cellB, const std::string& cellC, MemoMode mode,
                          bool* replaced = nullptr, bool* cut = nullptr);

// The texts of columns B and C (UTF-8) for a stored memo, without control bytes; the one-cell
// mode joins the two lines. A lead byte without its trail byte (at the end of a line, or before
// a CR) is a broken character and shows as "?".
void CellsFromMemo(const std::string& memo, MemoMode mode, std::string& cellB, std::string& cellC);

} // namespace qs::app
