#include "jww/document.h"
#include "text/func.h"

#include <algorithm>

namespace qs::jww {

namespace {
constexpr std::size_t kChunk = 256;
constexpr std::size_t kReadChunk = 4096;
// From this length on a string's length is stored in 32 bits: 0xFFFE in 16 bits marks a wide
// string, 0xFFFF the 32-bit length.
constexpr std::size_t kLong32 = 0xFFFE;
constexpr std::uint16_t kWideMark = 0xFFFE;
constexpr std::uint16_t kLength32Mark = 0xFFFF;
constexpr std::uint32_t kLength64Mark = 0xFFFFFFFF;

// n bytes of f, grown chunk by chunk as they arrive: where the file's size is only found by
// reading, a length that the rest of the file cannot hold still sizes no more than one chunk.
std::string ReadBytes(InputFile& f, std::size_t n) {
    std::string s;
    for (std::size_t done = 0; done < n;) {
        const std::size_t k = std::min(n - done, kReadChunk);
        s.resize(done + k);
        f.read(s.data() + done, k);
        done += k;
    }
    return s;
}
} // namespace

std::uint64_t TJwwData::ReadStringLength(InputFile& f) {
    const std::uint8_t b = f.u8();
    if (b != 0xFF) return b;
    const std::uint16_t w = f.u16();
    if (w == kWideMark)
        throw IoError::Corrupt("a wide (UTF-16) string, which a drawing does not hold");
    if (w != kLength32Mark) return w;
    const std::uint32_t d = f.u32();
    if (d == kLength64Mark) throw IoError::Corrupt("a string of 4 GiB or more");
    return d;
}

std::string TJwwData::ReadString(InputFile& f) {
    const std::uint64_t n = ReadStringLength(f);
    if (n > f.remaining()) throw IoError::EndOfFile();
    return ReadBytes(f, static_cast<std::size_t>(n));
}

std::string TJwwData::ReadFilteredString(InputFile& f) {
    std::string s = ReadString(f);
    s.resize(StripControlsAndLoneLead(s.data(), s.size()));
    return s;
}

void TJwwData::ReadFilteredString(InputFile& f, TJwwString& out) {
    const std::uint64_t stored = ReadStringLength(f);
    if (stored > f.remaining()) throw IoError::EndOfFile();
    const auto n = static_cast<std::size_t>(stored);
    if (n <= kReadChunk) {
        out.resize_for_overwrite(n);
        f.read(out.data(), n);
    } else { // a long one arrives chunk by chunk first, as ReadString's
        const std::string s = ReadBytes(f, n);
        out.assign(s.data(), n);
    }
    out.truncate(StripControlsAndLoneLead(out.data(), n));
}

void TJwwData::WriteString(OutputFile& f, std::string_view s) {
    const std::size_t n = s.size();
    if (n >= kLength64Mark)
        throw IoError::Corrupt("a string of " + std::to_string(n) +
                               " bytes is longer than a drawing can store (4 GiB less 2 bytes)");
    if (n <= 254) {
        unsigned char block[255];
        block[0] = static_cast<unsigned char>(n);
        std::memcpy(block + 1, s.data(), n);
        f.write(block, n + 1);
        return;
    }
    if (n < kLong32) {
        const unsigned char prefix[3] = {0xFF, static_cast<unsigned char>(n % kChunk),
                                         static_cast<unsigned char>((n / kChunk) % kChunk)};
        f.write(prefix, 3);
    } else {
        unsigned char prefix[7] = {0xFF, 0xFF, 0xFF};
        for (int i = 0; i < 4; ++i)
            prefix[3 + i] = static_cast<unsigned char>((n >> (8 * i)) & 0xFF);
        f.write(prefix, 7);
    }
    f.write(s.data(), n);
}

} // namespace qs::jww
