#include "text/codepage.h"

#include <gtest/gtest.h>

#include <optional>

using namespace qs;

TEST(CodePage, RoundTripsJapaneseText) {
    const std::string utf8 = "JW図面メモ　全角";
    const auto cp932 = TryUtf8ToCp932(utf8);
    ASSERT_TRUE(cp932);
    EXPECT_EQ(*cp932, "JW\x90\x7D\x96\xCA\x83\x81\x83\x82\x81\x40\x91\x53\x8A\x70");
    EXPECT_EQ(Cp932ToUtf8(*cp932), utf8);
}

TEST(CodePage, ReportsOrReplacesWhatCannotBeConverted) {
    EXPECT_FALSE(TryUtf8ToCp932("snow \xE2\x98\x83")); // U+2603 has no CP932 form
    EXPECT_EQ(Utf8ToCp932("a\xE2\x98\x83"
                          "b"),
              "a?b");
    EXPECT_FALSE(TryCp932ToUtf8("ab\x82")); // a lone lead byte
    EXPECT_EQ(Cp932ToUtf8("ab\x82"), "ab\xEF\xBF\xBD");
    EXPECT_EQ(Cp932ToUtf8(""), "");
}

TEST(CodePage, KeepsLineBreaksAndLongTexts) {
    std::string long_text(100000, 'x');
    long_text += "\r\n";
    EXPECT_EQ(Cp932ToUtf8(long_text), long_text);
}

// Characters whose mapping is easy to get wrong, on both systems. Linux converts with iconv's
// CP932, Windows with the system's code page 932; where they differ the row says so, and the
// README lists the differences.
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

using Expect = std::optional<std::string>;
// The expected result on this system: the Linux one, or the Windows one where it differs.
Expect Here(Expect onLinux, Expect onWindows) {
    return kWindows ? onWindows : onLinux;
}
Expect Both(Expect e) {
    return e;
}

struct Case {
    const char* what;
    std::string input;
    Expect expected;
    std::optional<Expect> orElse = std::nullopt; // a second answer this system may give
};

} // namespace

TEST(CodePage, DrawingBytesToUnicode) {
    const Case cases[] = {
        {"wave dash row: full-width tilde", "\x81\x60", Both("\xEF\xBD\x9E")},
        {"full-width hyphen-minus", "\x81\x7C", Both("\xEF\xBC\x8D")},
        {"parallel to", "\x81\x61", Both("\xE2\x88\xA5")},
        {"full-width cent, pound, not", "\x81\x91\x81\x92\x81\xCA",
         Both("\xEF\xBF\xA0\xEF\xBF\xA1\xEF\xBF\xA2")},
        {"horizontal bar", "\x81\x5C", Both("\xE2\x80\x95")},
        {"full-width reverse solidus", "\x81\x5F", Both("\xEF\xBC\xBC")},
        {"0x5C and 0x7E stay ASCII", "\x5C\x7E", Both("\\~")},
        {"half-width katakana", "\xB1", Both("\xEF\xBD\xB1")},
        {"NEC row 13: circled one, Roman one, milli", "\x87\x40\x87\x54\x87\x5F",
         Both("\xE2\x91\xA0\xE2\x85\xA0\xE3\x8D\x89")},
        {"NEC row 13 duplicates of row 2", "\x87\x90\x87\x9A", Both("\xE2\x89\x92\xE2\x88\xB5")},
        {"NEC-selected IBM and IBM rows give the same character", "\xED\x40\xFA\x5C",
         Both("\xE7\xBA\x8A\xE7\xBA\x8A")},
        {"small Roman one in both IBM rows", "\xEE\xEF\xFA\x40", Both("\xE2\x85\xB0\xE2\x85\xB0")},
        {"user-defined area", "\xF0\x40", Both("\xEE\x80\x80")},
        {"lead byte cut short", "a\x82", Both(std::nullopt)},
        {"lead byte with a bad trail", "\x82\x20", Both(std::nullopt)},
        // iconv holds no character for these single bytes; code page 932 maps 0x80 to U+0080,
        // and Windows itself 0xA0 and 0xFD to U+F8F0 and U+F8F1, which Wine does not.
        {"0x80", "\x80", Here(std::nullopt, "\xC2\x80")},
        {"0xA0", "\xA0", Both(std::nullopt), Here(std::nullopt, "\xEF\xA3\xB0")},
        {"0xFD", "\xFD", Both(std::nullopt), Here(std::nullopt, "\xEF\xA3\xB1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Expect got = TryCp932ToUtf8(c.input);
        if (c.orElse && got == *c.orElse) continue;
        EXPECT_EQ(got, c.expected);
    }
}

TEST(CodePage, UnicodeToDrawingBytes) {
    const Case cases[] = {
        {"full-width tilde", "\xEF\xBD\x9E", Both("\x81\x60")},
        // iconv also takes the JIS forms of these and code page 932 does not: both systems
        // give each the code page's form of its look-alike.
        {"wave dash", "\xE3\x80\x9C", Both("\x81\x60")},
        {"minus sign", "\xE2\x88\x92", Both("\x81\x7C")},
        {"double vertical line", "\xE2\x80\x96", Both("\x81\x61")},
        {"cent sign", "\xC2\xA2", Both("\x81\x91")},
        {"pound sign", "\xC2\xA3", Both("\x81\x92")},
        {"not sign", "\xC2\xAC", Both("\x81\xCA")},
        {"em dash", "\xE2\x80\x94", Both("\x81\x5C")},
        {"yen sign", "\xC2\xA5", Both("\x5C")},
        {"overline", "\xE2\x80\xBE", Both("\x7E")},
        {"look-alikes amid text",
         "\xE3\x80\x9C"
         "a\xE2\x88\x92\xE3\x81\x82",
         Both("\x81\x60"
              "a\x81\x7C\x82\xA0")},
        {"full-width not sign", "\xEF\xBF\xA2", Both("\x81\xCA")},
        {"circled one, Roman one", "\xE2\x91\xA0\xE2\x85\xA0", Both("\x87\x40\x87\x54")},
        {"nearly equal: row 2, not NEC row 13", "\xE2\x89\x92", Both("\x81\xE0")},
        {"because: row 2", "\xE2\x88\xB5", Both("\x81\xE6")},
        {"IBM rows win over NEC-selected IBM rows", "\xE7\xBA\x8A", Both("\xFA\x5C")},
        {"small Roman one", "\xE2\x85\xB0", Both("\xFA\x40")},
        {"half-width katakana", "\xEF\xBD\xB1", Both("\xB1")},
        {"snowman", "\xE2\x98\x83", Both(std::nullopt)},
        {"e with acute", "\xC3\xA9", Both(std::nullopt)},
        {"outside the basic plane", "\xF0\xA0\xAE\xB7", Both(std::nullopt)},
        {"broken UTF-8", "\xE3\x81", Both(std::nullopt)},
        {"stray continuation byte", "a\x80", Both(std::nullopt)},
        {"overlong slash", "\xC0\xAF", Both(std::nullopt)},
        {"overlong in three bytes", "\xE0\x80\xAF", Both(std::nullopt)},
        {"surrogate", "\xED\xA0\x80", Both(std::nullopt)},
        {"above U+10FFFF", "\xF4\x90\x80\x80", Both(std::nullopt)},
        {"five-byte form", "\xF8\x88\x80\x80\x80", Both(std::nullopt)},
        {"cut short by ASCII", "\xE3\x81z", Both(std::nullopt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TryUtf8ToCp932(c.input), c.expected);
    }
    // The lossy form puts one '?' for each character that has no CP932 form.
    EXPECT_EQ(Utf8ToCp932("\xC3\xA9x\xF0\xA0\xAE\xB7"), "?x?");
}

// The lossy form tells whether it put a '?' for a character; a look-alike with a form of its
// own in the code page, or a '?' of the text itself, is no such character.
TEST(CodePage, TellsWhetherACharacterBecameAQuestionMark) {
    const struct {
        const char* what;
        std::string input;
        std::string cp932;
        bool replaced;
    } cases[] = {
        {"plain text", "memo ?", "memo ?", false},
        {"wave dash and minus sign",
         "1\xE3\x80\x9C"
         "2\xE2\x88\x92",
         "1\x81\x60"
         "2\x81\x7C",
         false},
        {"outside the basic plane", "\xF0\xA0\xAE\xB7\xE9\x87\x8E\xE5\xB1\x8B", "?\x96\xEC\x89\xAE",
         true},
        {"e with acute", "caf\xC3\xA9", "caf?", true},
        {"emoji", "\xF0\x9F\x98\x80!", "?!", true},
        // Broken UTF-8: one '?' for a first byte with the continuation bytes that follow it, as
        // many as it announces; what follows them is converted as it stands.
        {"stray continuation bytes",
         "a\x80\xBF"
         "b",
         "a??b", true},
        {"overlong slash", "\xC0\xAF/", "?/", true},
        {"surrogate", "\xED\xA0\x80x", "?x", true},
        {"above U+10FFFF", "\xF4\x90\x80\x80x", "?x", true},
        {"five-byte form", "\xF8\x88\x80\x80\x80x", "??x", true},
        {"cut short at the end", "a\xE3\x81", "a?", true},
        {"cut short by ASCII", "\xE3\x81(memo)", "?(memo)", true},
        {"cut short by a character", "\xC3\xE3\x81\x82", "?\x82\xA0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool replaced = false;
        EXPECT_EQ(Utf8ToCp932(c.input, &replaced), c.cp932);
        EXPECT_EQ(replaced, c.replaced);
    }
}
