// The XML spreadsheet (the XML workbook format of Excel 2003): what the spreadsheet application
// answers for "Value" of a range asked for its XML spreadsheet form (11,
// xlRangeValueXMLSpreadsheet): the range's cells with their values, their number formats (as
// styles) and the merged cells that start in it, its top left cell the table's first. Read by the
// one reader of the format, xml2003/xml2003.h.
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

} // namespace qs::workbook
