// Web pages with a table, as web systems and older programs save lists under a workbook's name
// (".xls", ".htm", ".html").
#pragma once

#include <string>

#include "workbook/book.h"

namespace qs::workbook {

// Reads the page's first table as one sheet named after the file: each cell (td, th) as the text
// it shows, white space collapsed as a browser collapses it, a line break for <br> and between
// paragraphs, character references decoded; rows and columns spanned by a cell are empty. The
// encoding: a byte-order mark; else the charset the page declares in its first 16 KB (UTF-8 or
// Shift_JIS and its aliases; another one only for a page of plain ASCII); else UTF-8 when the
// whole page is; else CP932. BookFileError when the page holds no table (HtmlFile), is in an
// encoding not read, holds a tag beyond the limit, or more rows, columns or cells than a sheet.
Book ReadHtmlTable(const std::string& path);

} // namespace qs::workbook
