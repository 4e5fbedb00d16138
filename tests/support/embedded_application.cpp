// Test programs that drive "Excel.Application" without choosing an application the way the
// program's start does get the embedded one for their whole run: this file is compiled into each
// of them (a registration in a library would not be linked in).
#include "workbook/automation/automation.h"
#include "workbook/embedded/excel_app.h"

namespace {
const qs::workbook::ScopedClassRegistration embedded_application("Excel.Application",
                                                                 qs::workbook::NewExcelApplication);
} // namespace
