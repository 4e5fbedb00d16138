// Program entry on Windows: the window and its message loop.
#include "app/jobs/workbook_access.h"
#include "app/window/form_jobs.h"
#include "ui/win32/form1.h"
#include "workbook/automation/spreadsheet_choice.h"
#include "workbook/embedded/excel_app.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    // The installed spreadsheet application where the system has one registered, else the
    // embedded one, until the window's own choice is made for a run. The window's thread is the
    // apartment every automation call is made in; the choice outlives every workbook reference.
    qs::workbook::SpreadsheetChoice spreadsheet(qs::workbook::SpreadsheetMode::Auto,
                                                qs::workbook::NewExcelApplication);
    qs::app::TForm1 form;
    qs::app::WorkbookAccess workbook(form);
    qs::app::ConnectJobs(form, workbook, &spreadsheet);
    return form.Run(show);
}
