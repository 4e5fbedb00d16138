// Conversion between the drawings' code page (CP932) and UTF-8, used only at the edges of the
// system: the window, the workbook cells and file names shown to the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qs {

// Strict conversions: nullopt when the input holds a byte sequence (or character) that the other
// side cannot represent.
std::optional<std::string> TryCp932ToUtf8(std::string_view cp932);
std::optional<std::string> TryUtf8ToCp932(std::string_view utf8);

// Lossy conversions for display and reports: an unconvertible CP932 byte becomes U+FFFD; an
// unconvertible character becomes "?".
std::string Cp932ToUtf8(std::string_view cp932);
std::string Utf8ToCp932(std::string_view utf8);

} // namespace qs
