// What a cell shows as text, one conversion for every file format and the automation interface:
// error codes and their texts, which number formats show dates and times, the date of a serial
// number, and the text of a date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "workbook/book.h"

namespace qs::workbook {

// "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A" for the codes 0x00, 0x07,
// 0x0F, 0x17, 0x1D, 0x24, 0x2A; empty for any other code. The automation interface's error value
// of a code is 2000 plus the code.
std::string_view ErrorText(std::uint8_t code);
// The code of an error text; none when the text is no error the files store.
std::optional<std::uint8_t> ErrorCode(std::string_view text);

// Whether a number format code shows a date or a time: its first section holds a date or time
// code (y m d h s, elapsed [h] [m] [s], AM/PM, the era codes g and e, the weekday code aaa) outside
// quoted text, escaped characters, and bracketed colours, conditions and locales.
bool IsDateTimeFormat(std::string_view code);
// Whether a number format shows truth values: every section a quoted "TRUE" or "FALSE" (how
// some applications store a truth value: the number 1 or 0 in that format).
bool IsTruthFormat(std::string_view code);

// Whether a built-in number format, one a file names by number without giving its code, shows a
// date or a time (14-22 and 45-47; 27-36 and 50-58, the East Asian dates and times).
bool IsBuiltInDateTimeFormat(int id);

// What a number format makes of a number: a number, a date or time, a truth value.
enum class NumberKind : std::uint8_t { Number, Date, Truth };
NumberKind KindOfFormat(std::string_view code);
NumberKind KindOfBuiltInFormat(int id);
// The cell of a number stored in a format of that kind.
CellValue NumberCell(double value, NumberKind kind, bool date1904);

// The date of a serial number stored in a date- or time-formatted cell: days since 1900-01-01
// counted as 1 (with the fictitious 1900-02-29 as 60), or since 1904-01-01 counted as 0 when the
// book uses the 1904 system; a value below 1 is a time of day alone in both systems. None for a
// value that is no date (negative, 60 in the 1900 system, after 9999-12-31): it stays a number.
std::optional<DateTime> DateFromSerial(double serial, bool date1904);
// The serial number of the 1900 system for a date.
double SerialFromDate(DateTime d);

// The text of a date, as the platform writes it in the Japanese locale: "2024/01/15" for a date,
// "2024/01/15 12:00:00" for a date with a time, "9:05:00" for a time of day alone (rounded to the
// second).
std::string DateText(DateTime d);

} // namespace qs::workbook
