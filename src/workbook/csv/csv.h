// Comma- and tab-separated text (".csv", ".txt", and such text saved with a workbook's name): one
// sheet of texts.
#pragma once

#include <string>

#include "workbook/book.h"

namespace qs::workbook {

// Reads the file as one sheet named after the file, each field a text as it stands (no number,
// date or formula is made of it). The encoding is told as TextFile::Decide tells it (a
// byte-order mark; else UTF-8 when the whole file is; else CP932). separator: ',' or '\t', or 0
// for the one the first line holds (a tab: tab; else comma). Fields follow the usual quoting: a
// field that starts with a double quote runs to the next lone one, holding separators and line
// breaks, "" standing for a quote; whatever follows the closing quote up to the separator is
// added as it stands. BookFileError when the file cannot be read or holds more rows, columns or
// cells than a sheet.
Book ReadDelimitedText(const std::string& path, char separator);

} // namespace qs::workbook
