// Opening a workbook file of either format: the file's first bytes say which format it holds,
// and a file that holds no workbook this program reads is told apart by what it does hold.
#pragma once

#include <string>

#include "workbook/book.h"
#include "workbook/error.h"

namespace qs::workbook {

struct OpenedBook {
    Book book;
    FileFormat format = FileFormat::Xlsx;
};

// Reads the workbook at path. The error's kind tells a missing or unreadable file, a damaged
// workbook, and files of other kinds (an older binary workbook, a web page, the XML spreadsheet
// of Excel 2003, plain text) from one another.
Expected<OpenedBook> OpenBookFile(const std::string& path);

// The format a workbook file holds (by its first bytes, whatever its name says) and what an
// application would act on as it opens it, from a quick look that reads no cells. The errors
// are OpenBookFile's: a file that is no workbook of either format, or one that cannot be read
// that far, is told the same way.
struct BookLook {
    FileFormat format = FileFormat::Xlsx;
    BookTraits traits;
};
Expected<BookLook> LookAtBookFile(const std::string& path);

} // namespace qs::workbook
