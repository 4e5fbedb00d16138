// The XML workbook format (".xlsx", a zip package of XML parts).
#pragma once

#include <string>

#include "workbook/book.h"

namespace qs::workbook {

// Writes every sheet with shared strings, column number formats and widths. BookFileError when the
// file cannot be written.
void WriteXlsx(const Book& book, const std::string& path);

// Reads the first sheet of the workbook (found through the workbook part and its relationships):
// shared strings, inline strings, rich-text runs, numbers and truth values. BookFileError when the
// file is missing, damaged, not a workbook, or announces sizes beyond the reader's limits.
Book ReadXlsx(const std::string& path);

} // namespace qs::workbook
