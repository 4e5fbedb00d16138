// The workbook operations of the export and the import, driven through the automation layer by
// member name: create or open a workbook in a new instance of "Excel.Application", format, write
// and read cells, save, and the two closing sequences. Texts are UTF-8.
//
// Only CreateWorkbook, OpenWorkbook, SaveAsAndClose and the closing sequences catch automation
// errors; the cell, column, row-count and save operations let qs::workbook::AutomationError
// reach the caller.
//
// The application may run in a process of its own, where every call is a round trip: cells are
// read and written in blocks, so that the calls of a run do not grow with its rows. It may also
// ask the user questions, which block a run until answered: the run turns its alerts off, opens
// books with the arguments that answer the questions, and every end of a run marks the books
// saved before the application is asked to quit.
#pragma once

#include <string>
#include <vector>

#include "app/jobs/error_text.h"
#include "app/jobs/ui.h"
#include "workbook/automation/automation.h"
#include "workbook/number_format.h"

namespace qs::app {

// Name of the sheet of a new workbook.
inline constexpr const char* kExportSheetName = "JWW図面メモ";

// The texts of the export's rows, written to the sheet in one block: row after row, columns 1 to
// the widest column set.
class RowBlock {
public:
    // Rows and columns count from 1.
    void Set(int row, int column, std::string text);
    int Rows() const { return static_cast<int>(rows_.size()); }
    int Columns() const { return columns_; }
    const std::string& Text(int row, int column) const; // empty where nothing was set

private:
    std::vector<std::vector<std::string>> rows_;
    int columns_ = 0;
};

class WorkbookAccess {
public:
    explicit WorkbookAccess(UserInterface& ui) : ui_(ui) {}
    ~WorkbookAccess(); // ReleaseAll
    WorkbookAccess(const WorkbookAccess&) = delete;
    WorkbookAccess& operator=(const WorkbookAccess&) = delete;

    // Starts the application with a new workbook whose first sheet is named and active. On
    // failure shows the error box, leaves the references as the failure table says and answers
    // false.
    bool CreateWorkbook();

    // Starts the application with the workbook at path open. False without a message when no
    // file of that path exists; false with an error box on the other failures.
    bool OpenWorkbook(const std::string& path);

    // Column and cell operations on the sheet; rows and columns count from 1.
    void SetColumnText(int column);
    void WriteCell(int row, int column, const std::string& text);
    // Writes the rows from row 1 on, as one block.
    void WriteRows(const RowBlock& rows);
    // The text a cell shows: its value ("Value2", every number exactly, dates as serial numbers)
    // in its number format ("NumberFormat"), through the one rule of cell_text.h, whichever
    // application answers. Columns 1 to 3 of the used rows are read in blocks of rows, each once:
    // the values, the format the block's cells share and whether any is merged; where the formats
    // differ or cells are merged, the block's XML spreadsheet form ("Value" with 11) says each
    // cell's format and the merged cells. Rows past the used ones are empty without a call. A cell
    // holding a formula whose result the file does not hold (as the embedded application answers
    // it) raises AutomationError of the kind FormulaResultNotStored; a cell of column 2 or 3 inside
    // a merged cell that starts in a row above (the person sees the text of that row) of the kind
    // CoveredByMergedCell; the other cells of its block read as usual.
    std::string ReadCell(int row, int column);
    // The sheet's row count, asked once per workbook.
    int RowCount();
    void FitColumn(int column);

    // Saves the workbook under path: "SaveAs" with the path and the file format its extension
    // names (.xls the binary workbook, .xlsx the XML one); another name is passed alone, as
    // "Filename", and the application chooses.
    void SaveAs(const std::string& path);

    // Saves the workbook as a new file beside path (a temporary name in the same folder with the
    // same extension), closes it as after an export, and only then puts the new file in place of
    // path in one step: an existing workbook is replaced whole or left as it was. A failed save
    // removes the temporary file; when the path is one the installed application refuses (too
    // long, brackets in the name) it shows the error box with that reason and answers false,
    // else it lets the automation error reach the caller. A failed replacement removes the file,
    // shows the error box and answers false.
    bool SaveAsAndClose(const std::string& path);

    // Closes the workbook and quits the application, as ReleaseAll.
    void CloseAfterExport();
    void CloseAfterImport();

    // The end of every run, and the shut-down: a workbook still held is marked saved and closed
    // without saving, the application asked to quit, silently, whatever fails; then the
    // references are dropped. With nothing held it calls nothing. An application that holds
    // books of someone else's (a person working in its window) is not quit: it is left running
    // with its alerts on again, and the user told so.
    void ReleaseAll();

    // Held for the length of a run: however the run ends (finished, failed, an exception), the
    // application it started is released.
    class RunGuard {
    public:
        explicit RunGuard(WorkbookAccess& access) : access_(access) {}
        ~RunGuard();
        RunGuard(const RunGuard&) = delete;
        RunGuard& operator=(const RunGuard&) = delete;

    private:
        WorkbookAccess& access_;
    };

    const workbook::Variant& ExcelApp() const { return excel_app_; }
    const workbook::Variant& ExcelBook() const { return excel_book_; }
    const workbook::Variant& ExcelSheet() const { return excel_sheet_; }

    // The rows of one block read: enough to keep the calls of a run few (a book of 30,000 rows
    // is read in under a hundred calls), few enough that a block of texts of a cell's full
    // length, as a hostile book holds, stays within what a run may take (each copy of a block
    // at most 1,024 rows of three cells of 32,767 characters).
    static constexpr int kBlockRows = 1024;

private:
    void Start(const char* class_name); // a new instance, told not to ask nor run macros
    bool StartForRun(const char* class_name);
    void QuitUnlessInUse(bool ours_open);
    void ShowWindow();
    void ReadBlock(int row);
    void ReadFormatsAndMerges(const workbook::Variant& range, int first, int rows, bool merges,
                              std::vector<std::string>& codes);
    bool Date1904();

    UserInterface& ui_;
    workbook::Variant excel_app_;
    workbook::Variant excel_book_;
    workbook::Variant excel_sheet_;
    bool macros_off_ = false; // the application took the settings that keep macros from running
    bool shown_ = false;      // the application was made visible: a person may work in it

    // The sheet's row count and last used row (0: not asked yet), and the texts of the block of
    // rows read last, from block_first_.
    int row_count_ = 0;
    int last_used_row_ = 0;
    int block_first_ = 0;
    std::vector<std::string> block_;
    // By block_'s index: a formula without a stored result; a cell covered by a merged cell that
    // starts in a row above.
    std::vector<bool> block_unread_, block_covered_;
    // The book's date system (-1: not asked yet) and its number formats, each parsed once.
    int date1904_ = -1;
    workbook::FormatCache formats_;
};

} // namespace qs::app
