// The embedded spreadsheet application, registered as "Excel.Application": application,
// workbooks, workbook, worksheets, worksheet, ranges (cell, column, rows) and window, answering
// the members the workbook operations use. Files are read and written by the format modules.
#pragma once

#include "workbook/automation/automation.h"

namespace qs::workbook {

// A new, running instance of the application with no workbook open.
ObjectPtr NewExcelApplication();

// The version text the application reports.
inline constexpr const char* kEmbeddedVersion = "16.0";

} // namespace qs::workbook
