// The OpenDocument spreadsheet (".ods", a zip package of XML parts; also its single-file XML
// form, ".fods"): LibreOffice's own format.
#pragma once

#include <string>
#include <string_view>

#include "workbook/book.h"

namespace qs::workbook {

// Reads the first sheet (hidden or not) of the package's content part: each cell as the text
// the file stores for what it shows (its paragraphs, joined by line breaks); a cell without one
// as the value it stores. Repeated rows and columns are repeated, covered (merged) cells are
// empty. BookFileError when the file is missing, damaged, or beyond the reader's limits.
Book ReadOds(const std::string& path);
// The same of the single-file form.
Book ReadFlatOds(const std::string& path);

// Whether the first bytes of a zip file are those of an OpenDocument spreadsheet: its first
// entry, "mimetype", stored as it is, naming the type (a template's too).
bool IsOdsPackageHead(std::string_view head);

} // namespace qs::workbook
