#include "text/codepage.h"

#include "platform/platform.h"
#include "text/utf8.h"

namespace qs {

namespace {

using Convert = std::size_t (*)(std::string_view, std::string&);

// Converts input; at an unconvertible or incomplete sequence calls onBad(out, rest) which must
// append a replacement and return how many input bytes to skip (0 means fail).
template <typename OnBad>
std::optional<std::string> Run(Convert convert, std::string_view input, OnBad&& onBad) {
    std::string out;
    out.reserve(input.size() * 3 / 2 + 8);
    while (!input.empty()) {
        input.remove_prefix(convert(input, out));
        if (input.empty()) break;
        const std::size_t skip = onBad(out, input);
        if (skip == 0) return std::nullopt;
        input.remove_prefix(skip);
    }
    return out;
}

// Characters the code page holds under the code point of a look-alike: what each becomes.
struct SameCharacter {
    std::string_view utf8;
    std::string_view cp932;
};
constexpr SameCharacter kSameCharacters[] = {
    {"\xE3\x80\x9C", "\x81\x60"}, // U+301C WAVE DASH: as U+FF5E FULLWIDTH TILDE
    {"\xE2\x88\x92", "\x81\x7C"}, // U+2212 MINUS SIGN: as U+FF0D FULLWIDTH HYPHEN-MINUS
    {"\xE2\x80\x96", "\x81\x61"}, // U+2016 DOUBLE VERTICAL LINE: as U+2225 PARALLEL TO
    {"\xE2\x80\x94", "\x81\x5C"}, // U+2014 EM DASH: as U+2015 HORIZONTAL BAR
    {"\xC2\xA2", "\x81\x91"},     // U+00A2 CENT SIGN: as U+FFE0
    {"\xC2\xA3", "\x81\x92"},     // U+00A3 POUND SIGN: as U+FFE1
    {"\xC2\xAC", "\x81\xCA"},     // U+00AC NOT SIGN: as U+FFE2
    {"\xC2\xA5", "\x5C"},         // U+00A5 YEN SIGN: the byte the code page shows as one
    {"\xE2\x80\xBE", "\x7E"},     // U+203E OVERLINE: the byte the code page shows as one
};

// The CP932 form of the look-alike at the start of rest; empty when it starts with none.
std::string_view SameCharacterAt(std::string_view rest) {
    for (const auto& c : kSameCharacters)
        if (rest.starts_with(c.utf8)) return c.cp932;
    return {};
}

} // namespace

std::optional<std::string> TryCp932ToUtf8(std::string_view cp932) {
    return Run(platform::Cp932ToUtf8, cp932,
               [](std::string&, std::string_view) { return std::size_t{0}; });
}

std::optional<std::string> TryUtf8ToCp932(std::string_view utf8) {
    return Run(platform::Utf8ToCp932, utf8, [](std::string& out, std::string_view rest) {
        const std::string_view same = SameCharacterAt(rest);
        out += same;
        return same.empty() ? std::size_t{0} : utf8::SequenceLength(rest);
    });
}

std::string Cp932ToUtf8(std::string_view cp932) {
    return *Run(platform::Cp932ToUtf8, cp932, [](std::string& out, std::string_view) {
        out += utf8::kReplacementUtf8;
        return std::size_t{1};
    });
}

std::string Utf8ToCp932(std::string_view utf8, bool* replaced) {
    return *Run(platform::Utf8ToCp932, utf8, [&](std::string& out, std::string_view rest) {
        if (const std::string_view same = SameCharacterAt(rest); !same.empty()) {
            out += same;
        } else {
            out += '?';
            if (replaced) *replaced = true;
        }
        // One '?' for a character, or for a broken sequence as far as its continuation bytes go.
        return utf8::SequenceLength(rest);
    });
}

} // namespace qs
