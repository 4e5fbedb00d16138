// Which number formats show dates, and the text of dates and errors.
#include <gtest/gtest.h>

#include "workbook/automation/automation.h"
#include "workbook/cell_text.h"

namespace qs::workbook {
namespace {

TEST(CellText, DateAndTimeFormats) {
    const std::pair<const char*, bool> cases[] = {
        {"General", false},
        {"0.00", false},
        {"#,##0;[Red]-#,##0", false},
        {"0.00E+00", false},
        {"0 \"days\"", false}, // quoted text is not a code
        {"0\\d", false},       // nor an escaped character
        {"_(* #,##0_);_(* (#,##0);_(@_)", false},
        {"[$-411]#,##0", false}, // a locale
        {"@", false},
        {"yyyy-mm-dd", true},
        {"YYYY/MM/DD", true},
        {"yyyy\"年\"m\"月\"d\"日\";@", true},
        {"h:mm:ss", true},
        {"[h]:mm", true}, // elapsed hours
        {"[ss]", true},
        {"mm:ss.0", true},
        {"h AM/PM", true},
        {"[$-411]ge.m.d", true}, // Japanese era
        {"[Red][<=100]yyyy", true},
        {"0;yyyy", false}, // only the first section counts
        // A character is as long as its first byte announces, broken bytes too (the files'
        // readers hand over well-formed codes).
        {"\\\xE3\x81\x82"
         "d",
         true}, // an escaped character, then a day
        {"\\\x80"
         "d",
         true}, // a continuation byte alone is one byte long
        {"\\\xE3"
         "d",
         false}, // the escaped "character" reaches past the d
        {"\xE3yd", false},
        {"\xE3yyyy", true},
        {"_\xF8yyy", false},
    };
    for (const auto& [code, date] : cases)
        EXPECT_EQ(IsDateTimeFormat(code), date) << code;
    EXPECT_TRUE(IsTruthFormat("\"TRUE\";\"TRUE\";\"FALSE\""));
    EXPECT_FALSE(IsTruthFormat("\"TRUE\";0"));
    EXPECT_FALSE(IsTruthFormat(""));
    for (int id : {14, 22, 45, 47, 31, 57})
        EXPECT_TRUE(IsBuiltInDateTimeFormat(id)) << id;
    for (int id : {0, 2, 10, 23, 44, 49})
        EXPECT_FALSE(IsBuiltInDateTimeFormat(id)) << id;
}

TEST(CellText, DatesOfSerialNumbers) {
    struct Case {
        double serial;
        bool date1904;
        const char* text; // nullptr: stays a number
    } cases[] = {
        {45306, false, "2024/01/15"},
        {45306.5, false, "2024/01/15 12:00:00"},
        {0.378472222, false, "9:05:00"},
        {0.999999, false, "1899/12/31"}, // rounds up to the next day
        {43844, true, "2024/01/15"},
        {0.5, true, "12:00:00"}, // a time of day alone in both systems
        {1, false, "1900/01/01"},
        {59, false, "1900/02/28"},
        {61, false, "1900/03/01"},
        {2958465, false, "9999/12/31"},
        {60, false, nullptr},
        {-1, false, nullptr},
        {2958466, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        auto d = DateFromSerial(c.serial, c.date1904);
        ASSERT_EQ(d.has_value(), c.text != nullptr);
        if (d) {
            EXPECT_EQ(DateText(*d), c.text);
        }
        if (d && !c.date1904 && c.serial >= 1) {
            EXPECT_DOUBLE_EQ(SerialFromDate(*d), c.serial);
        }
    }
    EXPECT_EQ(Variant::Date(45306.25).ToText(), "2024/01/15 6:00:00");
}

TEST(CellText, Errors) {
    for (const char* text : {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"}) {
        auto code = ErrorCode(text);
        ASSERT_TRUE(code) << text;
        EXPECT_EQ(ErrorText(*code), text);
        EXPECT_EQ(Variant::Error(2000 + *code).ToText(), text);
    }
    EXPECT_FALSE(ErrorCode("#SPILL?"));
    EXPECT_EQ(ErrorText(0x2B), "");
}

} // namespace
} // namespace qs::workbook
