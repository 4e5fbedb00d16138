// What a number format shows of numbers and texts: one table of formats and values, each with the
// text LibreOffice shows in a Japanese profile (its "as shown" export), or, where the application
// documents another text, that one (the rows marked "app:").
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "workbook/automation/automation.h"
#include "workbook/cell_text.h"
#include "workbook/number_format.h"

namespace qs::workbook {
namespace {

struct Shown {
    const char* code;
    double value;
    const char* text;
};

TEST(NumberFormat, ShowsNumbersAsTheApplicationDoes) {
    const Shown cases[] = {
        // Digit placeholders, literals, sections.
        {"0000", 123, "0123"},
        {"0000", -5, "-0005"},
        {"0", 2.5, "3"},
        {"0.00", 3.1, "3.10"},
        {"0.0%", 0.125, "12.5%"},
        {"0.00%", 0.12345, "12.35%"},
        {"#,##0\"円\"", 1500, "1,500円"},
        {"\"¥\"#,##0", 1500, "¥1,500"},
        {"\"¥\"#,##0", -5, "-¥5"},
        {"\"第\"0\"号\"", 12, "第12号"},
        {"000\\-0000", 1000001, "100-0001"},
        {"000\\-0000", 5, "000-0005"},
        {"000\".jww\"", 12, "012.jww"},
        {"00-00", 5, "00-05"},
        {"0\" \"0", 12345, "1234 5"},
        {"#,##0;\"△\"#,##0", -5, "△5"},
        {"#,##0;(#,##0)", -1234, "(1,234)"},
        {"#,##0;-#,##0", -5, "-5"},
        {"0;0;0", -5, "5"},
        {"0.0;(0.0);\"-\"", 0, "-"},
        {"0;;", -5, ""},
        {"0;;", 0, ""},
        {";;;", 5, ""},
        {"#,##0.00;[Red]-#,##0.00", -1234.5, "-1,234.50"},
        {"[Red]0.0", 5, "5.0"},
        {"[Color10]0", 5, "5"},
        // Rounding: half away from zero on the 15 digits the application keeps.
        {"0.0", 0.05, "0.1"},
        {"0.0", 0.25, "0.3"},
        {"0.00", 1.005, "1.01"},
        {"0.00", 2.675, "2.68"},
        {"0.00", -0.005, "-0.01"},
        {"0", -0.001, "0"},   // rounded to zero: no sign
        {"0;-0", -0.4, "-0"}, // the negative section's own sign
        {"0", 1e20, "100000000000000000000"},
        // #, ? and the decimal point.
        {"#", 0, ""},
        {"#,##0", 0, "0"},
        {"#.##", 0.5, ".5"},
        {"0.##", 1, "1"},
        {"0.", 5, "5"},
        {"?.??", 1.5, "1.5 "},
        {"0.0#", 1.5, "1.5"},
        {"#,###", 1234567, "1,234,567"},
        {"0,000", 5, "0,005"},
        {"#,##0.00", 1234.567, "1,234.57"},
        // Scaling commas, percent.
        {"#,##0,", 1234567, "1,235"},
        {"0.0,,", 123456789, "123.5"},
        {"#,##0.0,", 1234567, "1,234.6"},
        {"0 %", 0.5, "50 %"},
        {"0%%", 0.1, "10%%"},
        // Characters shown as they are, widths and fills.
        {"\\#0", 5, "#5"},
        {"$0", 5, "$5"},
        {"+0", 5, "+5"},
        {"(0)", 5, "(5)"},
        {"0!0", 55, "5!5"},
        {"_(0_)", 5, " 5 "},
        {"*-0", 5, "5"},
        // Conditions: a negative number keeps its sign only in a section taking others too.
        {"[>=100]0;0.0", 5, "5.0"},
        {"[>=100]0;0.0", -5, "5.0"},
        {"[<=100]0;0", -5, "-5"},
        {"[<0]\"neg\"0;0", -5, "neg5"},
        {"[>=100]0;[<0]0;0.0", 5, "5.0"},
        {"[>=100]0;[>=10]0;0.0", -5, "5.0"},
        // Scientific.
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.00E+00", 0, "0.00E+00"},
        {"##0.0E+0", 12345, "12.3E+3"},
        {"##0.0E+0", 0.000123, "123.0E-6"},
        {"0.0E-0", 0.00012, "1.2E-4"},
        {"0E+0", 9.99, "1E+1"},
        {"00.0E+00", 123456, "12.3E+04"},
        // Fractions.
        {"# ?/?", 1.25, "1 1/4"},
        {"# ?/?", 0.25, " 1/4"},
        {"# ?/?", 2, "2    "},
        {"# ?/?", 0, "0    "},
        {"# ?/?", -1.25, "-1 1/4"},
        {"?/?", 1.25, "5/4"},
        {"0/0", 0.5, "1/2"},
        {"# ?\?/?\?", 3.14159, "3 14/99"},
        {"# ?\?/16", 1.3, "1  5/16"},
        {"# ??\?/??\?", 0.3333, "   1/3  "},
        // General, alone and with text.
        {"General", 1234567.891, "1234567.891"},
        {"General", 0.1 + 0.2, "0.3"},
        {"General", -0.5, "-0.5"},
        {"General;General", -5, "5"},
        {"General\"円\"", 5, "5円"},
        {"@\"様\"", 5, "5"}, // a text format shows a number in General
        {"@", 5, "5"},
        // Dates and times (45306 is 2024-01-15, a Monday).
        {"yyyy/m/d", 45306, "2024/1/15"},
        {"m\"月\"d\"日\"", 45306, "1月15日"},
        {"yyyy/m/d(aaa)", 45306, "2024/1/15(月)"},
        {"aaaa", 45306, "月曜日"},
        {"yyyy-mm-dd hh:mm:ss", 45306.5, "2024-01-15 12:00:00"},
        {"yy", 45306, "24"},
        {"d", 45306, "15"},
        {"dd", 45306, "15"},
        {"m", 45306, "1"},
        {"mm", 45306, "01"},
        {"h:mm", 0.378, "9:04"},
        {"h:m", 0.04, "0:57"},
        {"m:s", 0.04, "57:36"},
        {"h\"時\"m\"分\"", 0.04, "0時57分"},
        {"[h]:mm", 1.5, "36:00"},
        {"[h]:mm:ss", 2.5, "60:00:00"},
        {"[mm]:ss", 0.05, "72:00"},
        {"[ss]", 0.01, "864"},
        {"mm:ss.00", 0.000012345, "00:01.07"},
        {"h:mm:ss.000", 0.1234567, "2:57:46.659"},
        {"h:mm:ss.0", 0.5000011, "12:00:00.1"},
        {"h:mm:ss", 0.5000069, "12:00:00"},
        {"yyyy/m/d h:mm", 45306.99999999, "2024/1/16 0:00"},
        {"h:mm;-h:mm", -0.5, "-12:00"},
        {"yyyy/m/d", 2958465, "9999/12/31"},
        // AM and PM: the Japanese locale's own words unless a locale tag asks for English.
        {"yyyy/m/d h:mm AM/PM", 45306.6, "2024/1/15 2:24 午後"},
        {"h AM/PM", 0, "12 午前"},
        {"am/pm h", 0.7, "午後 4"},
        {"[$-411]AM/PM h", 0.7, "午後 4"},
        {"[$-409]AM/PM h", 0.7, "PM 4"},
        {"a/p h", 0.7, "p 4"},
        // Japanese eras (43586 is 2019-05-01, the first day of Reiwa).
        {"[$-411]ggge\"年\"m\"月\"d\"日\"", 45306, "令和6年1月15日"},
        {"[$-411]ge.m.d", 43586, "R1.5.1"},
        {"ge", 43585, "H31"},
        {"e", 45306, "6"},
        {"ee", 45306, "06"},
        {"g", 45306, "R"},
        {"gg", 45306, "令"},
        {"ggg", 45306, "令和"},
        {"ggge", 32516, "平成1"},
        {"gggee", 43586, "令和01"},
        {"[$-411]ggge", 11000, "昭和5"},
        // Locales and currencies.
        {"[$-409]mmm", 45306, "Jan"},
        {"[$-409]dddd", 45306, "Monday"},
        {"[$-411]mmm", 45306, "1月"},
        {"[$¥-411]#,##0", 1500, "¥1,500"},
        {"[$€-2] #,##0.00", 1234.5, "€ 1,234.50"},
        {"[$USD] 0", 5, "USD 5"},
        {"[$-F400]h:mm:ss AM/PM", 0.5, "12:00:00"},
        // Numerals.
        {"[DBNum1]0", 123, "百二十三"},
        {"[DBNum1]0", 12345, "一万二千三百四十五"},
        {"[DBNum1]0", 10000, "一万"},
        {"[DBNum1]0", 100000000, "一億"},
        {"[DBNum1]0", 20010, "二万十"},
        {"[DBNum1]0", 10, "十"},
        {"[DBNum1]0", 111, "百十一"},
        {"[DBNum1]0", 0, "〇"},
        {"[DBNum1]0", -12, "−十二"},
        {"[DBNum1]0", 1.5, "二"},
        {"[DBNum1]000", 5, "五"},
        {"[DBNum1]0.00", 12.5, "十二・五〇"},
        {"[DBNum1]#,##0", 12345, "一万二千三百四十五"},
        {"[DBNum1]\"第\"0\"号\"", 12, "第十二号"},
        {"[DBNum1]0%", 0.5, "五十%"},
        {"[DBNum1][$-411]General", 123, "百二十三"},
        {"[DBNum1]0.00E+00", 12345, "1.23E+04"},
        {"[DBNum1]yyyy\"年\"m\"月\"d\"日\"", 45306, "二〇二四年一月十五日"},
        {"[DBNum1]h:mm", 0.5, "十二:〇"},
        {"[DBNum1]ge", 45306, "R六"},
        {"[DBNum2]0", 123, "百弐拾参"},
        {"[DBNum2]0", 12345, "壱萬弐阡参百四拾伍"},
        {"[DBNum2]0", 1000, "壱阡"},
        {"[DBNum2]0", 11, "拾壱"},
        {"[DBNum2]0", 20010, "弐萬拾"},
        {"[DBNum2]yyyy\"年\"m\"月\"d\"日\"", 45306, "弐零弐四年壱月拾伍日"},
        {"[DBNum3]0", 123, "１２３"},
        {"[DBNum3]0.00", 12.5, "１２．５０"},
        {"[DBNum3]yyyy/m/d", 45306, "２０２４/１/１５"},
        // A locale number's numerals (how LibreOffice writes [DBNum3] into a file): digits one
        // by one.
        {"[$-1B000411]0", 123, "一二三"},
        {"[$-1C000411]0", 12345, "壱弐参四伍"},
        {"[$-1D000411]0", 123, "１２３"},
        {"[$-1030411]ge.m.d", 45306, "R6.1.15"},

        // Where the application documents another text than LibreOffice shows:
        // app: mmm, mmmm and ddd, dddd are English names; aaa and aaaa the Japanese ones
        // (LibreOffice: 1月, 一月, 月, 月曜日).
        {"mmm", 45306, "Jan"},
        {"mmmm", 45306, "January"},
        {"mmmmm", 45306, "J"}, // app: the month's first letter (LibreOffice: 一)
        {"ddd", 45306, "Mon"},
        {"dddd", 45306, "Monday"},
        // app: A/P shows A or P as written (LibreOffice: p).
        {"A/P h", 0.7, "P 4"},
        // app: the first year of an era as 元 under the gannen tag (LibreOffice: no format).
        {"[$-ja-JP-x-gannen]ggge\"年\"m\"月\"d\"日\"", 43586, "令和元年5月1日"},
        {"[$-ja-JP-x-gannen]ggge\"年\"", 45306, "令和6年"},
        // app: 午前/午後 is the Japanese AM/PM (LibreOffice: no format).
        {"午前/午後h\"時\"", 0.7, "午後4時"},
        // app: 1900 is a leap year in the 1900 date system, day 0 is 1900-01-00 and day 1 a
        // Sunday (LibreOffice: 1899/12/30, 1900/2/28 for 60).
        {"yyyy/m/d", 0, "1900/1/0"},
        {"yyyy/m/d", 1, "1900/1/1"},
        {"yyyy/m/d", 59, "1900/2/28"},
        {"yyyy/m/d", 60, "1900/2/29"},
        {"yyyy/m/d", 61, "1900/3/1"},
        {"ddd", 1, "Sun"},
        // app: a value a date format cannot show, negative or after 9999-12-31, shows "#####"
        // (LibreOffice: -12, 10000/1/1); here it stays a number in the General format.
        {"yyyy/m/d", -1, "-1"},
        {"[h]", -0.5, "-0.5"},
        {"yyyy/m/d", 2958466, "2958466"},
        {"yyyy/m/d", 3000000, "3000000"},
        // app: the system's long date in the Japanese locale (LibreOffice:
        // 2024年01月15日（月曜日）).
        {"[$-F800]dddd, mmmm dd, yyyy", 45306, "2024年1月15日"},
        // General keeps the platform's number text (LibreOffice: 1E+020; the application shows
        // at most 11 characters in General, fewer in a narrow column).
        {"General", 1e20, "1E20"},
        {"General", 123456789012, "123456789012"},
    };
    FormatCache cache;
    for (const auto& c : cases)
        EXPECT_EQ(cache.Get(c.code).Number(c.value, false), c.text)
            << c.code << " with " << c.value;
}

TEST(NumberFormat, ShowsTextsInTheTextSection) {
    struct Case {
        const char* code;
        const char* text;
        const char* shown;
    } table[] = {
        {"@\"様\"", "山田太郎", "山田太郎様"},
        {"0;0;0;@\"様\"", "x", "x様"},
        {"\"a\"@\"b\"@", "x", "axbx"},
        {";;;", "社外秘メモ", ""},
        {"0;-0;;@", "x", "x"},
        {"0", "text", "text"}, // no text section: the text as it is
        {"0;@", "x", "x"},
        {"0;0;@", "x", "x"},
        {"General", "x", "x"},
        {"_(@_)", "x", " x "},
    };
    for (const auto& c : table)
        EXPECT_EQ(NumberFormat(c.code).Text(c.text), c.shown) << c.code;
}

TEST(NumberFormat, TheBuiltInFormatsOfTheJapaneseLocale) {
    const std::tuple<int, double, const char*> cases[] = {
        {0, 1234.5, "1234.5"},    {3, 1234.5, "1,235"},
        {5, -1500, "¥-1,500"},    {9, 0.25, "25%"},
        {14, 45306, "2024/1/15"}, {22, 45306.5, "2024/1/15 12:00"},
        {27, 45306, "R6.1.15"},   {28, 45306, "令和6年1月15日"},
        {30, 45306, "1/15/24"},   {31, 45306, "2024年1月15日"},
        {32, 0.5, "12時00分"},    {33, 0.5, "12時00分00秒"},
        {34, 45306, "2024年1月"}, {35, 45306, "1月15日"},
        {36, 45306, "R6.1.15"},   {46, 1.5, "36:00:00"},
        {47, 0.001, "01:26.4"},   {49, 5, "5"},
        {50, 45306, "R6.1.15"},   {52, 45306, "2024年1月"},
        {55, 45306, "2024年1月"}, {56, 45306, "1月15日"},
        {57, 45306, "R6.1.15"},   {58, 45306, "令和6年1月15日"},
    };
    for (const auto& [id, value, text] : cases)
        EXPECT_EQ(NumberFormat(BuiltInFormatCode(id)).Number(value, false), text) << id;
    EXPECT_EQ(BuiltInFormatCode(23), "");
    EXPECT_EQ(BuiltInFormatCode(59), "");
    EXPECT_EQ(NamedFormatCode("Short Date"), "yyyy/m/d");
    EXPECT_EQ(NamedFormatCode("percent"), "0.00%");
    EXPECT_EQ(NamedFormatCode("0000"), "0000");
}

TEST(NumberFormat, The1904DateSystem) {
    // 43844 in the 1904 system is 2024-01-15; a value below 1 is a time of day in both systems.
    EXPECT_EQ(NumberFormat("yyyy/m/d").Number(43844, true), "2024/1/15");
    EXPECT_EQ(NumberFormat("yyyy/m/d ddd").Number(0, true), "1904/1/1 Fri");
    EXPECT_EQ(NumberFormat("h:mm").Number(0.5, true), "12:00");
    EXPECT_EQ(NumberFormat("[h]:mm").Number(1.5, true), "36:00"); // elapsed: from the value
    EXPECT_EQ(NumberFormat("yyyy/m/d").Number(2957003, true), "9999/12/31");
    EXPECT_EQ(NumberFormat("yyyy/m/d").Number(2957004, true), "2957004");
}

TEST(NumberFormat, WhatMakesADateOrATruthValue) {
    const std::pair<const char*, bool> dates[] = {
        {"General", false},
        {"0.00", false},
        {"#,##0;[Red]-#,##0", false},
        {"0.00E+00", false},
        {"0 \"days\"", false}, // quoted text is not a code
        {"0\\d", false},       // nor an escaped character
        {"_(* #,##0_);_(* (#,##0);_(@_)", false},
        {"[$-411]#,##0", false},
        {"@", false},
        {"yyyy-mm-dd", true},
        {"YYYY/MM/DD", true},
        {"yyyy\"年\"m\"月\"d\"日\";@", true},
        {"h:mm:ss", true},
        {"[h]:mm", true},
        {"[ss]", true},
        {"mm:ss.0", true},
        {"h AM/PM", true},
        {"[$-411]ge.m.d", true},
        {"[Red][<=100]yyyy", true},
        {"0;yyyy", false}, // the section of positive numbers decides
        // A character is as long as its first byte announces, broken bytes too.
        {"\\\xE3\x81\x82"
         "d",
         true},
        {"\\\x80"
         "d",
         true},
        {"\\\xE3"
         "d",
         false},
    };
    for (const auto& [code, date] : dates)
        EXPECT_EQ(NumberFormat(code).IsDate(), date) << code;
    EXPECT_TRUE(NumberFormat("\"TRUE\";\"TRUE\";\"FALSE\"").IsTruth());
    EXPECT_FALSE(NumberFormat("\"TRUE\";0").IsTruth());
    EXPECT_EQ(NumberFormat("\"TRUE\";\"TRUE\";\"FALSE\"").Number(1, false), "TRUE");
    EXPECT_EQ(NumberFormat("\"TRUE\";\"TRUE\";\"FALSE\"").Number(0, false), "FALSE");
}

// Codes from files anyone may have written: whatever they hold, the text is bounded and made
// quickly.
TEST(NumberFormat, HostileCodesStayBounded) {
    const std::string codes[] = {
        std::string(100000, '0'),
        std::string(100000, '#') + "." + std::string(100000, '0'),
        std::string(5000, '[') + "0",
        "\"" + std::string(50000, 'x'),
        std::string(3000, ';') + "0",
        "# " + std::string(50, '?') + "/" + std::string(50, '?'),
        "0.0E+" + std::string(5000, '0'),
        "[DBNum1]" + std::string(400, '0'),
        std::string(20000, 'y') + std::string(20000, 'e'),
        "[h]" + std::string(2000, 's'),
        "yyyy\\",
        "\"",
        "[",
        "[$",
        "[>",
        "\xE3\x81",
    };
    const auto start = std::chrono::steady_clock::now();
    for (const auto& code : codes)
        for (double v : {0.0, -1.5, 1e308, 45306.5, 1e-300}) {
            const NumberFormat f(code);
            EXPECT_LE(f.Number(v, false).size(), 8000u) << code.substr(0, 20);
            EXPECT_LE(f.Text("abc").size(), 8000u);
        }
    // Not a timing test: a guard against work that grows with a code beyond its read length.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(CellText, OneRuleForEveryValue) {
    FormatCache cache;
    const NumberFormat& general = cache.Get("General");
    EXPECT_EQ(CellText(MakeText("abc"), cache.Get("@\"様\""), false), "abc様");
    EXPECT_EQ(CellText(2.5, general, false), "2.5");
    EXPECT_EQ(CellText(2.5, cache.Get("0"), false), "3");
    EXPECT_EQ(CellText(true, cache.Get("0"), false), "TRUE");
    EXPECT_EQ(CellText(false, general, false), "FALSE");
    EXPECT_EQ(CellText(CellError{7}, cache.Get("0"), false), "#DIV/0!");
    // A date value: through its format as a serial number, in General as the platform's text.
    EXPECT_EQ(CellText(DateTime{45306.5}, general, false), "2024/01/15 12:00:00");
    EXPECT_EQ(CellText(DateTime{45306}, cache.Get("m\"月\"d\"日\""), false), "1月15日");
    EXPECT_EQ(CellText(DateTime{45306}, cache.Get("m\"月\"d\"日\""), true), "1月15日");
    EXPECT_EQ(CellText(CellValue{}, general, false), "");
    EXPECT_EQ(CellText(NoStoredResult{}, general, false), "");
    // Through the automation interface: a cell's "Value2".
    EXPECT_EQ(CellText(CellValueOf(Variant(45306.0)), cache.Get("yyyy/m/d"), false), "2024/1/15");
    EXPECT_EQ(CellText(CellValueOf(Variant(std::int32_t{12})), cache.Get("000"), false), "012");
    EXPECT_EQ(CellText(CellValueOf(Variant::Error(2042)), general, false), "#N/A");
    EXPECT_EQ(CellText(CellValueOf(Variant::Null()), general, false), "");
}

} // namespace
} // namespace qs::workbook
