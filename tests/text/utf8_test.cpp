#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace qs;

namespace {

// The UTF-16 form of a text, one "U+XXXX" per unit, for readable failures.
std::string Units(const std::u16string& s) {
    std::string out;
    char buf[8];
    for (char16_t u : s) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(u));
        out += buf;
    }
    return out;
}

} // namespace

// Well-formed and broken sequences: what Decode makes of the first character, how far the first
// byte's sequence reaches (SequenceLength), and the text's UTF-16 form, where every byte that
// begins no well-formed character is one U+FFFD.
TEST(Utf8, WellFormedAndBrokenSequences) {
    const struct {
        const char* what;
        std::string bytes;
        char32_t code;
        std::size_t length;
        bool ok;
        std::size_t sequence;
        std::u16string utf16;
    } cases[] = {
        {"ASCII", "a", U'a', 1, true, 1, u"a"},
        {"NUL", std::string(1, '\0'), 0, 1, true, 1, std::u16string(1, u'\0')},
        {"two bytes", "\xC3\xA9", U'\u00E9', 2, true, 2, u"\u00E9"},
        {"three bytes", "\xE3\x81\x82", U'\u3042', 3, true, 3, u"\u3042"},
        {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, true, 4, u"\U0001F600"},
        {"least of two", "\xC2\x80", U'\u0080', 2, true, 2, u"\u0080"},
        {"least of three", "\xE0\xA0\x80", U'\u0800', 3, true, 3, u"\u0800"},
        {"least of four", "\xF0\x90\x80\x80", U'\U00010000', 4, true, 4, u"\U00010000"},
        {"last before the surrogates", "\xED\x9F\xBF", U'\uD7FF', 3, true, 3, u"\uD7FF"},
        {"first after the surrogates", "\xEE\x80\x80", U'\uE000', 3, true, 3, u"\uE000"},
        {"U+FFFD itself", "\xEF\xBF\xBD", U'\uFFFD', 3, true, 3, u"\uFFFD"},
        {"last code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true, 4, u"\U0010FFFF"},
        {"character then more", "\xE3\x81\x82z", U'\u3042', 3, true, 3, u"\u3042z"},
        {"stray continuation byte", "\x80z", U'\uFFFD', 1, false, 1, u"\uFFFDz"},
        {"continuation bytes alone", "\xBF\x80", U'\uFFFD', 1, false, 1, u"\uFFFD\uFFFD"},
        {"overlong slash", "\xC0\xAF", U'\uFFFD', 1, false, 2, u"\uFFFD\uFFFD"},
        {"overlong A", "\xC1\x81", U'\uFFFD', 1, false, 2, u"\uFFFD\uFFFD"},
        {"overlong in three", "\xE0\x80\xAF", U'\uFFFD', 1, false, 3, u"\uFFFD\uFFFD\uFFFD"},
        {"overlong in four", "\xF0\x80\x80\xAF", U'\uFFFD', 1, false, 4,
         u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"high surrogate", "\xED\xA0\x80", U'\uFFFD', 1, false, 3, u"\uFFFD\uFFFD\uFFFD"},
        {"low surrogate", "\xED\xBF\xBF", U'\uFFFD', 1, false, 3, u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", U'\uFFFD', 1, false, 4, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead byte 0xF5", "\xF5\x80\x80\x80", U'\uFFFD', 1, false, 4, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"five-byte form", "\xF8\x88\x80\x80\x80", U'\uFFFD', 1, false, 4,
         u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"byte 0xFF", "\xFFz", U'\uFFFD', 1, false, 1, u"\uFFFDz"},
        {"cut short at the end", "\xE3\x81", U'\uFFFD', 1, false, 2, u"\uFFFD\uFFFD"},
        {"cut short by ASCII", "\xE3\x81z", U'\uFFFD', 1, false, 2, u"\uFFFD\uFFFDz"},
        {"cut short by a lead byte", "\xC3\xE3\x81\x82", U'\uFFFD', 1, false, 1, u"\uFFFD\u3042"},
        {"four cut short", "\xF0\x9F\x98", U'\uFFFD', 1, false, 3, u"\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const utf8::Char got = utf8::Decode(c.bytes);
        EXPECT_EQ(static_cast<unsigned>(got.code), static_cast<unsigned>(c.code));
        EXPECT_EQ(got.length, c.length);
        EXPECT_EQ(got.ok, c.ok);
        EXPECT_EQ(utf8::SequenceLength(c.bytes), c.sequence);
        EXPECT_EQ(Units(utf8::ToUtf16(c.bytes)), Units(c.utf16));
        // What is well formed comes back whole from UTF-16; the rest as U+FFFD.
        std::string back;
        for (std::string_view rest = c.bytes; !rest.empty();) {
            const utf8::Char ch = utf8::Decode(rest);
            if (ch.ok)
                back.append(rest.substr(0, ch.length));
            else
                back += utf8::kReplacementUtf8;
            rest.remove_prefix(ch.length);
        }
        EXPECT_EQ(utf8::FromUtf16(c.utf16), back);
        if (c.ok) {
            std::string encoded;
            utf8::Append(encoded, c.code);
            EXPECT_EQ(encoded, c.bytes.substr(0, c.length));
        }
    }
}

TEST(Utf8, FromUtf16TurnsHalfPairsIntoReplacements) {
    EXPECT_EQ(utf8::FromUtf16(u"a\xD83D"), "a\xEF\xBF\xBD"); // high half at the end
    EXPECT_EQ(utf8::FromUtf16(u"\xDE00z"), "\xEF\xBF\xBDz"); // low half alone
    EXPECT_EQ(utf8::FromUtf16(u"\xD83D\xD83D\xDE00"), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8::FromUtf16(u""), "");
}

// Counting and cutting: UTF-16 units by first byte, a start that fits a number of units, and a
// text without the sequence its end cuts short.
TEST(Utf8, CountsAndCutsAtCharacterBoundaries) {
    const struct {
        std::string text;
        std::size_t before, limit; // units counted before, and the limit
        std::size_t fits, after;   // the length that fits, and the units then
    } prefixes[] = {
        {"abc", 0, 3, 3, 3},
        {"abc", 1, 3, 2, 3},
        {"\xE3\x81\x82\xE3\x81\x84", 0, 1, 3, 1}, // never inside a character
        {"a\xF0\x9F\x98\x80", 0, 2, 1, 1},        // a pair does not fit into one unit
        {"a\xF0\x9F\x98\x80", 0, 3, 5, 3},
        {"\x80\x80z", 0, 1, 3, 1}, // continuation bytes count nothing
        {"", 5, 5, 0, 5},
    };
    for (const auto& c : prefixes) {
        SCOPED_TRACE(c.text + " within " + std::to_string(c.limit));
        std::size_t units = c.before;
        EXPECT_EQ(utf8::PrefixWithinUtf16Units(c.text, units, c.limit), c.fits);
        EXPECT_EQ(units, c.after);
    }

    const struct {
        std::string text;
        std::size_t whole;
    } ends[] = {
        {"", 0},
        {"ab", 2},
        {"a\xE3\x81\x82", 4},
        {"a\xE3\x81", 1},
        {"a\xE3", 1},
        {"a\xF0\x9F\x98", 1},
        {"a\xF0\x9F\x98\x80", 5},
        {"a\xC3", 1},
        {"a\x80\x80\x80\x80", 5}, // no first byte among the last three: all of it
        {"a\xF8\x80", 1},         // 0xF8 announces four
    };
    for (const auto& c : ends)
        EXPECT_EQ(utf8::WholeLength(c.text), c.whole) << c.text;

    EXPECT_EQ(utf8::Utf16Units('a'), 1u);
    EXPECT_EQ(utf8::Utf16Units(0xE3), 1u);
    EXPECT_EQ(utf8::Utf16Units(0xF0), 2u);
    EXPECT_EQ(utf8::Utf16Units(0x80), 0u);
    EXPECT_EQ(utf8::Utf16Length("a\xE3\x81\x82\xF0\x9F\x98\x80"), 4u);
}
