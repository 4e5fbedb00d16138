/*
 * Walks a code page 932 text character by character, so a trail byte is never judged alone as a
 * space, a control byte or a '^'. ForEachChar and CharAt carry that walk for the filters that
 * build a new string; StripCaretM copies whole runs between dropped bytes, and
 * StripControlsAndLoneLead compacts a buffer in place.
 */
#include "text/func.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace qs {

namespace {

bool IsControl(unsigned char b) {
    return b < 0x20;
}

// Calls f(position, length) for each character of text, length 2 for a lead byte (also when it
// stands in the last position, where only one byte is there).
template <typename F> void ForEachChar(std::string_view text, F&& f) {
    std::size_t p = 0;
    while (p < text.size()) {
        // A lead byte claims two bytes even when it stands last; CharAt clips what callers then
        // take.
        std::size_t len = IsLeadByte(static_cast<unsigned char>(text[p])) ? 2 : 1;
        f(p, len);
        p += len;
    }
}

std::string_view CharAt(std::string_view text, std::size_t p, std::size_t len) {
    return text.substr(p, std::min(len, text.size() - p));
}

} // namespace

void CopyStrToBuf(std::span<std::uint8_t> buf, std::string_view text, int n) {
    // Negated in 64 bits so that INT_MIN does not overflow; n = -3 copies 3 bytes, as n = 3 does.
    std::size_t k = n < 0 ? static_cast<std::size_t>(-static_cast<std::int64_t>(n))
                          : static_cast<std::size_t>(n);
    k = std::min({k, text.size(), buf.size()});
    std::copy_n(text.begin(), k, buf.begin());
}

void FillBuf(std::span<std::uint8_t> buf, std::uint8_t value, int n) {
    if (n <= 0) return;
    std::fill_n(buf.begin(), std::min(static_cast<std::size_t>(n), buf.size()), value);
}

std::string SubStrBytes(std::string_view text, int from, int count, int& taken) {
    taken = 0;
    std::string result;
    if (text.empty() || from < 1 || static_cast<std::size_t>(from) > text.size() || count <= 0)
        return result;
    const std::int64_t first = from;
    const std::int64_t last = static_cast<std::int64_t>(from) + count - 1;
    ForEachChar(text, [&](std::size_t p0, std::size_t len) {
        const std::int64_t p = static_cast<std::int64_t>(p0) + 1;
        const std::int64_t end = p + static_cast<std::int64_t>(len) - 1;
        // A character enters only when all its bytes lie in the window: for "A", a two-byte
        // character, then "B", from = 2 and count = 1 take nothing, since that character ends at
        // byte 3.
        if (p >= first && end <= last) {
            result += CharAt(text, p0, len);
            taken += static_cast<int>(len);
        }
    });
    return result;
}

std::int32_t StrToIntZero(std::string_view text) {
    std::size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    int base = 10;
    if (p < text.size() && text[p] == '$') {
        base = 16;
        ++p;
    } else if (p + 1 < text.size() && text[p] == '0' &&
               (text[p + 1] == 'x' || text[p + 1] == 'X')) {
        base = 16;
        p += 2;
    }
    // Blanks only, a lone sign, or "$" or "0x" with no digits after it answer 0.
    if (p >= text.size()) return 0;
    // Decimal values must fit int32; hexadecimal ones may use all 32 bits ($FFFFFFFF is -1).
    const std::uint64_t limit =
        base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t value = 0;
    for (; p < text.size(); ++p) {
        const char c = text[p];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
        value = value * base + digit;
        // Checking after each digit keeps value at most 0xFFFFFFFF, so value * 16 + 15 cannot
        // overflow; a trailing blank, like any other non-digit, answers 0.
        if (value > limit) return 0;
    }
    const auto bits = static_cast<std::uint32_t>(value);
    // Negation works on unsigned 32 bits and the cast wraps: "-2147483648" stays -2147483648, and
    // "-$1" gives 0xFFFFFFFF, that is -1.
    const auto result = static_cast<std::int32_t>(negative ? 0u - bits : bits);
    return result;
}

std::string StripSpaces(std::string_view text) {
    std::string result;
    ForEachChar(text, [&](std::size_t p, std::size_t len) {
        const auto b = static_cast<unsigned char>(text[p]);
        if (len == 2) {
            // Only the full-width space is dropped among two-byte characters; a lead byte standing
            // last is kept as its one byte.
            if (!(b == 0x81 && p + 1 < text.size() &&
                  static_cast<unsigned char>(text[p + 1]) == 0x40))
                result += CharAt(text, p, len);
        } else if (b != 0x20 && !IsControl(b)) {
            result += text[p];
        }
    });
    return result;
}

std::string StripControls(std::string_view text) {
    std::string result;
    ForEachChar(text, [&](std::size_t p, std::size_t len) {
        // A two-byte character stays even when its trail byte is below 0x20.
        if (len == 2 || !IsControl(static_cast<unsigned char>(text[p])))
            result += CharAt(text, p, len);
    });
    return result;
}

std::string StripCaretM(std::string_view text) {
    std::string result;
    StripCaretM(text, result);
    return result;
}

void StripCaretM(std::string_view text, std::string& out) {
    out.clear();
    // An empty text stays empty; only one emptied by the stripping becomes " ".
    if (text.empty()) return;
    // Runs of bytes that stay as they are go over whole.
    std::size_t p = 0, run = 0;
    while (p < text.size()) {
        const auto b = static_cast<unsigned char>(text[p]);
        // Skipping both bytes keeps a trail byte that equals '^' or a control value from being
        // cut; min holds p at the end when a lead stands last.
        if (IsLeadByte(b)) {
            p = std::min(p + 2, text.size());
        } else if (b == '^' && p + 1 < text.size() && text[p + 1] == 'm') {
            out.append(text, run, p - run);
            p += 2;
            run = p;
        } else if (IsControl(b)) {
            out.append(text, run, p - run);
            run = ++p;
        } else {
            ++p;
        }
    }
    out.append(text, run, p - run);
    if (out.empty()) out.assign(1, ' ');
}

std::string StripControlsAndLoneLead(std::string_view text) {
    std::string result(text);
    result.resize(StripControlsAndLoneLead(result.data(), result.size()));
    return result;
}

std::size_t StripControlsAndLoneLead(char* text, std::size_t n) {
    std::size_t p = 0, out = 0;
    // out never passes p, so every write lands on a byte already read.
    while (p < n) {
        const auto b = static_cast<unsigned char>(text[p]);
        if (IsLeadByte(b)) {
            // A lead byte standing last is dropped; otherwise both bytes are kept, whatever the
            // trail byte is.
            if (p + 1 < n) {
                text[out++] = text[p];
                text[out++] = text[p + 1];
            }
            p += 2;
        } else {
            if (!IsControl(b)) text[out++] = text[p];
            ++p;
        }
    }
    return out;
}

} // namespace qs
