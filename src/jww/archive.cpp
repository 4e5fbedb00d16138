#include "jww/document.h"
#include "text/func.h"

#include <algorithm>

namespace qs::jww {

namespace {
constexpr std::size_t kChunk = 256;
constexpr std::size_t kMaxArchiveString = 0xFFFF;
constexpr std::size_t kReadChunk = 4096;
} // namespace

std::string TJwwData::ReadString(InputFile& f) {
    const std::uint8_t b = f.u8();
    const std::size_t n = b != 0xFF ? b : f.u16();
    if (n > f.remaining()) throw IoError::EndOfFile();
    // Grown chunk by chunk as the bytes arrive: where the file's size is only found by reading,
    // a length that the rest of the file cannot hold still sizes no more than one chunk.
    std::string s;
    for (std::size_t done = 0; done < n;) {
        const std::size_t k = std::min(n - done, kReadChunk);
        s.resize(done + k);
        f.read(s.data() + done, k);
        done += k;
    }
    return s;
}

std::string TJwwData::ReadFilteredString(InputFile& f) {
    std::string s = ReadString(f);
    s.resize(StripControlsAndLoneLead(s.data(), s.size()));
    return s;
}

void TJwwData::ReadFilteredString(InputFile& f, TJwwString& out) {
    const std::uint8_t b = f.u8();
    const std::size_t n = b != 0xFF ? b : f.u16();
    if (n > f.remaining()) throw IoError::EndOfFile();
    out.resize_for_overwrite(n);
    f.read(out.data(), n);
    out.truncate(StripControlsAndLoneLead(out.data(), n));
}

void TJwwData::WriteString(OutputFile& f, std::string_view s) {
    const std::size_t n = s.size();
    if (n > kMaxArchiveString)
        throw IoError::Corrupt("a string of " + std::to_string(n) +
                               " bytes is longer than a drawing can store (65535)");
    if (n <= 254) {
        unsigned char block[255];
        block[0] = static_cast<unsigned char>(n);
        std::memcpy(block + 1, s.data(), n);
        f.write(block, n + 1);
        return;
    }
    const unsigned char prefix[3] = {0xFF, static_cast<unsigned char>(n % kChunk),
                                     static_cast<unsigned char>((n / kChunk) % kChunk)};
    f.write(prefix, 3);
    f.write(s.data(), n);
}

} // namespace qs::jww
