// Connects the window's run buttons to the export and import jobs.
#pragma once

namespace qs::workbook {
class SpreadsheetChoice;
}

namespace qs::app {

class FormBehaviour;
class WorkbookAccess;

// The export's run button runs the export and the import's the import on the window's fields,
// through workbook; the window's shut-down releases what workbook still holds. Each run first
// makes the window's choice of spreadsheet application in spreadsheet (when given). workbook and
// spreadsheet must outlive the window's use.
void ConnectJobs(FormBehaviour& form, WorkbookAccess& workbook,
                 workbook::SpreadsheetChoice* spreadsheet = nullptr);

} // namespace qs::app
