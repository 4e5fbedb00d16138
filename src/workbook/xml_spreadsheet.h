// The XML spreadsheet (the XML workbook format of Excel 2003): what the spreadsheet application
// answers for "Value" of a range asked for its XML spreadsheet form (11,
// xlRangeValueXMLSpreadsheet): the range's cells with their values, their number formats (as
// styles) and the merged cells that start in it, its top left cell the table's first.
#pragma once

#include <string>
#include <string_view>

#include "workbook/book.h"

namespace qs::workbook {

// The argument of "Value" that asks a range for its XML spreadsheet form.
inline constexpr int kRangeValueXmlSpreadsheet = 11;

// The cells of a rectangle of a sheet as an XML spreadsheet of one worksheet: a style for each
// number format its cells name, each cell that holds a value or starts a merged rectangle with its
// value, its style and how far the rectangle reaches (ss:MergeAcross, ss:MergeDown, cut at the
// range's edge). date1904: the book's date system, for the dates of date-formatted numbers.
std::string WriteXmlSpreadsheet(const Sheet& sheet, const NumberFormats& formats,
                                const CellRange& range, bool date1904);

// The first worksheet of an XML spreadsheet: its cells with their values and number formats (the
// words of the format, "Short Date" and the like, as the codes they stand for), and its merged
// cells. BookFileError when the text is not an XML spreadsheet or holds more than the limits of a
// sheet read from a file.
Book ReadXmlSpreadsheet(std::string_view xml);

} // namespace qs::workbook
