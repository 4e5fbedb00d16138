// UTF-8 <-> UTF-16 for the binary workbook format. Malformed UTF-8 becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace qs::workbook {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

} // namespace qs::workbook
