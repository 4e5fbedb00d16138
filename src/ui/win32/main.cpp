// Program entry on Windows: the window and its message loop.
#include "app/form_jobs.h"
#include "app/workbook_access.h"
#include "ui/win32/form1.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    qs::app::TForm1 form;
    qs::app::WorkbookAccess workbook(form);
    qs::app::ConnectJobs(form, workbook);
    return form.Run(show);
}
