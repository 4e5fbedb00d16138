// The XML spreadsheet of Excel 2002 and 2003 (one XML file, saved as ".xml" or ".xls").
#pragma once

#include <string>

#include "workbook/book.h"

namespace qs::workbook {

// Reads the first worksheet (hidden or not): texts (formatting runs joined), numbers in the
// number format of their style, dates, truth values, errors and the stored results of formulas;
// comments and phonetic readings are left out, the cells a merged cell covers are empty.
// BookFileError when the file is missing, not well-formed, or beyond the reader's limits.
Book ReadXmlSpreadsheet(const std::string& path);

} // namespace qs::workbook
