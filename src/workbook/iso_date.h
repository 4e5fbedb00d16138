// Dates and times written as ISO 8601 text, as the XML formats store a cell of the date type.
#pragma once

#include <optional>
#include <string_view>

#include "workbook/book.h"

namespace qs::workbook {

// "2024-01-15", "2024-01-15T12:00:00", "T09:05:00" (what follows the seconds, such as their
// fraction, is not read) -> the date. None for a text of another form or a date outside
// 1899-12-30 to 9999-12-31.
std::optional<DateTime> DateFromIso(std::string_view s);

} // namespace qs::workbook
