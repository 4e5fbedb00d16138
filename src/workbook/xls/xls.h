// The binary workbook format (".xls", BIFF8 records in a compound-file container).
#pragma once

#include <string>

#include "workbook/book.h"

namespace qs::workbook {

// Writes every sheet: cells as shared strings, numbers and truth values; column number formats and
// widths. BookFileError when the file cannot be written or the book does not fit the format.
void WriteXls(const Book& book, const std::string& path);

// Reads the first sheet's cells as text, numbers and truth values. BookFileError when the file is
// missing, damaged or not a workbook; of the kind PasswordProtected for a book encrypted with a
// password (a binary book, or an .xlsx, which is kept in a compound file once encrypted).
Book ReadXls(const std::string& path);

// Whether the book is encrypted with a password, or holds Excel 4.0 macro sheets: the container
// and the records of the book's globals only, not its cells. BookFileError as ReadXls.
BookTraits LookAtXls(const std::string& path);

} // namespace qs::workbook
