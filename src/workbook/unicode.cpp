/*
 * Converts between UTF-8 and UTF-16, both ways. Bad input never stops the conversion; it becomes
 * U+FFFD.
 */
#include "workbook/unicode.h"

#include <cstdint>

namespace qs::workbook {

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        int len;
        // C0 and C1 could only start overlong forms, and F5 to FF would go past U+10FFFF; these
        // bytes, and stray continuation bytes, give U+FFFD.
        if (b < 0x80)
            cp = b, len = 1;
        else if (b >= 0xC2 && b < 0xE0)
            cp = b & 0x1F, len = 2;
        else if (b >= 0xE0 && b < 0xF0)
            cp = b & 0x0F, len = 3;
        else if (b >= 0xF0 && b < 0xF5)
            cp = b & 0x07, len = 4;
        else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // A sequence cut off by the end of s fails.
        bool ok = i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        // The smallest code point of each length: E0 80 80 decodes to 0, below 0x800, and is
        // rejected as overlong.
        const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            // Only the lead byte is consumed, so each continuation byte after it becomes its own
            // U+FFFD.
            ++i;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            // For example U+1F600 gives 0xF600, then 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00 +
            // 0x200).
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t cp = s[i];
        // Two units are combined only when a high surrogate is followed by a low one.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            // A lone surrogate has no UTF-8 form and becomes U+FFFD.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace qs::workbook
