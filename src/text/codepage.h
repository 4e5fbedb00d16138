// Conversion between the drawings' code page (CP932) and UTF-8, used only at the edges of the
// system: the window, the workbook cells and file names shown to the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qs {

// Strict conversions: nullopt when the input holds a byte sequence (or character) that the other
// side cannot represent.
//
// Towards CP932, characters that some programs write under one code point and the code page holds
// under a look-alike's (WAVE DASH as FULLWIDTH TILDE, MINUS SIGN as FULLWIDTH HYPHEN-MINUS, DOUBLE
// VERTICAL LINE, EM DASH, CENT, POUND and NOT SIGN, YEN SIGN as 0x5C, OVERLINE as 0x7E) convert
// to that form on every system, as iconv's CP932 converts them.
std::optional<std::string> TryCp932ToUtf8(std::string_view cp932);
std::optional<std::string> TryUtf8ToCp932(std::string_view utf8);

// Lossy conversions for display and reports: an unconvertible CP932 byte becomes U+FFFD; an
// unconvertible character becomes "?", and replaced (when given) tells whether any did.
std::string Cp932ToUtf8(std::string_view cp932);
std::string Utf8ToCp932(std::string_view utf8, bool* replaced = nullptr);

} // namespace qs
