// The XML workbook format (".xlsx", a zip package of XML parts).
#pragma once

#include <string>
#include <string_view>

#include "workbook/book.h"

namespace qs::workbook {

// The format writes a character that XML cannot hold as "_xHHHH_" (its UTF-16 unit in four hex
// digits); an underscore that would otherwise start such a sequence is written "_x005F_".
// True when s starts with such a sequence.
bool IsEscapedCharacter(std::string_view s);
// A text of the format with every such sequence turned back into its character (UTF-8).
std::string DecodeEscapedCharacters(std::string_view s);

// Writes every sheet with shared strings, column number formats and widths. BookFileError when the
// file cannot be written.
void WriteXlsx(const Book& book, const std::string& path);

// Reads the first sheet of the workbook (found through the workbook part and its relationships):
// shared strings, inline strings, rich-text runs, numbers and truth values. BookFileError when the
// file is missing, damaged, not a workbook, or announces sizes beyond the reader's limits.
Book ReadXlsx(const std::string& path);

// Whether the package holds Excel 4.0 macro sheets (parts of their own, under xl/macrosheets/
// or related to the workbook part as macro sheets): the archive's directory and two small
// parts, not the cells. BookFileError as ReadXlsx.
BookTraits LookAtXlsx(const std::string& path);

} // namespace qs::workbook
