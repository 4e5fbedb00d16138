// Dates of serial numbers, the text of dates and errors.
#include <gtest/gtest.h>

#include "workbook/automation/automation.h"
#include "workbook/cell_text.h"

namespace qs::workbook {
namespace {

// Each case converts a serial in the given date system and expects a date exactly when text is
// set; 60, -1 and 2958466 in the 1900 system must yield none, while 2958465 is the last date,
// 9999/12/31.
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
        // The way back through SerialFromDate is checked only for 1900-system serials of at least
        // 1, which leaves out the time-only values such as 0.999999 (rounded forward a day) and
        // every 1904 case.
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
        // Variant::Error carries the code plus 2000, so 2000 + ErrorCode must show the same text.
        EXPECT_EQ(Variant::Error(2000 + *code).ToText(), text);
    }
    EXPECT_FALSE(ErrorCode("#SPILL?"));
    // A code with no name gives an empty text.
    EXPECT_EQ(ErrorText(0x2B), "");
}

} // namespace
} // namespace qs::workbook
