#include "text/codepage.h"

#include "platform/platform.h"

#include <algorithm>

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

std::size_t Utf8SequenceLength(std::string_view s) {
    const auto b = static_cast<unsigned char>(s[0]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return std::min(len, s.size());
}

} // namespace

std::optional<std::string> TryCp932ToUtf8(std::string_view cp932) {
    return Run(platform::Cp932ToUtf8, cp932,
               [](std::string&, std::string_view) { return std::size_t{0}; });
}

std::optional<std::string> TryUtf8ToCp932(std::string_view utf8) {
    return Run(platform::Utf8ToCp932, utf8,
               [](std::string&, std::string_view) { return std::size_t{0}; });
}

std::string Cp932ToUtf8(std::string_view cp932) {
    return *Run(platform::Cp932ToUtf8, cp932, [](std::string& out, std::string_view) {
        out += "\xEF\xBF\xBD";
        return std::size_t{1};
    });
}

std::string Utf8ToCp932(std::string_view utf8) {
    return *Run(platform::Utf8ToCp932, utf8, [](std::string& out, std::string_view rest) {
        out += '?';
        return Utf8SequenceLength(rest);
    });
}

} // namespace qs
