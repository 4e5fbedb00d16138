// Archive strings through real files: the stored form, reading it back, the control-byte filter,
// and strings cut short by the end of the file.
#include "fixture.h"

#include <algorithm>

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
        {65533, "\xFF\xFD\xFF"},
        // From 65,534 on: 0xFFFF and a 32-bit length (0xFFFE in 16 bits marks a wide string).
        {65534, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
        {65535, std::string("\xFF\xFF\xFF\xFF\xFF\x00\x00", 7)},
        {70000, std::string("\xFF\xFF\xFF\x70\x11\x01\x00", 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const std::string s = Pattern(c.n);
        const std::string stored = Written(s);
        EXPECT_EQ(stored, c.prefix + s) << Hex(stored, 8);
        EXPECT_EQ(ReadBack(stored), s);
    }
}

TEST_F(ArchiveString, FilteredReadOfALongString) {
    std::string text = Pattern(70000);
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c >= 0 && c < 0x20; }, 'x');
    text.back() = 'z'; // no lone lead byte at the end
    TJwwString out;
    InputFile in(Put("r.bin", Written(text)));
    TJwwData::ReadFilteredString(in, out);
    EXPECT_TRUE(out == text);
}

// A wide string and the 64-bit length are no strings of a drawing: refused as damaged, as is a
// length beyond the end of the file, which sizes nothing before the end is met.
TEST_F(ArchiveString, LengthsADrawingDoesNotHoldAreRefused) {
    struct Case {
        std::string stored;
        IoError::Kind kind;
    } cases[] = {
        {std::string("\xFF\xFE\xFF\x03", 4) + "abc", IoError::Kind::Corrupt},
        {std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 7) + std::string(8, '\0'),
         IoError::Kind::Corrupt},
        {std::string("\xFF\xFF\xFF\xF0\xFF\xFF\xFF", 7) + "abc", IoError::Kind::EndOfFile},
        {std::string("\xFF\xFF\xFF\x71\x11\x01\x00", 7) + std::string(70000, 'a'),
         IoError::Kind::EndOfFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.stored, 8));
        for (const auto extent : {InputFile::Extent::Stat, InputFile::Extent::Discover}) {
            for (int form = 0; form < 2; ++form) {
                InputFile in(Put("bad.bin", c.stored), 4096, extent);
                try {
                    TJwwString s;
                    if (form == 0)
                        TJwwData::ReadString(in);
                    else
                        TJwwData::ReadFilteredString(in, s);
                    ADD_FAILURE() << "read";
                } catch (const IoError& e) {
                    EXPECT_EQ(e.kind(), c.kind) << e.what();
                }
            }
        }
    }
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
