#include "text/codepage.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace qs {

namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("code page conversion unavailable: ") + from + " -> " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts input; on an unconvertible or incomplete sequence calls onBad(out, in) which must
    // append a replacement and return how many input bytes to skip (0 means fail).
    template <typename OnBad>
    std::optional<std::string> Run(std::string_view input, OnBad&& onBad) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        out.reserve(input.size() * 3 / 2 + 8);
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char chunk[1024];
        while (inLeft > 0) {
            char* o = chunk;
            std::size_t oLeft = sizeof chunk;
            const std::size_t r = iconv(cd_, &in, &inLeft, &o, &oLeft);
            out.append(chunk, static_cast<std::size_t>(o - chunk));
            if (r != static_cast<std::size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            const std::size_t skip = onBad(out, std::string_view(in, inLeft));
            if (skip == 0) return std::nullopt;
            in += skip;
            inLeft -= skip;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        char* o = chunk;
        std::size_t oLeft = sizeof chunk;
        iconv(cd_, nullptr, nullptr, &o, &oLeft);
        out.append(chunk, static_cast<std::size_t>(o - chunk));
        return out;
    }

private:
    iconv_t cd_;
};

Converter& ToUtf8() {
    thread_local Converter c("UTF-8", "CP932");
    return c;
}
Converter& FromUtf8() {
    thread_local Converter c("CP932", "UTF-8");
    return c;
}

std::size_t Utf8SequenceLength(std::string_view s) {
    const auto b = static_cast<unsigned char>(s[0]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return std::min(len, s.size());
}

} // namespace

std::optional<std::string> TryCp932ToUtf8(std::string_view cp932) {
    return ToUtf8().Run(cp932, [](std::string&, std::string_view) { return std::size_t{0}; });
}

std::optional<std::string> TryUtf8ToCp932(std::string_view utf8) {
    return FromUtf8().Run(utf8, [](std::string&, std::string_view) { return std::size_t{0}; });
}

std::string Cp932ToUtf8(std::string_view cp932) {
    return *ToUtf8().Run(cp932, [](std::string& out, std::string_view) {
        out += "\xEF\xBF\xBD";
        return std::size_t{1};
    });
}

std::string Utf8ToCp932(std::string_view utf8) {
    return *FromUtf8().Run(utf8, [](std::string& out, std::string_view rest) {
        out += '?';
        return Utf8SequenceLength(rest);
    });
}

} // namespace qs
