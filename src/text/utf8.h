// UTF-8: one character at a time, its UTF-16 form, counting and cutting. A library of its own
// with no dependencies, below every layer (the platform layer uses it too). Each function says
// what it makes of broken bytes; each caller says in one line which handling it takes (a
// replacement character, "?", a stop, or the length the first byte announces).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qs::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// A byte that continues a sequence (10xxxxxx).
constexpr bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The length a sequence's first byte announces: 1 for ASCII and for a continuation byte, 2 for
// 0xC0-0xDF, 3 for 0xE0-0xEF, 4 for 0xF0-0xFF.
constexpr std::size_t LeadLength(unsigned char b) {
    return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

// The UTF-16 units of the character a byte begins: none for a continuation byte, two for the
// first byte of a four-byte sequence, else one. Summed over a well-formed text: its UTF-16 length.
constexpr std::size_t Utf16Units(unsigned char b) {
    return IsContinuation(b) ? 0 : b >= 0xF0 ? 2 : 1;
}

// The character at the front of a non-empty s. Well formed (whole, in its shortest form, no
// surrogate, at most U+10FFFF): its code point and length. Otherwise ok is false, code is
// U+FFFD and length 1: the first byte alone.
struct Char {
    char32_t code;
    std::size_t length;
    bool ok;
};
Char Decode(std::string_view s);

// The length of the sequence at the front of a non-empty s as its first byte announces it
// (LeadLength), ended early by the first byte that is no continuation byte, or by the end of s.
std::size_t SequenceLength(std::string_view s);

// Appends the UTF-8 form of code (a scalar value: at most U+10FFFF, no surrogate).
void Append(std::string& out, char32_t code);

// The UTF-16 form of code (a scalar value) in units; answers how many (1 or 2).
std::size_t EncodeUtf16(char32_t code, char16_t units[2]);

// UTF-8 to UTF-16: every byte that begins no well-formed character becomes U+FFFD.
std::u16string ToUtf16(std::string_view s);
// UTF-16 to UTF-8: every surrogate that is not half of a pair becomes U+FFFD.
std::string FromUtf16(std::u16string_view s);

// The UTF-16 length of a well-formed text: Utf16Units of every byte, added up.
std::size_t Utf16Length(std::string_view s);

// The length of the longest start of s that fits into limit UTF-16 units together with the
// units already counted (Utf16Units of each byte), never ending before a continuation byte;
// adds its units to units.
std::size_t PrefixWithinUtf16Units(std::string_view s, std::size_t& units, std::size_t limit);

// The length of s without a sequence cut short at its end: a first byte among the last three
// whose LeadLength reaches past the end is left out with what follows it.
std::size_t WholeLength(std::string_view s);

} // namespace qs::utf8
