// Opening a workbook file: the file's first bytes say which format it holds, and a file that
// holds no workbook this program reads is told apart by what it does hold.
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
// workbook, and files of other kinds (a binary workbook before Excel 5, a web page without a
// table, text in an encoding not read) from one another.
Expected<OpenedBook> OpenBookFile(const std::string& path);

// The format a workbook file holds (by its first bytes, whatever its name says) and what an
// application would act on as it opens it, from a quick look that reads no cells (the binary and
// the XML workbook are looked into; the formats only the embedded application reads are told by
// their first bytes). The errors are OpenBookFile's: a file that is no workbook, or one that
// cannot be read that far, is told the same way.
struct BookLook {
    FileFormat format = FileFormat::Xlsx;
    BookTraits traits;
};
Expected<BookLook> LookAtBookFile(const std::string& path);

} // namespace qs::workbook
