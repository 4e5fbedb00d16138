// What a cell shows as text, one rule for every file format and for the automation interface,
// whichever application answers: a cell's text is the text its own number format shows
// (number_format.h), as the spreadsheet application shows it in a column wide enough. The
// General format shows numbers as the platform converts them (GeneralNumberText): how many
// digits the application's General shows depends on the column's width (at most 11 characters
// in the application, more in others), and the 15 significant digits lose nothing a person
// typed. Also here: error codes and their texts, and dates as serial numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "workbook/book.h"

namespace qs::workbook {

class NumberFormat;

// "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A" for the codes 0x00, 0x07,
// 0x0F, 0x17, 0x1D, 0x24, 0x2A; empty for any other code. The automation interface's error value
// of a code is 2000 plus the code.
std::string_view ErrorText(std::uint8_t code);
// The code of an error text; none when the text is no error the files store.
std::optional<std::uint8_t> ErrorCode(std::string_view text);

// Whether a number format shows truth values: every section a quoted "TRUE" or "FALSE" (how
// some applications store a truth value: the number 1 or 0 in that format).
bool IsTruthFormat(std::string_view code);

// The text of a number in the General format, as the platform converts a number to text: whole
// values without decimals, others with up to 15 significant digits; from 10^15 on and below
// 10^-4 in exponent notation, "E" with the exponent's sign only when it is negative ("1E15",
// "1.5E-7").
std::string GeneralNumberText(double value);

// The text of a cell: what its format shows of its value. Texts and numbers through the format;
// truth values "TRUE" / "FALSE"; errors their text; a date value (one the file or the
// automation interface gives as a date rather than a serial number) through the format as its
// serial number, in the General format as DateText. date1904: the book counts serial numbers
// from 1904. Empty for an empty cell and a formula without a stored result.
std::string CellText(const CellValue& value, const NumberFormat& format, bool date1904);

// The date of a serial number: days since 1900-01-01 counted as 1 (with the fictitious
// 1900-02-29 as 60), or since 1904-01-01 counted as 0 when the book uses the 1904 system; a value
// below 1 is a time of day alone in both systems. None for a value that is no date (negative,
// 60 in the 1900 system, after 9999-12-31). What the automation interface answers as a date for
// a date-formatted number.
std::optional<DateTime> DateFromSerial(double serial, bool date1904);
// The serial number of a date, of the 1904 system when date1904.
double SerialFromDate(DateTime d, bool date1904 = false);

// A date written as the XML formats write one: "2024-01-15", "2024-01-15T12:00:00",
// "T09:05:00", with parts of a second after the seconds ("T09:05:00.500"). None when the text is
// no such date, or one outside 1899-12-30 to 9999-12-31.
std::optional<DateTime> DateFromIso(std::string_view text);

// The text of a date as the platform writes it in the Japanese locale: "2024/01/15" for a date,
// "2024/01/15 12:00:00" for a date with a time, "9:05:00" for a time of day alone (rounded to the
// second). A date in the General format shows so.
std::string DateText(DateTime d);

} // namespace qs::workbook
