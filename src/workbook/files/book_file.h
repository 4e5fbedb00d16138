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

} // namespace qs::workbook
