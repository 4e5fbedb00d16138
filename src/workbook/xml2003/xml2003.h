// The XML spreadsheet of Excel 2002 and 2003 (one XML file, saved as ".xml" or ".xls").
#pragma once

#include <string>
#include <string_view>

#include "workbook/book.h"

namespace qs::workbook {

// Reads the first worksheet (hidden or not): texts (formatting runs joined), numbers in the
// number format of their style (the words of the format, "Short Date" and the like, as the codes
// they stand for: number_format.h, NamedFormatCode), dates, truth values, errors and the stored
// results of formulas, and the merged cells; comments and phonetic readings are left out, the
// cells a merged cell covers are empty. BookFileError when the file is missing, not well-formed,
// or beyond the reader's limits.
Book ReadXmlSpreadsheetFile(const std::string& path);

// The same of an XML spreadsheet held as text, in UTF-8 whatever its declaration says: what the
// spreadsheet application answers for a range's "Value" in its XML spreadsheet form. Also
// NotWorkbook when it holds no worksheet.
Book ReadXmlSpreadsheet(std::string_view xml);

} // namespace qs::workbook
