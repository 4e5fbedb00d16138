#include "text/func.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace qs;
using namespace std::string_literals;

namespace {

// Two-byte characters used below: 0x82 0xA0 (a hiragana), 0x81 0x40 (the full-width space),
// 0x83 0x40 (a katakana whose trail byte is "@"), 0x95 0x5C (a kanji whose trail byte is "\").
const std::string kHira = "\x82\xA0";
const std::string kFullSpace = "\x81\x40";
const std::string kKata40 = "\x83\x40";

TEST(LeadByte, RangesIncludeTheirEnds) {
    for (int b = 0; b < 256; ++b) {
        const bool expected = (b >= 0x80 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFD);
        EXPECT_EQ(IsLeadByte(static_cast<unsigned char>(b)), expected) << b;
    }
}

struct SubStrCase {
    std::string text;
    int from, count;
    std::string expected;
    int taken;
};

class SubStrBytesTest : public testing::TestWithParam<SubStrCase> {};

TEST_P(SubStrBytesTest, TakesWholeCharactersInsideTheWindow) {
    const auto& c = GetParam();
    int taken = -1;
    EXPECT_EQ(SubStrBytes(c.text, c.from, c.count, taken), c.expected);
    EXPECT_EQ(taken, c.taken);
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubStrBytesTest,
    testing::Values(
        SubStrCase{"AB" + kHira, 1, 3, "AB", 2},             // the character would end at 4
        SubStrCase{"AB" + kHira, 1, 4, "AB" + kHira, 4},     // it fits exactly
        SubStrCase{kHira + "CD", 2, 3, "CD", 2},             // starting on a trail byte skips it
        SubStrCase{Repeat(kHira, 40), 1, 32, Repeat(kHira, 16), 32},
        SubStrCase{Repeat(kHira, 40), 33, 32, Repeat(kHira, 16), 32},
        SubStrCase{Repeat("a", 31) + kHira, 1, 32, Repeat("a", 31), 31},
        SubStrCase{Repeat("a", 31) + kHira, 32, 32, kHira, 2},
        SubStrCase{"abc", 4, 5, "", 0},                       // from beyond the end
        SubStrCase{"abc", 0, 5, "", 0},                       // from below 1
        SubStrCase{"abc", 1, 0, "", 0},                       // no count
        SubStrCase{"abc", 2, -1, "", 0},
        SubStrCase{"", 1, 32, "", 0},
        SubStrCase{"abc", 2, 1, "b", 1},
        SubStrCase{"ab\x82", 1, 4, "ab\x82", 4},             // a lone lead byte at the end counts 2
        SubStrCase{"ab\x82", 1, 3, "ab", 2}));

struct StripCase {
    std::string (*routine)(std::string_view);
    std::string input;
    std::string expected;
};

class StripTest : public testing::TestWithParam<StripCase> {};

TEST_P(StripTest, Strips) {
    const auto& c = GetParam();
    EXPECT_EQ(c.routine(c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripTest,
    testing::Values(
        // StripControls: control bytes go, two-byte characters stay whole.
        StripCase{StripControls, "abc\r\ndef", "abcdef"}, StripCase{StripControls, "", ""},
        StripCase{StripControls, "a\tb\x1F" "c ", "abc "}, StripCase{StripControls, "\x82\x0A", "\x82\x0A"},
        StripCase{StripControls, "x\x82", "x\x82"},
        // StripSpaces: half- and full-width spaces and controls go; 0x83 0x40 stays.
        StripCase{StripSpaces, " a" + kFullSpace + "b\t", "ab"}, StripCase{StripSpaces, kKata40 + " ", kKata40},
        StripCase{StripSpaces, "", ""}, StripCase{StripSpaces, "a\x81", "a\x81"},
        // StripCaretM: "^m" pairs and controls go; nothing left gives one space.
        StripCase{StripCaretM, "^m", " "}, StripCase{StripCaretM, "a^mb", "ab"},
        StripCase{StripCaretM, "^M", "^M"}, StripCase{StripCaretM, "", ""}, StripCase{StripCaretM, "\t", " "},
        StripCase{StripCaretM, "^m\r\n^m", " "}, StripCase{StripCaretM, "^^mm", "^m"},
        StripCase{StripCaretM, "\x82^m", "\x82^m"}, // "^" is the trail byte there
        StripCase{StripCaretM, "a^", "a^"},
        // StripControlsAndLoneLead: like StripControls but a lone lead byte at the end goes.
        StripCase{StripControlsAndLoneLead, "A\tB", "AB"}, StripCase{StripControlsAndLoneLead, "ab\x82", "ab"},
        StripCase{StripControlsAndLoneLead, "\x82\x0A", "\x82\x0A"},
        StripCase{StripControlsAndLoneLead, "", ""}));

TEST(StrToIntZero, ConvertsOrAnswersZero) {
    const std::pair<std::string, std::int32_t> cases[] = {
        {"", 0},           {"abc", 0},        {"12a", 0},        {" -7", -7},      {"42", 42},
        {"+5", 5},         {"$1F", 31},       {"0x10", 16},      {"-$10", -16},    {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},           {"2147483648", 0}, {"-2147483648", INT32_MIN},
        {"-2147483649", 0}, {"7 ", 0},        {"-", 0},          {"$", 0},         {" ", 0},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(StrToIntZero(text), expected) << '"' << text << '"';
}

TEST(CopyStrToBuf, CopiesTheAbsoluteCountAndLeavesTheRest) {
    std::array<std::uint8_t, 8> buf;
    buf.fill('#');
    CopyStrToBuf(buf, "abcdef", -3);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "abc#####");
    buf.fill('#');
    CopyStrToBuf(buf, "xy", 6);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "xy######");
    buf.fill('#');
    CopyStrToBuf(buf, "0123456789", 10); // never past the buffer
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "01234567");
}

TEST(FillBuf, FillsAtMostTheBuffer) {
    std::array<std::uint8_t, 4> buf{1, 2, 3, 4};
    FillBuf(buf, 9, 0);
    FillBuf(buf, 9, -2);
    EXPECT_EQ(buf, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    FillBuf(buf, 9, 2);
    EXPECT_EQ(buf, (std::array<std::uint8_t, 4>{9, 9, 3, 4}));
    FillBuf(buf, 0, 100);
    EXPECT_EQ(buf, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

} // namespace
