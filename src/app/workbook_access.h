// The workbook operations of the export and the import, driven through the automation layer by
// member name: create or open a workbook in a new instance of "Excel.Application", format, write
// and read cells, save, and the two closing sequences. Texts are UTF-8.
//
// Only CreateWorkbook, OpenWorkbook and the closing sequences catch automation errors; the cell,
// column, row-count and save operations let qs::workbook::AutomationError reach the caller.
#pragma once

#include <string>

#include "app/ui.h"
#include "workbook/automation.h"

namespace qs::app {

// Error box texts.
inline constexpr const char* kMsgCannotStart = "エクセルが開けませんでした。";
inline constexpr const char* kMsgCannotAddBook = "エクセルワークブックが追加出来ませんでした。";
inline constexpr const char* kMsgCannotAddSheet = "エクセルワークシートが追加出来ませんでした。";
inline constexpr const char* kMsgXlsxNeedsNewer =
    "このバージョンのエクセルでは XLSX形式は使用出来ません。";
inline constexpr const char* kMsgCannotOpenBook = "エクセルワークブックが開けませんでした。";
inline constexpr const char* kMsgNoSheet = "エクセルワークシートが存在しません。";
// A new workbook written completely could not take the old one's place; the old one is kept.
// Shown as this headline, the workbook's path and the reason.
inline constexpr const char* kMsgCannotSaveBook = "エクセルファイルを保存出来ませんでした。";
inline constexpr const char* kMsgOldBookKept =
    "元のファイルを置き換えられませんでした。元のファイルはそのまま残っています。";

// Name of the sheet of a new workbook.
inline constexpr const char* kExportSheetName = "JWW図面メモ";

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
    std::string ReadCell(int row, int column);
    int RowCount();
    void FitColumn(int column);

    // Saves the workbook under path: "SaveAs" with the path and the file format its extension
    // names (.xls the binary workbook, .xlsx the XML one); another name is passed alone, as
    // "Filename", and the application chooses.
    void SaveAs(const std::string& path);

    // Saves the workbook as a new file beside path (a temporary name in the same folder with the
    // same extension), closes it as after an export, and only then puts the new file in place of
    // path in one step: an existing workbook is replaced whole or left as it was. A failed save
    // removes the temporary file and lets the automation error reach the caller; a failed
    // replacement removes it, shows the error box and answers false.
    bool SaveAsAndClose(const std::string& path);

    // Closes the workbook and quits the application; never reports anything. A failure leaves
    // the references not yet emptied as they are.
    void CloseAfterExport();
    // The same, discarding the workbook's changes first.
    void CloseAfterImport();

    // Shut-down: an application still held (a run's closing failed or never came) has its
    // workbook marked saved and is asked to quit, silently; then the three references are dropped.
    // After a finished run it calls nothing.
    void ReleaseAll();

    const workbook::Variant& ExcelApp() const { return excel_app_; }
    const workbook::Variant& ExcelBook() const { return excel_book_; }
    const workbook::Variant& ExcelSheet() const { return excel_sheet_; }

private:
    void Close(bool discard);
    void QuitApp();

    UserInterface& ui_;
    workbook::Variant excel_app_;
    workbook::Variant excel_book_;
    workbook::Variant excel_sheet_;
};

} // namespace qs::app
