// Archive strings through real files: the stored form, reading it back, the control-byte filter,
// and strings cut short by the end of the file.
#include "fixture.h"

namespace jwwtest {
namespace {

using namespace qs::jww;

class ArchiveString : public JwwTest {
protected:
    std::string Written(std::string_view s) {
        const std::string path = Path("s.bin");
        {
            OutputFile out(path);
            TJwwData::WriteString(out, s);
            out.close();
        }
        return ReadAll(path);
    }
    std::string ReadBack(std::string_view stored, bool filtered = false) {
        InputFile in(Put("r.bin", stored));
        std::string s = filtered ? TJwwData::ReadFilteredString(in) : TJwwData::ReadString(in);
        EXPECT_EQ(in.remaining(), 0u) << "the whole stored string is consumed";
        return s;
    }
};

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + i / 256) & 0xFF);
    return s;
}

TEST_F(ArchiveString, StoredFormAndReadBackByLength) {
    struct Case {
        std::size_t n;
        std::string prefix;
    };
    const Case cases[] = {
        {0, std::string("\x00", 1)},
        {1, "\x01"},
        {254, "\xFE"},
        {255, std::string("\xFF\xFF\x00", 3)},
        {256, std::string("\xFF\x00\x01", 3)},
        {300, "\xFF\x2C\x01"},
        {512, std::string("\xFF\x00\x02", 3)},
        {65535, "\xFF\xFF\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const std::string s = Pattern(c.n);
        const std::string stored = Written(s);
        EXPECT_EQ(stored, c.prefix + s) << Hex(stored, 8);
        EXPECT_EQ(ReadBack(stored), s);
    }
}

TEST_F(ArchiveString, LongerThanTheFormatAllowsIsRefused) {
    const std::string path = Path("s.bin");
    OutputFile out(path);
    EXPECT_THROW(TJwwData::WriteString(out, std::string(65536, 'a')), IoError);
}

TEST_F(ArchiveString, LongPrefixIsAcceptedForShortStrings) {
    EXPECT_EQ(ReadBack(std::string("\xFF\x05\x00hello", 8)), "hello");
    EXPECT_EQ(ReadBack(std::string("\xFF\x00\x00", 3)), "");
}

TEST_F(ArchiveString, UnfilteredReadKeepsEveryByte) {
    const std::string memo = "up\r\nlow\x01\x82";
    EXPECT_EQ(ReadBack("\x09" + memo), memo);
}

TEST_F(ArchiveString, FilteredRead) {
    struct Case {
        std::string stored, expected;
    };
    const Case cases[] = {
        {"A\tB", "AB"},
        {"ab\x82", "ab"},             // lone lead byte at the end
        {"\x82\x0A", "\x82\x0A"},     // a double-byte character stays whole
        {"\x1F x \x7F", " x \x7F"},   // only bytes below 0x20 are controls
        {"\xFE\x01", "\xFE"},         // 0xFE is no lead byte
        {"\xFD\x01", "\xFD\x01"},     // 0xFD is one
        {"\xE0\x41\x9F", "\xE0\x41"}, // lead bytes at both ends of their ranges
        {"\x80\x5C\x1F", "\x80\x5C"},
        {"\x01\x02\x03", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.stored));
        std::string stored(1, static_cast<char>(c.stored.size()));
        EXPECT_EQ(ReadBack(stored + c.stored, true), c.expected);
    }
}

TEST_F(ArchiveString, CutShortFailsTheRead) {
    const std::string cuts[] = {
        "", // no prefix
        "\x05"
        "abcd",                                                 // inside the bytes
        "\xFF",                                                 // between 0xFF and the length
        "\xFF\x05",                                             // inside the length
        std::string("\xFF\x2C\x01", 3) + std::string(299, 'a'), // one byte short
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(Hex(c));
        InputFile in(Put("cut.bin", c));
        EXPECT_THROW(TJwwData::ReadString(in), IoError);
    }
}

} // namespace
} // namespace jwwtest
