/*
 * Reads and writes UTF-8 and converts it to and from UTF-16. Decode is the strict reader that
 * ToUtf16 steps with, turning each broken byte into one replacement character; Append and
 * EncodeUtf16 write one code point in either form, and the counting functions go byte by byte
 * through Utf16Units without decoding.
 */
#include "text/utf8.h"

namespace qs::utf8 {

Char Decode(std::string_view s) {
    // s must hold at least one byte.
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) return {b, 1, true};
    constexpr Char kBroken{kReplacement, 1, false};
    // The first byte's own bits and the least code point each length may carry.
    char32_t code;
    char32_t least;
    if (b >= 0xC2 && b <= 0xDF)
        code = b & 0x1F, least = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
        code = b & 0x0F, least = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
        code = b & 0x07, least = 0x10000;
    else
        return kBroken;
    const std::size_t length = LeadLength(b);
    if (s.size() < length) return kBroken;
    for (std::size_t i = 1; i < length; ++i) {
        const auto t = static_cast<unsigned char>(s[i]);
        if (!IsContinuation(t)) return kBroken;
        code = (code << 6) | (t & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates: E0 80 80 carries 0, below its
    // least 0x800, and ED A0 80 carries 0xD800. Broken results have length 1, so a caller moves on
    // by one byte.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return kBroken;
    return {code, length, true};
}

std::size_t SequenceLength(std::string_view s) {
    const std::size_t announced = LeadLength(static_cast<unsigned char>(s[0]));
    std::size_t length = 1;
    // Never goes past what the first byte announces and stops early at a byte that is not a
    // continuation byte or at the end of s; the answer is at least 1.
    while (length < announced && length < s.size() &&
           IsContinuation(static_cast<unsigned char>(s[length])))
        ++length;
    return length;
}

void Append(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::size_t EncodeUtf16(char32_t code, char16_t units[2]) {
    if (code < 0x10000) {
        units[0] = static_cast<char16_t>(code);
        return 1;
    }
    // For U+1F600, 0xF600 remains and splits into 0x3D and 0x200, giving D83D DE00.
    code -= 0x10000;
    units[0] = static_cast<char16_t>(0xD800 + (code >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    return 2;
}

std::u16string ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const Char c = Decode(s); // a broken byte: U+FFFD
        char16_t units[2];
        out.append(units, EncodeUtf16(c.code, units));
        s.remove_prefix(c.length);
    }
    return out;
}

std::string FromUtf16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t code = s[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            // The reverse of that example: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = kReplacement; // half a pair
        }
        Append(out, code);
    }
    return out;
}

std::size_t Utf16Length(std::string_view s) {
    std::size_t units = 0;
    for (char b : s)
        units += Utf16Units(static_cast<unsigned char>(b));
    return units;
}

std::size_t PrefixWithinUtf16Units(std::string_view s, std::size_t& units, std::size_t limit) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::size_t more = Utf16Units(static_cast<unsigned char>(s[i]));
        if (more == 0) continue;
        // units carries over from the caller, so several pieces can share one limit; the answer is
        // the length before the first counted byte that would pass it, and bytes counting 0 stay
        // with what precedes them.
        if (units + more > limit) return i;
        units += more;
    }
    return s.size();
}

std::size_t WholeLength(std::string_view s) {
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const auto b = static_cast<unsigned char>(s[s.size() - back]);
        // The nearest byte that is not a continuation byte, among the last three, decides: when it
        // announces more bytes than the text holds from it on, the text is cut just before it.
        if (!IsContinuation(b)) return LeadLength(b) > back ? s.size() - back : s.size();
    }
    return s.size();
}

} // namespace qs::utf8
