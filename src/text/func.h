// Double-byte (Shift-JIS, code page 932) aware helpers on 8-bit texts and byte buffers.
//
// Texts are byte strings; positions are 1-based byte positions. A byte 0x80..0x9F or 0xE0..0xFD
// is a lead byte and forms one character with the byte after it, whatever that byte is.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qs {

constexpr bool IsLeadByte(unsigned char b) {
    return (b >= 0x80 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFD);
}

// Copies the first |n| bytes of text (at most its length, at most the buffer's size) into the
// start of buf. No terminator, no padding.
void CopyStrToBuf(std::span<std::uint8_t> buf, std::string_view text, int n);

// Sets the first n bytes of buf (at most its size) to value; n <= 0 changes nothing.
void FillBuf(std::span<std::uint8_t> buf, std::uint8_t value, int n);

// The whole characters lying inside the byte window from..from+count-1 (1-based), walking the
// text from its first byte. taken receives the number of bytes taken.
std::string SubStrBytes(std::string_view text, int from, int count, int& taken);

// Integer conversion that answers 0 for an empty text, a malformed text or an overflow. Accepts
// leading blanks, a sign, decimal digits or a "$" / "0x" hexadecimal form.
std::int32_t StrToIntZero(std::string_view text);

// Drops half-width spaces, full-width spaces (0x81 0x40) and control bytes.
std::string StripSpaces(std::string_view text);

// Drops one-byte control characters (below 0x20); two-byte characters stay whole.
std::string StripControls(std::string_view text);

// Drops "^m" pairs and control bytes; a text that becomes empty this way becomes " ".
std::string StripCaretM(std::string_view text);
// The same into out, whose storage is reused from call to call.
void StripCaretM(std::string_view text, std::string& out);

// Drops control bytes and a lead byte that has no trail byte. Applied to strings read from a
// drawing.
std::string StripControlsAndLoneLead(std::string_view text);
// The same over the n bytes at text, in place; answers the length of the result.
std::size_t StripControlsAndLoneLead(char* text, std::size_t n);

} // namespace qs
