#include "text/codepage.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(Utf8ToCp932("a\xE2\x98\x83" "b"), "a?b");
    EXPECT_FALSE(TryCp932ToUtf8("ab\x82"));             // a lone lead byte
    EXPECT_EQ(Cp932ToUtf8("ab\x82"), "ab\xEF\xBF\xBD");
    EXPECT_EQ(Cp932ToUtf8(""), "");
}

TEST(CodePage, KeepsLineBreaksAndLongTexts) {
    std::string long_text(100000, 'x');
    long_text += "\r\n";
    EXPECT_EQ(Cp932ToUtf8(long_text), long_text);
}
