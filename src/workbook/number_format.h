// What a number format makes of a cell's value: the format language of the workbook files, as the
// spreadsheet application shows a cell in a column wide enough, in the Japanese locale.
//
// A code holds up to four sections separated by ";" (positive; negative; zero; text), or sections
// chosen by conditions ("[>=100]"). A section shows a number (digit placeholders 0 # ?, a decimal
// point, thousands separators and scaling commas, percent, an exponent, a fraction), a date or a
// time (y m d h s, weekdays, AM/PM, elapsed [h] [m] [s], the Japanese eras g and e), or a text (@),
// with quoted text, escaped and plain characters around. Colours are ignored, "_x" shows as a
// space and a fill "*x" as nothing (a column wide enough needs none). Locale tags ("[$-411]",
// "[$¥-411]") choose Japanese or English names and give a currency symbol; [DBNum1] [DBNum2]
// [DBNum3] show numbers in kanji, in the formal kanji of amounts, in full-width digits.
//
// Codes come from files anyone may have written: parsing reads at most kMaxCodeBytes of a code,
// every part of the output is bounded by the code and the number, and a code that is no format
// still shows something (its numbers in the General format).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qs::workbook {

// The code of a built-in number format: one a file names by its number without giving its code.
// The numbers 0 to 58 with their meanings in the Japanese locale (14 "yyyy/m/d", 22 "yyyy/m/d
// h:mm", 27 to 36 and 50 to 58 the Japanese dates and times, 5 to 8 and 41 to 44 the yen
// formats); empty for a number that is none.
std::string_view BuiltInFormatCode(int id);

// The code of a format named by word in the XML spreadsheet ("Short Date", "Fixed", "Percent",
// ...), as the Japanese locale shows it; the name itself when it is no such word (it is a code).
std::string_view NamedFormatCode(std::string_view name);

class NumberFormat {
public:
    // The longest code read; the rest of a longer one is ignored (the application takes 255
    // characters).
    static constexpr std::size_t kMaxCodeBytes = 1024;

    explicit NumberFormat(std::string_view code);
    ~NumberFormat();
    NumberFormat(NumberFormat&&) noexcept;
    NumberFormat& operator=(NumberFormat&&) noexcept;

    // The General format: numbers as the platform writes them (GeneralNumberText).
    bool IsGeneral() const { return general_; }
    // Whether a number shows as a date or a time (the section of positive numbers does): what the
    // application answers as a date for "Value".
    bool IsDate() const;
    // Whether the format shows truth values: every section a quoted "TRUE" or "FALSE" (how some
    // applications store a truth value, the number 1 or 0 in that format).
    bool IsTruth() const { return truth_; }

    // The text a number shows: a date or time section takes it as a serial number of the 1900
    // date system, or of the 1904 system when date1904. A number a date section cannot show
    // (negative, after 9999-12-31) shows in the General format.
    std::string Number(double value, bool date1904) const;
    // The text a text shows: the text section's, else the text itself.
    std::string Text(std::string_view text) const;

    struct Section;

private:
    const Section* Choose(double value, bool& negate) const;

    std::vector<Section> sections_;
    int number_sections_ = 0;       // the sections that show numbers, from the first
    const Section* text_ = nullptr; // the section that shows texts, if any
    bool general_ = false;
    bool truth_ = false;
};

// Parsed formats by code, each code parsed once: a book names a few formats for many cells. Held
// per book (per workbook read); bounded, a book of more distinct codes than it keeps parses again.
class FormatCache {
public:
    const NumberFormat& Get(std::string_view code);

private:
    static constexpr std::size_t kMaxEntries = 4096;
    std::unordered_map<std::string, std::unique_ptr<NumberFormat>> formats_;
};

} // namespace qs::workbook
