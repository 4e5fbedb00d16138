/*
 * Tests the automation layer: conversions of the Variant type, the registry that maps class names
 * to factories, and the embedded spreadsheet application reached through CallMethod, GetProperty
 * and PutProperty. Objects come from CreateObject or GetActiveObject, and members are then reached
 * by name, with each call returning a Variant that can itself be called on. Names of classes and
 * members match in any case. After an application's Quit, its own calls and calls on objects taken
 * from it raise AutomationError.
 */
#include "workbook/automation/automation.h"

#include <gtest/gtest.h>

#include "workbook/embedded/excel_app.h"

namespace qs::workbook {
namespace {

// A true Variant holds -1 in BoolBits, which is all sixteen bits set (0xFFFF). A Variant holding
// any other type raises instead of being converted.
TEST(Variant, TrueHasAllBitsSet) {
    EXPECT_EQ(Variant(true).BoolBits(), -1);
    EXPECT_EQ(static_cast<std::uint16_t>(Variant(true).BoolBits()), 0xFFFF);
    EXPECT_EQ(Variant(false).BoolBits(), 0);
    EXPECT_THROW(Variant(std::int32_t{1}).BoolBits(), AutomationError);
}

// Doubles print with no trailing zeros and at most 15 significant digits, so 1/3 gives fifteen 3s.
// Large and small magnitudes switch to an E form (1e15 gives "1E15", 1.5e-7 gives "1.5E-7"), but
// 123456789012 stays plain. An empty Variant prints as "".
TEST(Variant, ToText) {
    struct Case {
        Variant v;
        const char* text;
    } cases[] = {
        {Variant(), ""},
        {Variant(true), "True"},
        {Variant(false), "False"},
        {Variant(-7), "-7"},
        {Variant(2.0), "2"},
        {Variant(-0.25), "-0.25"},
        {Variant(1e15), "1E15"},
        {Variant(123456789012.0), "123456789012"},
        {Variant(1.5e-7), "1.5E-7"},
        {Variant(1.0 / 3), "0.333333333333333"},
        {Variant("テキスト"), "テキスト"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.v.ToText(), c.text);
}

// Leading and trailing spaces, a sign and an exponent are accepted. Empty text, trailing junk as
// in "16.0a", and "nan" all give 0 instead of raising.
TEST(Variant, TextToReal) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"16.0", 16}, {" 11.9 ", 11.9}, {"12", 12},   {"-3.5", -3.5}, {"+2", 2},
                 {"", 0},      {"abc", 0},       {"16.0a", 0}, {"1e3", 1000},  {"nan", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(TextToReal(c.text), c.value) << c.text;
}

// "test.FAILING" finds the factory registered as "Test.Failing", so the lookup ignores case. The
// factory's own exception comes back as an AutomationError whose message keeps the text "broken".
TEST(Registry, UnknownClassAndFailingFactoryRaise) {
    EXPECT_THROW(CreateObject("No.Such.Class"), AutomationError);
    ScopedClassRegistration failing("Test.Failing",
                                    []() -> ObjectPtr { throw std::runtime_error("broken"); });
    try {
        CreateObject("test.FAILING");
        FAIL();
    } catch (const AutomationError& e) {
        EXPECT_NE(std::string(e.what()).find("broken"), std::string::npos);
    }
}

// A factory that returns a null ObjectPtr makes CreateObject raise. When the scoped registration
// ends, the built-in factory answers again, and its Version is kEmbeddedVersion.
TEST(Registry, ScopedRegistrationPutsThePreviousFactoryBack) {
    {
        ScopedClassRegistration fake("Excel.Application", [] { return ObjectPtr(); });
        EXPECT_THROW(CreateObject("Excel.Application"), AutomationError);
    }
    Variant app = CreateObject("EXCEL.APPLICATION");
    EXPECT_EQ(CallMethod(app, "version").ToText(), kEmbeddedVersion);
}

// GetActiveObject gives the newest instance that has not quit. Once second quits, first is found
// again. Once first's Variant is cleared, no instance is left and the lookup raises.
TEST(Registry, RunningInstanceIsTheLatestNotQuit) {
    EXPECT_THROW(GetActiveObject("Excel.Application"), AutomationError);
    Variant first = CreateObject("Excel.Application");
    Variant second = CreateObject("Excel.Application");
    EXPECT_EQ(GetActiveObject("excel.application"), second);
    CallMethod(second, "Quit");
    EXPECT_EQ(GetActiveObject("Excel.Application"), first);
    first.Clear();
    EXPECT_THROW(GetActiveObject("Excel.Application"), AutomationError);
}

// Collection indexes start at 1. Cells rows run from 1 to 1048576, so row 0 and row 1048577 raise.
// Worksheets(2) raises because the book holds one sheet. A sheet name containing '/' is refused.
TEST(EmbeddedApplication, NamesIgnoreCaseAndUnknownMembersRaise) {
    Variant app = CreateObject("Excel.Application");
    Variant books = CallMethod(app, "WORKBOOKS");
    CallMethod(books, "add");
    Variant book = GetProperty(app, "workbooks", {Variant(1)});
    CallMethod(CallMethod(book, "worksheets"), "ADD");
    Variant sheet = GetProperty(book, "WorkSheets", {Variant(1)});
    PutProperty(sheet, "NAME", Variant("名前"));
    EXPECT_EQ(GetProperty(sheet, "Name").ToText(), "名前");
    try {
        CallMethod(sheet, "Frobnicate");
        FAIL();
    } catch (const AutomationError& e) {
        EXPECT_NE(std::string(e.what()).find("Frobnicate"), std::string::npos);
    }
    EXPECT_THROW(PutProperty(sheet, "Name", Variant("a/b")), AutomationError);
    EXPECT_THROW(GetProperty(sheet, "Cells", {Variant(0), Variant(1)}), AutomationError);
    EXPECT_THROW(GetProperty(sheet, "Cells", {Variant(1048577), Variant(1)}), AutomationError);
    EXPECT_THROW(GetProperty(book, "Worksheets", {Variant(2)}), AutomationError);
    EXPECT_EQ(CallMethod(CallMethod(sheet, "Rows"), "Count").AsInt(), 1048576);
    CallMethod(app, "Quit");
    EXPECT_THROW(CallMethod(app, "Version"), AutomationError);
    EXPECT_THROW(GetProperty(sheet, "Name"), AutomationError);
}

// Column 2 gets the text format "@", so "0123" is kept with its leading zero. Cell (9,9) was never
// set and reads as "".
TEST(EmbeddedApplication, CellsKeepTextsNumbersAndFormats) {
    Variant app = CreateObject("Excel.Application");
    CallMethod(CallMethod(app, "Workbooks"), "Add");
    Variant book = GetProperty(app, "Workbooks", {Variant(1)});
    CallMethod(CallMethod(book, "Worksheets"), "Add");
    Variant sheet = GetProperty(book, "Worksheets", {Variant(1)});
    Variant column = GetProperty(sheet, "Columns", {Variant(2)});
    PutProperty(column, "NumberFormat", Variant("@"));
    EXPECT_EQ(GetProperty(column, "NumberFormat").ToText(), "@");
    PutProperty(GetProperty(sheet, "Cells", {Variant(1), Variant(2)}), "Value", Variant("0123"));
    PutProperty(GetProperty(sheet, "Cells", {Variant(2), Variant(2)}), "Value", Variant(4.5));
    PutProperty(GetProperty(sheet, "Cells", {Variant(3), Variant(2)}), "Value",
                Variant("全角の長いテキスト"));
    EXPECT_EQ(GetProperty(sheet, "Cells", {Variant(1), Variant(2)}).ToText(), "0123");
    EXPECT_EQ(GetProperty(sheet, "Cells", {Variant(2), Variant(2)}).ToText(), "4.5");
    EXPECT_EQ(GetProperty(sheet, "Cells", {Variant(9), Variant(9)}).ToText(), "");
    double before = GetProperty(column, "ColumnWidth").AsDouble();
    CallMethod(CallMethod(column, "EntireColumn"), "AutoFit");
    double after = GetProperty(column, "ColumnWidth").AsDouble();
    EXPECT_GT(after, before); // nine wide characters need more than the default
    EXPECT_GE(after, 18);
    CallMethod(app, "Quit");
}

// A cell takes at most 32767 UTF-16 units, counted by the first byte of each character (broken
// bytes too: a continuation byte counts nothing, a first byte of four counts two). AutoFit fits
// a text as the book stores it, where a byte that begins no character is U+FFFD.
TEST(EmbeddedApplication, CellTextsAreCountedAndFittedAsStored) {
    Variant app = CreateObject("Excel.Application");
    CallMethod(CallMethod(app, "Workbooks"), "Add");
    Variant book = GetProperty(app, "Workbooks", {Variant(1)});
    CallMethod(CallMethod(book, "Worksheets"), "Add");
    Variant sheet = GetProperty(book, "Worksheets", {Variant(1)});
    const auto put = [&](int row, int column, const std::string& text) {
        PutProperty(GetProperty(sheet, "Cells", {Variant(row), Variant(column)}), "Value",
                    Variant(text));
    };
    // The lengths count UTF-16 units. 32765 letters plus this four-byte character is 32765 + 2 =
    // 32767 units, which fits, while 32766 + 2 = 32768 does not. A trailing continuation byte adds
    // 0, so 32767 + 0 fits; a first byte of four adds 2, so 32766 + 2 fails.
    const std::string emoji = "\xF0\x9F\x98\x80";
    const struct {
        const char* what;
        std::string text;
        bool fits;
    } lengths[] = {
        {"32767 letters", std::string(32767, 'a'), true},
        {"32768 letters", std::string(32768, 'a'), false},
        {"a pair in the last two units", std::string(32765, 'a') + emoji, true},
        {"a pair one unit beyond", std::string(32766, 'a') + emoji, false},
        {"a continuation byte beyond", std::string(32767, 'a') + "\x80", true},
        {"a first byte of four beyond", std::string(32766, 'a') + "\xF8", false},
    };
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.what);
        if (c.fits)
            EXPECT_NO_THROW(put(1, 1, c.text));
        else
            EXPECT_THROW(put(1, 1, c.text), AutomationError);
    }

    // Each stored text replaces every byte that begins no character with its own replacement
    // sequence. That is why "ab\xE3\x81" becomes two replacements, not one per broken character.
    const struct {
        const char* what;
        std::string broken, stored;
    } widths[] = {
        {"Latin-1 name", "caf\xE9.jww", "caf\xEF\xBF\xBD.jww"},
        {"cut short at the end", "ab\xE3\x81", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut short before a wide character", "\xE3\x81\xE3\x81\x82",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xE3\x81\x82"},
    };
    for (const auto& c : widths) {
        SCOPED_TRACE(c.what);
        put(1, 2, c.broken);
        put(1, 3, c.stored);
        double width[2];
        // Columns 2 and 3 are fitted by the same steps, and column - 2 maps them to width[0] and
        // width[1]. The widths must be exactly equal because the book stores the same text in both
        // columns.
        for (int column : {2, 3}) {
            Variant range = GetProperty(sheet, "Columns", {Variant(column)});
            CallMethod(CallMethod(range, "EntireColumn"), "AutoFit");
            width[column - 2] = GetProperty(range, "ColumnWidth").AsDouble();
        }
        EXPECT_EQ(width[0], width[1]);
    }
    // After Quit, GetActiveObject no longer returns this instance.
    CallMethod(app, "Quit");
}

} // namespace
} // namespace qs::workbook
