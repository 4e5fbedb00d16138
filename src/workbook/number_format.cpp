/*
 * Turns a number-format code and a cell value into the text the cell shows. The constructor cuts
 * the code into at most four sections at unquoted semicolons. ParseSection turns each section into
 * tokens, marks it as a date, number, text or General section, tells minutes from months and sorts
 * commas into grouping or scaling. Number picks a section by sign or bracket condition, then
 * either splits a serial into date fields and time units, or splits the value into 15 decimal
 * digits that Split, FillWhole and FillFraction pour into placeholders, with Japanese numerals
 * applied last. Text fills the @ of the text section, and FormatCache keeps parsed formats by
 * code.
 */
#include "workbook/number_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "text/utf8.h"
#include "workbook/cell_text.h"

namespace qs::workbook {

namespace {

// Only ASCII capitals change; bytes of multi-byte UTF-8 characters fall outside A to Z and pass
// through unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// at must not exceed s.size(), because the size difference is unsigned and would wrap. Every
// caller passes an index inside s or 0.
bool StartsWithNoCase(std::string_view s, std::size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (Lower(s[at + i]) != Lower(word[i])) return false;
    return true;
}

// The length of the character starting at s[at] (a broken byte counts one).
std::size_t CharLength(std::string_view s, std::size_t at) {
    // The clamp keeps a lead byte near the end of s from claiming bytes past it.
    return std::min(s.size() - at,
                    static_cast<std::size_t>(utf8::LeadLength(static_cast<unsigned char>(s[at]))));
}

// ---- the built-in and the named formats ----

struct BuiltIn {
    // BuiltInFormatCode finds an entry by a linear scan of kBuiltIns. Ids absent from the table,
    // such as 23 to 26, give an empty code.
    int id;
    std::string_view code;
};

// The file formats' built-in number formats as the Japanese locale shows them.
constexpr BuiltIn kBuiltIns[] = {
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "\"\xC2\xA5\"#,##0;\"\xC2\xA5\"\\-#,##0"},
    {6, "\"\xC2\xA5\"#,##0;[Red]\"\xC2\xA5\"\\-#,##0"},
    {7, "\"\xC2\xA5\"#,##0.00;\"\xC2\xA5\"\\-#,##0.00"},
    {8, "\"\xC2\xA5\"#,##0.00;[Red]\"\xC2\xA5\"\\-#,##0.00"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/?\?"},
    {14, "yyyy/m/d"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "yyyy/m/d h:mm"},
    {27, "[$-411]ge.m.d"},
    {28, "[$-411]ggge\"年\"m\"月\"d\"日\""},
    {29, "[$-411]ggge\"年\"m\"月\"d\"日\""},
    {30, "m/d/yy"},
    {31, "yyyy\"年\"m\"月\"d\"日\""},
    {32, "h\"時\"mm\"分\""},
    {33, "h\"時\"mm\"分\"ss\"秒\""},
    {34, "yyyy\"年\"m\"月\""},
    {35, "m\"月\"d\"日\""},
    {36, "[$-411]ge.m.d"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {41, "_ * #,##0_ ;_ * \\-#,##0_ ;_ * \"-\"_ ;_ @_ "},
    {42, "_ \"\xC2\xA5\"* #,##0_ ;_ \"\xC2\xA5\"* \\-#,##0_ ;_ \"\xC2\xA5\"* \"-\"_ ;_ @_ "},
    {43, "_ * #,##0.00_ ;_ * \\-#,##0.00_ ;_ * \"-\"?\?_ ;_ @_ "},
    {44,
     "_ \"\xC2\xA5\"* #,##0.00_ ;_ \"\xC2\xA5\"* \\-#,##0.00_ ;_ \"\xC2\xA5\"* \"-\"?\?_ ;_ @_ "},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mm:ss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
    {50, "[$-411]ge.m.d"},
    {51, "[$-411]ggge\"年\"m\"月\"d\"日\""},
    {52, "yyyy\"年\"m\"月\""},
    {53, "m\"月\"d\"日\""},
    {54, "[$-411]ggge\"年\"m\"月\"d\"日\""},
    {55, "yyyy\"年\"m\"月\""},
    {56, "m\"月\"d\"日\""},
    {57, "[$-411]ge.m.d"},
    {58, "[$-411]ggge\"年\"m\"月\"d\"日\""},
};

// NamedFormatCode matches name against a whole entry name, ignoring ASCII case, and yields its
// code.
struct Named {
    std::string_view name, code;
};

// The words of the XML spreadsheet for formats, with the Japanese locale's meanings.
constexpr Named kNamed[] = {
    {"General", "General"},
    {"General Number", "General"},
    {"General Date", "yyyy/m/d h:mm"},
    {"Long Date", "yyyy\"年\"m\"月\"d\"日\""},
    {"Medium Date", "d-mmm-yy"},
    {"Short Date", "yyyy/m/d"},
    {"Long Time", "h:mm:ss"},
    {"Medium Time", "h:mm AM/PM"},
    {"Short Time", "h:mm"},
    {"Currency", "\"\xC2\xA5\"#,##0;[Red]\"\xC2\xA5\"\\-#,##0"},
    {"Euro Currency", "[$\xE2\x82\xAC-2]\\ #,##0.00"},
    {"Fixed", "0.00"},
    {"Standard", "#,##0.00"},
    {"Percent", "0.00%"},
    {"Scientific", "0.00E+00"},
    {"Yes/No", "\"Yes\";\"Yes\";\"No\""},
    {"True/False", "\"True\";\"True\";\"False\""},
    {"On/Off", "\"On\";\"On\";\"Off\""},
};

// ---- dates ----

constexpr double kLastSerial = 2958465; // 9999-12-31 in the 1900 system
// Added to a value of the 1904 system to reach the 1900-system serial, so a 1904 value of 0
// becomes serial 1462.
constexpr double kOffset1904 = 1462;    // 1904-01-01 in the 1900 system

// Days since 1970-01-01 to a civil date.
void CivilFromDays(long long z, int& y, int& m, int& d) {
    // Counting from 0000-03-01 instead of 1970 puts the leap day at the end of each counted year.
    // Example: z 0 becomes 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, giving day 1, month
    // 1, year 1969 + 1 = 1970.
    z += 719468;
    // 400-year eras of 146097 days, with a floor division so negative day counts land in the
    // earlier era.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Removes the extra days of leap years, centuries and the 400th year before dividing by 365,
    // so yoe stays 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long year = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so mp 10 and 11 are January and February of the next year,
    // which is why y adds one for them.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(year + (m <= 2));
}

// DateOfSerial fills year, month, day and weekday; Number computes the time of day itself.
struct DateParts {
    int year = 1900, month = 1, day = 0, weekday = 0; // weekday 0 is Sunday
    long long days = 0;                               // whole days of the serial number
    long long ticks = 0; // the time of day in units of 10^-precision seconds
};

// The date of a serial number of the 1900 system as the application counts it: day 1 is
// 1900-01-01, day 60 the 1900-02-29 it takes 1900 to have, day 0 "1900-01-00".
void DateOfSerial(long long serial, DateParts& p) {
    // Serial 1, 1900-01-01, gives (1 + 6) % 7 = 0, Sunday. Serial 2 gives 1, Monday. The counted
    // 1900-02-29 also takes a weekday, so later weekdays follow the same count.
    p.weekday = static_cast<int>((serial + 6) % 7);
    if (serial == 0) {
        p.year = 1900, p.month = 1, p.day = 0;
    } else if (serial < 60) {
        p.year = 1900;
        // Serials 1 to 31 are January and 32 to 59 February, so serial 32 is February 1.
        p.month = serial <= 31 ? 1 : 2;
        p.day = static_cast<int>(serial <= 31 ? serial : serial - 31);
    } else if (serial == 60) {
        p.year = 1900, p.month = 2, p.day = 29;
    } else {
        // After the counted 1900-02-29, serials match the real calendar from 1899-12-30. Serial 61
        // is 25508 days before 1970-01-01, which is 1900-03-01.
        CivilFromDays(serial - 25569, p.year, p.month, p.day); // 25569: 1970-01-01
    }
}

struct Era {
    // Entries are ordered from the newest start down, which EraOf relies on to take the first one
    // that has begun.
    int start; // yyyymmdd of its first day
    const char* letter;
    const char* short_name;
    const char* name;
};
constexpr Era kEras[] = {
    {20190501, "R", "令", "令和"}, {19890108, "H", "平", "平成"}, {19261225, "S", "昭", "昭和"},
    {19120730, "T", "大", "大正"}, {18680908, "M", "明", "明治"},
};

const Era* EraOf(const DateParts& p) {
    // The date as one yyyymmdd number compares in calendar order. Example: 2019-04-30 is 20190430,
    // below 20190501, so it falls to the next entry.
    const int ymd = p.year * 10000 + p.month * 100 + p.day;
    for (const auto& e : kEras)
        if (ymd >= e.start) return &e;
    // Dates before the oldest start get no era: Era tokens then show nothing and EraYear shows the
    // Gregorian year.
    return nullptr;
}

// Indexed by month - 1, with month 1 to 12 from DateOfSerial; kDays and kJapaneseDays are indexed
// by weekday with 0 Sunday.
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
constexpr const char* kJapaneseDays[] = {"日", "月", "火", "水", "木", "金", "土"};

// ---- Japanese numerals ----

constexpr const char* kKanjiDigits[] = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
constexpr const char* kFormalDigits[] = {"零", "壱", "弐", "参", "四",
                                         "伍", "六", "七", "八", "九"};
constexpr const char* kWideDigits[] = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};

// Digits one by one in the numerals of [DBNum1] to [DBNum3].
std::string DigitByDigit(std::string_view digits, int dbnum) {
    // dbnum 2 takes the formal set and 3 the full-width set; any other value, including natnum 1,
    // takes the plain kanji set.
    const char* const* set = dbnum == 2 ? kFormalDigits : dbnum == 3 ? kWideDigits : kKanjiDigits;
    std::string out;
    // Non-digit bytes are copied one at a time, so multi-byte characters pass through whole.
    for (char c : digits)
        out += c >= '0' && c <= '9' ? set[c - '0'] : std::string(1, c);
    return out;
}

// A whole number in kanji with the units of tens, hundreds and thousands in each group of four
// digits and the group units 万 億 兆 京 ([DBNum1]; the formal kanji of amounts with [DBNum2]). A
// one before ten and hundred is not written, before thousand only in the formal kanji. Beyond the
// group units the digits are written one by one.
std::string WithUnits(std::string_view digits, int dbnum) {
    // Leading zeros are dropped so a two-digit field such as "05" reads as a single five.
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    if (digits.empty() || digits == "0") return dbnum == 2 ? "零" : "〇";
    // Twenty digits fill the five groups up to 京; a longer number has no group unit left.
    if (digits.size() > 20) return DigitByDigit(digits, dbnum);
    const bool formal = dbnum == 2;
    const char* const* set = formal ? kFormalDigits : kKanjiDigits;
    const char* small[] = {"", formal ? "拾" : "十", "百", formal ? "阡" : "千"};
    const char* groups[] = {"", formal ? "萬" : "万", "億", "兆", "京"};
    std::string out;
    const std::size_t n = digits.size();
    // Groups run from the most significant down; n = 9 gives g = 2, 1, 0, the top group holding
    // only one digit.
    for (std::size_t g = (n + 3) / 4; g-- > 0;) {
        std::string group;
        for (int k = 3; k >= 0; --k) {
            // place is the digit's power of ten and indexes from the right end of digits.
            const std::size_t place = g * 4 + static_cast<std::size_t>(k);
            if (place >= n) continue;
            const int d = digits[n - 1 - place] - '0';
            if (d == 0) continue;
            // Example for 1234 with [DBNum1]: 千 without a one, then 二百, 三十, 四, giving 千二百三十四. With
            // [DBNum2] the one before thousand is written.
            if (!(d == 1 && (k == 1 || k == 2 || (k == 3 && !formal)))) group += set[d];
            group += small[k];
        }
        // A group of all zeros gets no unit. 10000 gives only the top group "一" plus 万, so 一万.
        if (!group.empty()) out += group + groups[g];
    }
    return out;
}

// ---- numbers as decimal digits ----

// A number as its 15 significant decimal digits (the precision the application shows): value is
// 0.digits times 10^exponent; no digits for zero.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

// Works on the magnitude; the caller handles the sign. Zero, infinities and NaN give no digits.
Decimal ToDecimal(double v) {
    Decimal d;
    v = std::fabs(v);
    if (v == 0 || !std::isfinite(v)) return d;
    char buffer[48];
    // "%.14e" writes one digit, a point and 14 digits, making 15 significant digits. The exponent
    // starts at index 17, right after the 'e' at 16.
    std::snprintf(buffer, sizeof buffer, "%.14e", v);
    const std::string_view s = buffer;
    d.digits = std::string(1, s[0]) + std::string(s.substr(2, 14));
    // The +1 turns d.ddd x 10^e into 0.dddd x 10^(e+1). Example: 1234.5 prints as
    // 1.23450000000000e+03, giving digits "12345" and exponent 4.
    d.exponent = std::atoi(buffer + 17) + 1;
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    return d;
}

// The whole digits (none for a value below one) and `places` decimal places of d, rounded half
// away from zero.
void Split(const Decimal& d, int places, std::string& whole, std::string& fraction) {
    // whole_len is the count of places before the point; the digits are laid into all, places of
    // zeros long, and the first digit beyond is checked for rounding.
    const int whole_len = std::max(d.exponent, 0);
    std::string all(static_cast<std::size_t>(whole_len + places), '0');
    bool round_up = false;
    for (std::size_t k = 0; k < d.digits.size(); ++k) {
        // The digit's place in `all`: d.exponent - 1 - k is its power of ten.
        const long long at =
            static_cast<long long>(whole_len) - d.exponent + static_cast<long long>(k);
        if (at < 0) continue;
        // Example: digits "5" with exponent -2 (0.005) and 2 places: at = 0 + 2 + 0 = 2, just past
        // all, so that digit decides the rounding of "00" to "01".
        if (at < static_cast<long long>(all.size())) {
            all[static_cast<std::size_t>(at)] = d.digits[k];
        } else {
            // Only the first dropped digit decides: 5 or more rounds the magnitude up.
            if (at == static_cast<long long>(all.size())) round_up = d.digits[k] >= '5';
            break;
        }
    }
    // A carry through all nines adds a leading 1. Example: 9.96 to one place gives "99", rounds to
    // "00" with a 1 in front, so "100": whole "10", fraction "0".
    std::size_t carry_into = all.size();
    if (round_up) {
        std::size_t i = all.size();
        while (i > 0 && all[i - 1] == '9')
            all[--i] = '0';
        if (i == 0)
            all.insert(all.begin(), '1'), carry_into = 0;
        else
            ++all[i - 1];
    }
    // When the carry added a digit, the whole part grows by one and the fraction keeps exactly
    // `places` digits.
    const std::size_t whole_digits =
        static_cast<std::size_t>(whole_len) + (carry_into == 0 && round_up ? 1 : 0);
    whole = all.substr(0, whole_digits);
    fraction = all.substr(whole_digits);
    // Leading zeros go, so a value below one has an empty whole part and the placeholders decide
    // what shows there.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
}

} // namespace

// ---- the parsed form ----

enum class Tok : std::uint8_t {
    Literal,
    Digit,    // 0 # ?
    Point,    // the decimal point
    Comma,    // thousands separator or scaling
    Percent,  // %
    Exponent, // E+ E- (ch the sign)
    Slash,    // a fraction's bar
    // Follows a Slash; text holds the digits written after the slash.
    FixedDenominator,
    At, // @
    General,
    Year,
    Month, // m, mm (month or minute until resolved), mmm ...
    // Only made by ParseSection's resolution of a Month token of one or two letters.
    Minute,
    Day,     // d dd ddd dddd
    Weekday, // aaa aaaa
    Hour,
    Second,
    // count is the number of places, 1 to 3.
    SubSecond, // .0 .00 .000 after seconds
    AmPm,      // ch: 'A' AM/PM, 'a' A/P, 'J' 午前/午後; text the case as written
    Era,       // g gg ggg
    EraYear,   // e ee
    Elapsed,   // [h] [mm] [ss]: ch the unit
};

// ch is the placeholder or letter, the exponent sign or the AM/PM kind; count is how many times
// the letter repeats; text holds a literal, a fixed denominator or the AM/PM as written.
struct Token {
    Token(Tok k, char c = 0, int n = 0, std::string t = {})
        : kind(k), ch(c), count(n), text(std::move(t)) {}
    Tok kind;
    char ch;
    int count;
    std::string text;
};

struct NumberFormat::Section {
    std::vector<Token> tokens;
    // Set only when the number after the operator parses; op is then cleared, so Matches accepts
    // every value.
    bool has_condition = false;
    std::string op;
    double operand = 0;
    // 1 to 3 from a [DBNum1] to [DBNum3] bracket; 0 when none is given.
    int dbnum = 0;
    int natnum = 0; // digits replaced one by one (a locale number's numerals), 1 to 3 as dbnum
    // The locale a tag asks for: none (the Japanese locale's own AM and PM, English months and
    // weekdays as the application shows them), Japanese names, another locale's (English).
    enum class Locale : std::uint8_t { None, Japanese, Other } locale = Locale::None;
    bool gannen = false;  // the first year of an era is 元
    bool date = false;    // a date or time section
    bool text = false;    // holds @
    bool general = false; // holds General
    bool digits = false;  // holds digit placeholders
    // Number sections.
    int percent = 0, scale = 0;
    bool thousands = false;
    // Date sections.
    bool twelve_hours = false;
    // The most places any ".0" run after the seconds asks for, 0 to 3.
    int subsecond = 0;

    // An empty or unknown op accepts any value. "=" and "<>" compare doubles exactly.
    bool Matches(double v) const {
        if (op == "<") return v < operand;
        if (op == "<=") return v <= operand;
        if (op == ">") return v > operand;
        if (op == ">=") return v >= operand;
        if (op == "=") return v == operand;
        if (op == "<>") return v != operand;
        return true;
    }
};

namespace {

using Section = NumberFormat::Section;

// A run of literal pieces stays one token; empty text adds nothing.
void AddLiteral(Section& s, std::string_view text) {
    if (text.empty()) return;
    if (!s.tokens.empty() && s.tokens.back().kind == Tok::Literal)
        s.tokens.back().text += text;
    else
        s.tokens.push_back({Tok::Literal, 0, 0, std::string(text)});
}

// What a bracket holds: a condition, a locale or currency, a numeral system, an elapsed time, a
// colour (ignored).
void Bracket(Section& s, std::string_view inside, bool& system_date, bool& system_time) {
    if (inside.empty()) return;
    const char first = inside[0];
    // One- or two-character operator then a number: "[>=100]" gives op ">=" and operand 100, and
    // "[<>0]" gives "<>" and 0.
    if (first == '<' || first == '>' || first == '=') {
        std::size_t n = 1;
        if (inside.size() > 1 && (inside[1] == '=' || (first == '<' && inside[1] == '>'))) n = 2;
        s.op = std::string(inside.substr(0, n));
        const std::string number(inside.substr(n));
        char* end = nullptr;
        s.operand = std::strtod(number.c_str(), &end);
        // A number that fails to parse, as in "[<abc]", leaves the section without a condition.
        s.has_condition = end != number.c_str();
        if (!s.has_condition) s.op.clear();
        return;
    }
    // "[$text-locale]": the text before the dash is shown as a literal, with no dash all of it.
    // "[$-411]" shows nothing and sets the Japanese locale.
    if (first == '$') {
        const auto dash = inside.find('-');
        AddLiteral(s,
                   inside.substr(1, dash == std::string_view::npos ? inside.size() - 1 : dash - 1));
        if (dash == std::string_view::npos) return;
        const std::string_view locale = inside.substr(dash + 1);
        std::string lower;
        for (char c : locale)
            lower += Lower(c);
        if (lower == "f800") system_date = true;
        if (lower == "f400") system_time = true;
        // A tag such as "ja-JP" is Japanese; "x-gannen" in it turns on gannen.
        if (lower.starts_with("ja")) {
            s.locale = Section::Locale::Japanese;
            s.gannen = lower.find("x-gannen") != std::string::npos;
        } else if (!lower.empty() &&
                   lower.find_first_not_of("0123456789abcdef") == std::string::npos) {
            // A locale number: its low 16 bits name the language (0x0411 Japanese); the high
            // ones a calendar or numerals, which change nothing here.
            const unsigned long lcid = std::strtoul(lower.substr(0, 8).c_str(), nullptr, 16);
            // Example: "[$-1B000411]" gives language 0x0411, Japanese, and top byte 0x1B.
            const unsigned long language = lcid & 0xFFFF;
            // The numerals of the top byte: digits one by one in kanji, in the formal kanji,
            // full-width.
            const unsigned long numerals = (lcid >> 24) & 0xFF;
            // Top bytes 0x1B, 0x1C and 0x1D give natnum 1, 2 and 3.
            if (numerals >= 0x1B && numerals <= 0x1D) s.natnum = static_cast<int>(numerals - 0x1A);
            // A language of 0, or one whose top hex digit is F, as in "f800", leaves the locale as
            // it was.
            if (language == 0x0411)
                s.locale = Section::Locale::Japanese;
            else if (language != 0 && (language & 0xF000) != 0xF000)
                s.locale = Section::Locale::Other;
        } else if (!lower.empty() && lower != "x-sysdate" && lower != "x-systime") {
            s.locale = Section::Locale::Other;
        }
        return;
    }
    // Exactly "DBNum1" to "DBNum3" in any case; "DBNum4" falls through and is ignored.
    if (inside.size() == 6 && StartsWithNoCase(inside, 0, "dbnum") && inside[5] >= '1' &&
        inside[5] <= '3') {
        s.dbnum = inside[5] - '0';
        return;
    }
    const char l = Lower(first);
    // Brackets of one repeated letter h, m or s, such as [h] or [mm], are elapsed units with count
    // the letter count. Mixed letters or colour names such as [Red] add nothing.
    if ((l == 'h' || l == 'm' || l == 's') &&
        std::all_of(inside.begin(), inside.end(), [&](char c) { return Lower(c) == l; })) {
        s.tokens.push_back({Tok::Elapsed, l, static_cast<int>(inside.size()), {}});
    }
    // Colours and anything else: nothing to show.
}

// Parses one section (without its ";").
Section ParseSection(std::string_view code) {
    Section s;
    bool system_date = false, system_time = false;
    // Every branch advances i by at least one, so the scan ends on any input. The order of the
    // tests matters: words come before the single letters they contain.
    for (std::size_t i = 0; i < code.size();) {
        const char c = code[i];
        const char l = Lower(c);
        // A quote with no closing quote takes the rest of the section as literal text; the min
        // keeps i at code.size().
        if (c == '"') {
            auto end = code.find('"', i + 1);
            if (end == std::string_view::npos) end = code.size();
            AddLiteral(s, code.substr(i + 1, end - i - 1));
            i = std::min(end + 1, code.size());
        } else if (c == '\\') {
            ++i;
            if (i < code.size()) {
                const std::size_t n = CharLength(code, i);
                AddLiteral(s, code.substr(i, n));
                i += n;
            }
        } else if (c == '_') {
            ++i;
            if (i < code.size()) i += CharLength(code, i);
            AddLiteral(s, " ");
        } else if (c == '*') {
            ++i;
            if (i < code.size()) i += CharLength(code, i);
        } else if (c == '[') {
            const auto end = code.find(']', i + 1);
            if (end == std::string_view::npos) {
                AddLiteral(s, "[");
                ++i;
                continue;
            }
            Bracket(s, code.substr(i + 1, end - i - 1), system_date, system_time);
            i = end + 1;
        } else if (StartsWithNoCase(code, i, "general")) {
            s.tokens.push_back({Tok::General});
            i += 7;
        } else if (code.substr(i).starts_with("G/標準")) {
            s.tokens.push_back({Tok::General});
            i += std::string_view("G/標準").size();
        } else if (c == '0' || c == '#' || c == '?') {
            s.tokens.push_back({Tok::Digit, c});
            ++i;
        } else if (c == '.') {
            s.tokens.push_back({Tok::Point});
            ++i;
        } else if (c == ',') {
            s.tokens.push_back({Tok::Comma});
            ++i;
        } else if (c == '%') {
            s.tokens.push_back({Tok::Percent});
            ++i;
        } else if (l == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
            s.tokens.push_back({Tok::Exponent, code[i + 1]});
            i += 2;
        } else if (c == '/') {
            std::size_t j = i + 1;
            // A denominator written as digits starting at 1 to 9 is fixed: "# ?/16" gives Slash
            // then FixedDenominator "16". The loop takes at most six digits, and further digits
            // are read as characters of their own.
            if (j < code.size() && code[j] >= '1' && code[j] <= '9') {
                while (j < code.size() && code[j] >= '0' && code[j] <= '9' && j - i <= 6)
                    ++j;
                s.tokens.push_back({Tok::Slash});
                s.tokens.push_back(
                    {Tok::FixedDenominator, 0, 0, std::string(code.substr(i + 1, j - i - 1))});
                i = j;
            } else {
                s.tokens.push_back({Tok::Slash});
                ++i;
            }
        } else if (c == '@') {
            s.tokens.push_back({Tok::At});
            ++i;
        } else if (StartsWithNoCase(code, i, "am/pm")) {
            s.tokens.push_back({Tok::AmPm, 'A', 0, std::string(code.substr(i, 5))});
            i += 5;
        } else if (StartsWithNoCase(code, i, "a/p")) {
            s.tokens.push_back({Tok::AmPm, 'a', 0, std::string(code.substr(i, 3))});
            i += 3;
        } else if (code.substr(i).starts_with("午前/午後")) {
            s.tokens.push_back({Tok::AmPm, 'J'});
            i += std::string_view("午前/午後").size();
        } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's' || l == 'g' ||
                   l == 'e' || (l == 'a' && StartsWithNoCase(code, i, "aaa"))) {
            std::size_t j = i;
            while (j < code.size() && Lower(code[j]) == l)
                ++j;
            // A run longer than 16 letters counts as 16.
            const int count = static_cast<int>(std::min<std::size_t>(j - i, 16));
            const Tok kind = l == 'y'   ? Tok::Year
                             : l == 'm' ? Tok::Month
                             : l == 'd' ? Tok::Day
                             : l == 'h' ? Tok::Hour
                             : l == 's' ? Tok::Second
                             : l == 'g' ? Tok::Era
                             : l == 'e' ? Tok::EraYear
                                        : Tok::Weekday;
            s.tokens.push_back({kind, l, count});
            i = j;
        } else {
            const std::size_t n = CharLength(code, i);
            AddLiteral(s, code.substr(i, n));
            i += n;
        }
    }
    // The recursive call's code has no brackets, so it does not recurse again; only the condition
    // and numeral settings carry over, and the section's other tokens are dropped.
    if (system_date || system_time) {
        // The system's long date or time: the rest of the section is what another locale shows.
        Section plain = ParseSection(system_date ? "yyyy\"年\"m\"月\"d\"日\"" : "h:mm:ss");
        plain.has_condition = s.has_condition;
        plain.op = s.op;
        plain.operand = s.operand;
        plain.dbnum = s.dbnum;
        plain.natnum = s.natnum;
        return plain;
    }
    // The classifying pass runs after tokenizing, since a section may mix kinds and the date flag
    // decides how every token is later read.
    for (const auto& t : s.tokens) {
        switch (t.kind) {
        case Tok::Year:
        case Tok::Month:
        case Tok::Day:
        case Tok::Weekday:
        case Tok::Hour:
        case Tok::Second:
        case Tok::AmPm:
        case Tok::Era:
        case Tok::EraYear:
        case Tok::Elapsed:
            s.date = true;
            break;
        case Tok::At:
            s.text = true;
            break;
        case Tok::General:
            s.general = true;
            break;
        case Tok::Digit:
            s.digits = true;
            break;
        default:
            break;
        }
    }
    if (s.date) {
        // "m" and "mm" are minutes right after hours or right before seconds; ".0" after
        // seconds their fraction; other digits show as they are.
        auto& t = s.tokens;
        for (std::size_t k = 0; k < t.size(); ++k) {
            // Any AM/PM anywhere in the section makes every hour token count from 1 to 12.
            if (t[k].kind == Tok::AmPm) s.twelve_hours = true;
            // mmm and longer are always month names, so only m and mm are checked.
            if (t[k].kind != Tok::Month || t[k].count > 2) continue;
            bool minute = false;
            // The nearest non-literal token before decides first: "h:mm" gives minutes. Failing
            // that, the nearest after does: "mm:ss" gives minutes, and "yyyy/m/d" stays a month.
            for (std::size_t b = k; b-- > 0;) {
                if (t[b].kind == Tok::Literal) continue;
                minute = t[b].kind == Tok::Hour || (t[b].kind == Tok::Elapsed && t[b].ch == 'h');
                break;
            }
            for (std::size_t a = k + 1; !minute && a < t.size(); ++a) {
                if (t[a].kind == Tok::Literal) continue;
                minute = t[a].kind == Tok::Second || (t[a].kind == Tok::Elapsed && t[a].ch == 's');
                break;
            }
            if (minute) t[k].kind = Tok::Minute;
        }
        // The date section is rebuilt so the display loop in Number only meets date fields and
        // literals.
        std::vector<Token> merged;
        for (std::size_t k = 0; k < t.size(); ++k) {
            // "ss.00" becomes SubSecond with count 2; zeros beyond three are consumed but still
            // count as 3.
            if (t[k].kind == Tok::Point && k + 1 < t.size() && t[k + 1].kind == Tok::Digit &&
                t[k + 1].ch == '0') {
                int n = 0;
                while (k + 1 < t.size() && t[k + 1].kind == Tok::Digit && t[k + 1].ch == '0')
                    ++k, ++n;
                n = std::min(n, 3);
                s.subsecond = std::max(s.subsecond, n);
                merged.push_back({Tok::SubSecond, 0, n});
                continue;
            }
            if (t[k].kind == Tok::Point) {
                merged.push_back({Tok::Literal, 0, 0, "."});
                continue;
            }
            if (t[k].kind == Tok::Digit || t[k].kind == Tok::Comma || t[k].kind == Tok::Percent ||
                t[k].kind == Tok::Slash) {
                // In a date section, number tokens show as the character written: a placeholder as
                // itself, a comma as ",".
                const char shown = t[k].kind == Tok::Digit     ? t[k].ch
                                   : t[k].kind == Tok::Comma   ? ','
                                   : t[k].kind == Tok::Percent ? '%'
                                                               : '/';
                merged.push_back({Tok::Literal, 0, 0, std::string(1, shown)});
                continue;
            }
            // An exponent token shows as "E" and its sign; a fixed denominator shows its digits,
            // after the "/" its Slash token already gave.
            if (t[k].kind == Tok::FixedDenominator || t[k].kind == Tok::Exponent) {
                merged.push_back(
                    {Tok::Literal, 0, 0,
                     t[k].kind == Tok::Exponent ? std::string("E") + t[k].ch : t[k].text});
                continue;
            }
            merged.push_back(std::move(t[k]));
        }
        t = std::move(merged);
        return s;
    }
    // Number sections: a comma between digit placeholders of the whole part groups thousands;
    // commas after the last digit placeholder divide by a thousand each; percent multiplies by a
    // hundred (once, however many signs).
    auto& t = s.tokens;
    // Stays t.size() when the section has no digit placeholder, so no comma scales in that case.
    std::size_t last_digit = t.size();
    for (std::size_t k = 0; k < t.size(); ++k)
        if (t[k].kind == Tok::Digit) last_digit = k;
    // before_point turns false at the first point, exponent or slash, so commas in decimal places
    // or a fraction's denominator do not group.
    bool before_point = true, seen_digit = false;
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k].kind == Tok::Point || t[k].kind == Tok::Exponent || t[k].kind == Tok::Slash)
            before_point = false;
        if (t[k].kind == Tok::Digit) seen_digit = true;
        if (t[k].kind == Tok::Percent) s.percent = 1;
        if (t[k].kind != Tok::Comma) continue;
        // Example: "#,##0," has one comma after the last placeholder, so scale is 1 and 12345
        // shows as 12; its first comma groups thousands.
        if (last_digit < t.size() && k > last_digit) {
            ++s.scale;
            t[k].kind = Tok::Literal;
            t[k].text.clear();
        } else if (seen_digit && before_point) {
            // A comma between whole-part placeholders turns on grouping and itself shows nothing.
            s.thousands = true;
            t[k].kind = Tok::Literal;
            t[k].text.clear();
        } else {
            // A comma before any placeholder, or among decimal places before the last one, shows
            // as ",".
            t[k].kind = Tok::Literal;
            t[k].text = ",";
        }
    }
    s.scale = std::min(s.scale, 8);
    return s;
}

// Splits a code into its sections at the ";" outside quotes, brackets and escapes.
std::vector<std::string_view> SplitSections(std::string_view code) {
    // The result always holds at least one section. A code ending in ";" gives an empty last
    // section, which shows nothing.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < code.size();) {
        const char c = code[i];
        // A ";" inside quotes does not split; a quote with no partner runs to the end.
        if (c == '"') {
            const auto end = code.find('"', i + 1);
            i = end == std::string_view::npos ? code.size() : end + 1;
        } else if (c == '\\' || c == '_' || c == '*') {
            // An escape, _ or * consumes the next character, so a ";" right after one of them does
            // not split.
            i += 1;
            if (i < code.size()) i += CharLength(code, i);
        } else if (c == '[') {
            // A "[" with no "]" counts as one plain character.
            const auto end = code.find(']', i + 1);
            i = end == std::string_view::npos ? i + 1 : end + 1;
        } else if (c == ';') {
            out.push_back(code.substr(start, i - start));
            start = ++i;
        } else {
            ++i;
        }
    }
    out.push_back(code.substr(start));
    return out;
}

// ---- showing a number ----

// Shows the digit placeholders of a whole part: the digits fill them from the right, the first
// one takes any digits left over; an empty place shows "0" for 0, a space for ?, nothing for #.
// Thousands separators go between every three digits shown.
struct Piece {
    std::string text;
    // Only digit characters of placeholder pieces take separators; spaces from ? are not counted.
    bool digits; // placeholder output (grouped), else a literal
};

std::string JoinWhole(const std::vector<Piece>& pieces, bool thousands) {
    if (!thousands) {
        std::string out;
        for (const auto& p : pieces)
            out += p.text;
        return out;
    }
    // The separators are placed by counting from the right end, so the total number of digits is
    // needed first.
    int digits_total = 0;
    for (const auto& p : pieces)
        if (p.digits)
            for (char c : p.text)
                digits_total += c >= '0' && c <= '9';
    std::string out;
    int seen = 0;
    for (const auto& p : pieces) {
        if (!p.digits) {
            out += p.text;
            continue;
        }
        for (char c : p.text) {
            if (c >= '0' && c <= '9') {
                const int right = digits_total - seen; // digits from here to the right end
                // Example: "1234567" over placeholders gives commas before the 2 and the 5:
                // 1,234,567.
                if (seen > 0 && right % 3 == 0) out += ',';
                ++seen;
            }
            out += c;
        }
    }
    return out;
}

// '#' gives '\0', which callers take as nothing to add.
char Pad(char placeholder) {
    return placeholder == '0' ? '0' : placeholder == '?' ? ' ' : '\0';
}

// The tokens [from, to) with their digit placeholders filled from a whole number's digits.
void FillWhole(const std::vector<Token>& t, std::size_t from, std::size_t to,
               const std::string& whole, bool thousands, std::string& out) {
    // The digits fill from the rightmost placeholder leftwards. Example: whole "12345" in "#,##0"
    // (four placeholders) fills 5, 4, 3, then the first placeholder takes "12", and grouping gives
    // 12,345.
    std::vector<std::size_t> places;
    for (std::size_t k = from; k < to; ++k)
        if (t[k].kind == Tok::Digit) places.push_back(k);
    std::vector<Piece> pieces;
    std::size_t used = 0; // digits of `whole` taken, from the right
    std::vector<std::string> filled(places.size());
    // With no placeholders in the range, the whole digits are not shown at all.
    for (std::size_t j = places.size(); j-- > 0;) {
        std::string& f = filled[j];
        if (used < whole.size()) {
            f = whole[whole.size() - 1 - used++];
        } else if (const char p = Pad(t[places[j]].ch)) {
            f = p;
        }
        // Only the leftmost placeholder takes the digits left over, however many there are.
        if (j == 0 && used < whole.size()) {
            f = whole.substr(0, whole.size() - used) + f;
            used = whole.size();
        }
    }
    std::size_t next = 0;
    for (std::size_t k = from; k < to; ++k) {
        if (t[k].kind == Tok::Digit)
            pieces.push_back({filled[next++], true});
        else if (t[k].kind == Tok::Literal)
            pieces.push_back({t[k].text, false});
        else if (t[k].kind == Tok::Percent)
            pieces.push_back({"%", false});
    }
    // Percent tokens show "%"; tokens of other kinds show nothing here.
    out += JoinWhole(pieces, thousands);
}

// The decimal places: digits from the left; trailing zeros of # places are dropped, of ? places
// shown as spaces.
std::string FillFraction(const std::vector<Token>& t, std::size_t from, std::size_t to,
                         const std::string& fraction) {
    // Digits fill from the left; then, from the right, zeros under # or ? are dropped or turned to
    // spaces until a nonzero digit or a 0 placeholder is met.
    std::vector<std::size_t> places;
    for (std::size_t k = from; k < to; ++k)
        if (t[k].kind == Tok::Digit) places.push_back(k);
    std::vector<std::string> filled(places.size());
    for (std::size_t j = 0; j < places.size(); ++j)
        filled[j] = std::string(1, j < fraction.size() ? fraction[j] : '0');
    for (std::size_t j = places.size(); j-- > 0;) {
        // Example: "0.0#" with fraction "50" shows "5": the trailing 0 sits under #.
        if (filled[j] != "0" || t[places[j]].ch == '0') break;
        filled[j] = t[places[j]].ch == '?' ? " " : "";
    }
    std::string out;
    std::size_t next = 0;
    for (std::size_t k = from; k < to; ++k) {
        if (t[k].kind == Tok::Digit)
            out += filled[next++];
        else if (t[k].kind == Tok::Literal)
            out += t[k].text;
        else if (t[k].kind == Tok::Percent)
            out += '%';
    }
    return out;
}

int CountDigits(const std::vector<Token>& t, std::size_t from, std::size_t to) {
    int n = 0;
    for (std::size_t k = from; k < to; ++k)
        n += t[k].kind == Tok::Digit;
    return n;
}

// A plain number: whole part, decimal point, decimal places.
std::string PlainNumber(const Section& s, double v) {
    const auto& t = s.tokens;
    // Only the first point splits whole and decimal places; the places are counted over the tokens
    // after it.
    std::size_t point = t.size();
    for (std::size_t k = 0; k < t.size(); ++k)
        if (t[k].kind == Tok::Point) {
            point = k;
            break;
        }
    const int places = point < t.size() ? CountDigits(t, point + 1, t.size()) : 0;
    std::string whole, fraction;
    // Example: 3.456 with "0.00" gives whole "3", fraction "46", shown "3.46".
    Split(ToDecimal(v), places, whole, fraction);
    std::string out;
    FillWhole(t, 0, point, whole, s.thousands, out);
    // Example: "#.##" with 3 gives empty decimals, so no point shows and the result is "3".
    if (point < t.size()) {
        std::string decimals = FillFraction(t, point + 1, t.size(), fraction);
        // The point goes with its places: where none shows anything, neither does the point.
        if (!decimals.empty()) out += '.';
        out += decimals;
    }
    return out;
}

// A number with an exponent: as many whole digits as the mantissa has places (an exponent that
// is a multiple of them where they include #), the exponent with at least its places' digits.
std::string ScientificNumber(const Section& s, double v) {
    // The caller only comes here when the section has an Exponent token, which the scan relies on.
    const auto& t = s.tokens;
    std::size_t e = 0;
    while (t[e].kind != Tok::Exponent)
        ++e;
    std::size_t point = e;
    for (std::size_t k = 0; k < e; ++k)
        if (t[k].kind == Tok::Point) {
            point = k;
            break;
        }
    // The mantissa shows at least one whole digit even when no placeholder precedes the point.
    const int whole_places = std::max(1, CountDigits(t, 0, point));
    const int places = point < e ? CountDigits(t, point + 1, e) : 0;
    bool engineering = false;
    for (std::size_t k = 0; k < point; ++k)
        engineering = engineering || (t[k].kind == Tok::Digit && t[k].ch == '#');
    // Engineering form needs # among whole placeholders and more than one of them; "##0.0E+0"
    // keeps exponents at multiples of 3.
    engineering = engineering && whole_places > 1;
    Decimal d = ToDecimal(v);
    int exponent = 0;
    std::string whole, fraction;
    if (!d.digits.empty()) {
        // e10 is the power of ten of the first significant digit.
        const int e10 = d.exponent - 1;
        auto floor_div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        // Example: 12345 with "##0.0E+0": e10 4, floor_div(4, 3) x 3 = 3, mantissa 12.3, shown
        // "12.3E+3". With "0.00E+00": exponent 4, shown "1.23E+04".
        exponent =
            engineering ? floor_div(e10, whole_places) * whole_places : e10 - (whole_places - 1);
        // Example: 9.999 with "0.00E+00" rounds to whole "10", too wide, so the exponent goes to 1
        // and the second split gives 1.00E+01.
        for (int tries = 0; tries < 2; ++tries) {
            Decimal m = d;
            m.exponent -= exponent;
            Split(m, places, whole, fraction);
            // Rounding may carry into one more whole digit: the exponent takes it.
            if (static_cast<int>(whole.size()) <= whole_places) break;
            exponent += engineering ? whole_places : 1;
        }
    }
    // Zero has no digits: the exponent stays 0 and the placeholders alone show, as in "0.00E+00".
    std::string out;
    FillWhole(t, 0, point, whole, s.thousands, out);
    if (point < e) {
        out += '.';
        out += FillFraction(t, point + 1, e, fraction);
    }
    // A negative exponent always shows "-"; a positive one shows "+" only for E+.
    out += 'E';
    if (exponent < 0)
        out += '-';
    else if (t[e].ch == '+')
        out += '+';
    std::string digits = std::to_string(std::abs(exponent));
    int zeros = 0;
    for (std::size_t k = e + 1; k < t.size(); ++k)
        zeros += t[k].kind == Tok::Digit && t[k].ch == '0';
    // The count of 0 placeholders after E sets the least number of exponent digits: 4 under "00"
    // shows "04".
    if (static_cast<int>(digits.size()) < zeros)
        digits.insert(0, static_cast<std::size_t>(zeros - static_cast<int>(digits.size())), '0');
    // The exponent digits go at the first placeholder after E; the literals there keep their order
    // around it, and with no placeholder the digits come last.
    std::size_t first_digit = t.size();
    for (std::size_t k = e + 1; k < t.size(); ++k)
        if (t[k].kind == Tok::Digit) {
            if (first_digit == t.size()) {
                first_digit = k;
                out += digits;
            }
        } else if (t[k].kind == Tok::Literal) {
            out += t[k].text;
        }
    if (first_digit == t.size()) out += digits;
    return out;
}

// A number as a fraction: "# ?/?" a whole part and a proper fraction, "?/?" an improper one, the
// denominator fixed ("/16") or the best of as many digits as it has places.
std::string FractionNumber(const Section& s, double v) {
    // The caller only comes here when the section has a Slash token.
    const auto& t = s.tokens;
    std::size_t slash = 0;
    while (t[slash].kind != Tok::Slash)
        ++slash;
    std::size_t numerator_from = slash;
    // The numerator is the run of placeholders right before the slash. "# ?/?" gives
    // numerator_from 2, with # and the space before it.
    while (numerator_from > 0 && t[numerator_from - 1].kind == Tok::Digit)
        --numerator_from;
    // A placeholder before the numerator means a whole part is shown and the fraction is proper;
    // without one the fraction holds the whole value.
    const bool has_whole = CountDigits(t, 0, numerator_from) > 0;
    std::size_t denominator_to = slash + 1;
    long long fixed = 0;
    if (denominator_to < t.size() && t[denominator_to].kind == Tok::FixedDenominator) {
        fixed = std::atoll(t[denominator_to].text.c_str());
        ++denominator_to;
    } else {
        while (denominator_to < t.size() && t[denominator_to].kind == Tok::Digit)
            ++denominator_to;
    }
    // An unfixed denominator has 1 to 4 places; max_den is 9, 99, 999 or 9999.
    const int denominator_places = std::clamp(CountDigits(t, slash + 1, denominator_to), 1, 4);
    // The value is never negative here, since Number passes its magnitude.
    double whole = has_whole ? std::floor(v) : 0;
    const double rest = v - whole;
    long long num = 0, den = 1;
    if (fixed > 0) {
        den = fixed;
        num = std::llround(rest * static_cast<double>(fixed));
    } else {
        long long max_den = 9;
        for (int k = 1; k < denominator_places; ++k)
            max_den = max_den * 10 + 9;
        double best = 2;
        // Every denominator up to max_den is tried. The 1e-12 margin keeps the smallest
        // denominator among equal errors, so 0.75 gives 3/4, not 6/8. Example: 1.3 with "# ?/?"
        // gives 1 2/7.
        for (long long d = 1; d <= max_den; ++d) {
            const long long n = std::llround(rest * static_cast<double>(d));
            const double err = std::fabs(rest - static_cast<double>(n) / static_cast<double>(d));
            if (err < best - 1e-12) {
                best = err;
                num = n;
                den = d;
            }
        }
    }
    // A fraction that rounds to a whole, such as 0.97 giving 1/1, becomes one more whole with no
    // fraction.
    if (has_whole && num >= den && den > 0) {
        whole += 1;
        num = 0;
    }
    std::string whole_digits;
    {
        std::string fraction;
        // The whole part is turned into plain digits through Split, so no exponent notation can
        // show; 0 gives empty digits.
        Split(ToDecimal(whole), 0, whole_digits, fraction);
    }
    std::string out;
    if (has_whole) {
        // A whole part of zero shows only where the fraction is zero too.
        std::string shown = whole_digits;
        if (shown.empty() && num == 0) shown = "0";
        FillWhole(t, 0, numerator_from, shown, s.thousands, out);
    } else {
        // Without a whole part only the literals before the numerator show.
        for (std::size_t k = 0; k < numerator_from; ++k)
            if (t[k].kind == Tok::Literal) out += t[k].text;
    }
    if (has_whole && num == 0) {
        // No fraction to show: its places are spaces.
        for (std::size_t k = numerator_from; k < denominator_to; ++k)
            if (t[k].kind == Tok::Digit || t[k].kind == Tok::Slash) out += ' ';
        for (std::size_t k = denominator_to; k < t.size(); ++k)
            if (t[k].kind == Tok::Literal) out += t[k].text;
        return out;
    }
    // The numerator fills its placeholders as a whole number, without grouping.
    FillWhole(t, numerator_from, slash, std::to_string(num), false, out);
    out += '/';
    if (fixed > 0) {
        out += std::to_string(fixed);
    } else {
        const std::string d = std::to_string(den);
        out += d;
        for (std::size_t k = slash + 1 + d.size(); k < denominator_to; ++k)
            if (const char p = Pad(t[k].ch)) out += p;
    }
    for (std::size_t k = denominator_to; k < t.size(); ++k)
        if (t[k].kind == Tok::Literal) out += t[k].text;
    return out;
}

// The numbers of a shown number in the numerals of [DBNum1] to [DBNum3]: a whole number with
// units (full-width digits with [DBNum3]), decimal places one by one, the point full-width.
std::string JapaneseNumerals(const std::string& shown, int dbnum) {
    std::string out;
    bool after_point = false;
    for (std::size_t i = 0; i < shown.size();) {
        const char c = shown[i];
        // Each digit run, with commas that sit between digits, is one number. Example: "1,234.5"
        // with [DBNum1] gives 千二百三十四・五.
        if (c >= '0' && c <= '9') {
            // The digits of one number, its thousands separators left out.
            std::string run;
            std::size_t j = i;
            while (j < shown.size() && ((shown[j] >= '0' && shown[j] <= '9') ||
                                        (shown[j] == ',' && j + 1 < shown.size() &&
                                         shown[j + 1] >= '0' && shown[j + 1] <= '9')))
                if (shown[j++] != ',') run += shown[j - 1];
            // [DBNum3] and decimal places are written digit by digit; whole numbers of [DBNum1]
            // and [DBNum2] are written with units.
            out += after_point || dbnum == 3 ? DigitByDigit(run, dbnum) : WithUnits(run, dbnum);
            i = j;
            continue;
        }
        // Only a point followed by a digit is a decimal point; any other point is kept as written.
        if (c == '.' && i + 1 < shown.size() && shown[i + 1] >= '0' && shown[i + 1] <= '9') {
            out += dbnum == 3 ? "．" : "・";
            after_point = true;
            ++i;
            continue;
        }
        // Each hyphen becomes a minus sign character.
        if (c == '-') {
            out += "−";
            ++i;
            continue;
        }
        // Any other character ends the decimal places, so a later digit run is read as a whole
        // number.
        after_point = false;
        out += c;
        ++i;
    }
    return out;
}

// ---- showing a date ----

std::string TwoDigits(long long n) {
    char b[32];
    std::snprintf(b, sizeof b, "%02lld", n);
    return b;
}

// The text of one field of a date in the section's numerals.
std::string Field(long long n, int width, int dbnum, bool digit_by_digit = false) {
    // Width 1 shows the plain number, 2 pads it to two digits, a larger width pads it to that
    // width.
    std::string digits = width >= 2 ? TwoDigits(n) : std::to_string(n);
    if (width > 2) {
        char b[32];
        std::snprintf(b, sizeof b, "%0*lld", width, n);
        digits = b;
    }
    if (dbnum == 0) return digits;
    // Years pass digit_by_digit, so 2024 with [DBNum1] reads 二〇二四; other fields go through
    // WithUnits, so "05" reads 五.
    if (dbnum == 3 || digit_by_digit) return DigitByDigit(digits, dbnum);
    return WithUnits(digits, dbnum);
}

} // namespace

NumberFormat::NumberFormat(std::string_view code) {
    // The code is cut to kMaxCodeBytes, then to the length utf8::WholeLength gives for that cut.
    if (code.size() > kMaxCodeBytes) {
        code = code.substr(0, kMaxCodeBytes);
        code = code.substr(0, utf8::WholeLength(code));
    }
    // A General code skips parsing; Number then returns General text for every value.
    if (code.empty() || NumberFormats::IsGeneralCode(code)) {
        general_ = true;
        return;
    }
    const std::vector<std::string_view> parts = SplitSections(code);
    truth_ = IsTruthFormat(code);
    // Sections beyond the fourth are ignored.
    const std::size_t n = std::min<std::size_t>(parts.size(), 4);
    sections_.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        sections_.push_back(ParseSection(parts[i]));
    // The text section: the fourth, or the last of fewer when it holds @ and is not the first.
    if (n == 4) {
        // Example: "0;-0;0;@" takes the fourth section as text, even one without @, whose literals
        // alone then show.
        text_ = &sections_[3];
        number_sections_ = 3;
    } else if (sections_.back().text && n > 1) {
        // Example: "0;@" has one number section and a text section. No push follows, so the
        // pointer into sections_ stays valid.
        text_ = &sections_.back();
        number_sections_ = static_cast<int>(n) - 1;
    } else if (n == 1 && sections_[0].text) {
        // A lone "@" section has no number sections, so Choose gives no section and numbers show
        // as General.
        text_ = &sections_[0];
        number_sections_ = 0;
    } else {
        number_sections_ = static_cast<int>(n);
    }
}

NumberFormat::~NumberFormat() = default;
NumberFormat::NumberFormat(NumberFormat&& other) noexcept
    : sections_(std::move(other.sections_)), number_sections_(other.number_sections_),
      general_(other.general_), truth_(other.truth_) {
    // text_ is rebuilt from its index so that it points into this object's sections_.
    text_ = other.text_ ? &sections_[static_cast<std::size_t>(other.text_ - other.sections_.data())]
                        : nullptr;
}
NumberFormat& NumberFormat::operator=(NumberFormat&& other) noexcept {
    if (this == &other) return *this;
    // The index is taken before other.sections_ is moved from, while other.text_ still points into
    // it.
    const std::ptrdiff_t text_at = other.text_ ? other.text_ - other.sections_.data() : -1;
    sections_ = std::move(other.sections_);
    number_sections_ = other.number_sections_;
    general_ = other.general_;
    truth_ = other.truth_;
    text_ = text_at >= 0 ? &sections_[static_cast<std::size_t>(text_at)] : nullptr;
    return *this;
}

// Only the first section decides, whatever the later sections hold.
bool NumberFormat::IsDate() const {
    return number_sections_ > 0 && sections_[0].date;
}

const NumberFormat::Section* NumberFormat::Choose(double v, bool& negate) const {
    negate = false;
    // With no number sections there is nothing to choose, and the caller shows General text.
    if (number_sections_ == 0) return nullptr;
    const Section& first = sections_[0];
    const Section* second = number_sections_ >= 2 ? &sections_[1] : nullptr;
    const Section* third = number_sections_ >= 3 ? &sections_[2] : nullptr;
    // Without conditions: one section takes every value, a second takes negatives with the sign
    // removed, a third takes zero. Example: "0;(0)" with -5 shows "(5)".
    if (!first.has_condition && !(second && second->has_condition)) {
        if (!second) return &first;
        if (v < 0) {
            negate = true;
            return second;
        }
        if (v == 0 && third) return third;
        return &first;
    }
    // With conditions a negative number keeps its sign only in a section whose condition takes
    // negative numbers among others ("[<=100]"): one for negative numbers alone ("[<0]"), the
    // second section without a condition and the third show it without.
    const auto negative_only = [](const Section& x) {
        // Example: "[<0]" is negative-only; "[<=100]" is not, so a negative value chosen by it
        // keeps its "-".
        return x.has_condition && (x.op == "<" || x.op == "<=") && x.operand <= 0;
    };
    // A first section without a condition, beside a second that has one, takes positives when a
    // third exists and also zero when none does.
    if (first.has_condition ? first.Matches(v) : (third ? v > 0 : v >= 0)) {
        negate = v < 0 && negative_only(first);
        return &first;
    }
    if (second) {
        // Example: "[>=100]0;[<0]0;0" with -5 matches the second, whose "<0" removes the sign, so
        // "5" shows.
        if (second->has_condition ? second->Matches(v) : (!third || v < 0)) {
            negate = v < 0 && (negative_only(*second) || !second->has_condition);
            return second;
        }
        if (third) {
            negate = v < 0;
            return third;
        }
        // Example: "[>100]0;[<0]0" with 50 matches neither and has no third section, so General
        // text shows.
        return nullptr;
    }
    // A lone section with a failed condition is still used.
    return &first;
}

std::string NumberFormat::Number(double value, bool date1904) const {
    // Infinities and NaN never reach the sections.
    if (!std::isfinite(value)) return GeneralNumberText(value);
    if (general_) return GeneralNumberText(value);
    bool negate = false;
    const Section* s = Choose(value, negate);
    if (!s) return GeneralNumberText(value);
    double v = negate ? -value : value;
    if (s->date) {
        double serial = v;
        // Negative serials have no date, so the value shows as General text.
        if (serial < 0) return GeneralNumberText(value);
        if (date1904) serial += kOffset1904;
        // Serials past 9999-12-31, after the 1904 offset, show as General text.
        if (serial >= kLastSerial + 1) return GeneralNumberText(value);
        // The time of day to the places shown: hundredths of a second, or the places of ".000",
        // then cut to what is shown.
        const int shown = s->subsecond;
        // The time is rounded to at least hundredths of a second and then cut down to the places
        // shown. Example: 12:00:00.996 with no places rounds to 12:00:01.00 and shows 12:00:01,
        // while .994 shows 12:00:00.
        const int kept = std::max(shown, 2);
        const double unit = std::pow(10.0, kept);
        long long days = static_cast<long long>(std::floor(serial));
        long long ticks = std::llround((serial - static_cast<double>(days)) * 86400 * unit);
        const long long per_day = static_cast<long long>(86400 * unit);
        // Rounding can reach a whole day, as 23:59:59.999 does, which moves the date on by one.
        if (ticks >= per_day) {
            ticks -= per_day;
            ++days;
        }
        long long cut = 1;
        for (int k = shown; k < kept; ++k)
            cut *= 10;
        ticks = ticks / cut * cut;
        // The carry can push the date past 9999-12-31.
        if (static_cast<double>(days) > kLastSerial) return GeneralNumberText(value);
        DateParts p;
        DateOfSerial(days, p);
        const long long total_units = ticks / cut; // in 10^-shown seconds
        long long sub_unit = 1;
        for (int k = 0; k < shown; ++k)
            sub_unit *= 10;
        const long long seconds_of_day = total_units / sub_unit;
        const long long fraction = total_units % sub_unit;
        // ticks stays below one day, so hour is 0 to 23.
        const long long hour = seconds_of_day / 3600, minute = seconds_of_day / 60 % 60,
                        second = seconds_of_day % 60;
        // The era is looked up once for the whole section.
        const Era* era = EraOf(p);
        std::string out;
        const int db = s->dbnum;
        for (const auto& t : s->tokens) {
            switch (t.kind) {
            case Tok::Literal:
                out += t.text;
                break;
            case Tok::Year:
                // y and yy show the last two digits; three or more letters show four digits.
                if (t.count <= 2)
                    out += Field(p.year % 100, 2, db, true);
                else
                    out += Field(p.year, 4, db, true);
                break;
            case Tok::Month:
                // mmm shows three letters, mmmmm the first letter, mmmm and longer the full
                // English name. With the Japanese locale they show the month number, followed by 月
                // except for mmmmm.
                if (t.count <= 2)
                    out += Field(p.month, t.count, db);
                else if (s->locale == Section::Locale::Japanese)
                    out += t.count == 5 ? Field(p.month, 1, db) : Field(p.month, 1, db) + "月";
                else if (t.count == 5)
                    out += kMonths[p.month - 1][0];
                else
                    out += t.count == 3 ? std::string(kMonths[p.month - 1]).substr(0, 3)
                                        : std::string(kMonths[p.month - 1]);
                break;
            case Tok::Minute:
                out += Field(minute, t.count, db);
                break;
            case Tok::Day:
                // ddd and dddd show weekday names, which with the Japanese locale are kanji, with
                // 曜日 for dddd and longer.
                if (t.count <= 2)
                    out += Field(p.day, t.count, db);
                else if (s->locale == Section::Locale::Japanese)
                    out += std::string(kJapaneseDays[p.weekday]) + (t.count >= 4 ? "曜日" : "");
                else
                    out += t.count == 3 ? std::string(kDays[p.weekday]).substr(0, 3)
                                        : std::string(kDays[p.weekday]);
                break;
            // aaa and aaaa always show the Japanese weekday, with 曜日 for four or more.
            case Tok::Weekday:
                out += kJapaneseDays[p.weekday];
                if (t.count >= 4) out += "曜日";
                break;
            case Tok::Hour: {
                long long h = hour;
                // With AM/PM, hour 0 shows as 12 and 13 as 1.
                if (s->twelve_hours) h = h % 12 == 0 ? 12 : h % 12;
                out += Field(h, t.count, db);
                break;
            }
            case Tok::Second:
                out += Field(second, t.count, db);
                break;
            case Tok::SubSecond: {
                // fraction holds `shown` digits; a token with fewer places cuts the low digits.
                // Example: fraction 456 of three places under ".0" shows ".4".
                long long f = fraction;
                for (int k = t.count; k < shown; ++k)
                    f /= 10;
                char b[16];
                std::snprintf(b, sizeof b, ".%0*lld", t.count, f);
                out += b;
                break;
            }
            case Tok::AmPm: {
                const bool pm = hour >= 12;
                // AM/PM shows the Japanese forms unless the locale is another; A/P takes the first
                // or third character as written, keeping its case.
                if (t.ch == 'J' || (t.ch == 'A' && s->locale != Section::Locale::Other)) {
                    out += pm ? "午後" : "午前";
                } else if (t.ch == 'A') {
                    out += pm ? "PM" : "AM";
                } else {
                    out += pm ? t.text[2] : t.text[0];
                }
                break;
            }
            case Tok::Era:
                // g shows the era's letter, gg its short name, ggg and longer its full name.
                if (era)
                    out += t.count == 1 ? era->letter : t.count == 2 ? era->short_name : era->name;
                break;
            case Tok::EraYear: {
                // Example: 2019-05-01 gives 2019 - 2019 + 1 = 1, which shows as 元 with gannen; ee
                // pads to two digits.
                const int y = era ? p.year - era->start / 10000 + 1 : p.year;
                if (y == 1 && s->gannen)
                    out += "元";
                else
                    out += Field(y, t.count >= 2 ? 2 : 1, db);
                break;
            }
            case Tok::Elapsed: {
                // Elapsed time counts from the value itself, whatever the date system.
                const long long total_seconds =
                    (days - (date1904 ? static_cast<long long>(kOffset1904) : 0)) * 86400 +
                    seconds_of_day;
                // Example: value 1.5 shows 36 under [h], 2160 under [mm].
                const long long n = t.ch == 'h'   ? total_seconds / 3600
                                    : t.ch == 'm' ? total_seconds / 60
                                                  : total_seconds;
                out += Field(n, t.count, db);
                break;
            }
            default:
                break;
            }
        }
        // With no DBNum, a locale's numerals replace every digit of the date text one by one.
        if (s->natnum && !db) out = DigitByDigit(out, s->natnum);
        return out;
    }
    // A number section.
    const bool minus = v < 0;
    // The sign is handled after the digits are laid out, so sections only ever see the magnitude.
    v = std::fabs(v);
    // One percent sign or several, the value is multiplied by 100 once; each scaling comma divides
    // by 1000.
    if (s->percent) v *= 100;
    for (int k = 0; k < s->scale; ++k)
        v /= 1000;
    std::string out;
    bool has_exponent = false, has_slash = false;
    for (const auto& t : s->tokens) {
        has_exponent = has_exponent || t.kind == Tok::Exponent;
        has_slash = has_slash || t.kind == Tok::Slash;
    }
    // zero_shown decides whether a negative value's sign is left off.
    bool zero_shown = true;
    // General inside a section without placeholders: "General\" kg\"" with 5 shows "5 kg".
    if (s->general && !s->digits) {
        for (const auto& t : s->tokens)
            out += t.kind == Tok::General   ? GeneralNumberText(v)
                   : t.kind == Tok::Literal ? t.text
                   : t.kind == Tok::Percent ? std::string("%")
                                            : std::string();
        zero_shown = v == 0 || GeneralNumberText(v) == "0";
    } else if (has_exponent && s->digits) {
        // Exponent and fraction forms need digit placeholders; without them the section falls to
        // the plain form.
        out = ScientificNumber(*s, v);
        zero_shown = v == 0;
    } else if (has_slash && s->digits) {
        out = FractionNumber(*s, v);
        zero_shown = v == 0;
    } else {
        out = PlainNumber(*s, v);
        // The plain form shows zero when no digit 1 to 9 appears; -0.004 under "0.00" shows "0.00"
        // without a sign.
        zero_shown =
            std::none_of(out.begin(), out.end(), [](char c) { return c >= '1' && c <= '9'; });
    }
    // DBNum numerals do not apply to a number with an exponent; the locale's numerals still do.
    if (s->dbnum && !has_exponent)
        out = JapaneseNumerals(out, s->dbnum);
    else if (s->natnum)
        out = DigitByDigit(out, s->natnum);
    // A number that rounds to zero shows without its sign.
    if (minus && !zero_shown) out.insert(0, s->dbnum && !has_exponent ? "−" : "-");
    // A sign added here goes in front of any literals the section shows first.
    return out;
}

std::string NumberFormat::Text(std::string_view text) const {
    // Without a text section the text shows as it is.
    if (!text_) return std::string(text);
    std::string out;
    // Only @ and literal tokens show: "\"Note: \"@" with "abc" shows "Note: abc".
    for (const auto& t : text_->tokens) {
        if (t.kind == Tok::At)
            out += text;
        else if (t.kind == Tok::Literal)
            out += t.text;
    }
    return out;
}

const NumberFormat& FormatCache::Get(std::string_view code) {
    // The code text itself is the key, so codes that differ only in case are parsed and kept
    // apart.
    auto it = formats_.find(std::string(code));
    if (it != formats_.end()) return *it->second;
    // Reaching kMaxEntries clears the whole map, so a reference from an earlier Get is valid only
    // until then. Entries sit behind unique_ptr, so adding entries moves no format.
    if (formats_.size() >= kMaxEntries) formats_.clear();
    auto made = std::make_unique<NumberFormat>(code);
    const NumberFormat& f = *made;
    formats_.emplace(std::string(code), std::move(made));
    return f;
}

std::string_view BuiltInFormatCode(int id) {
    for (const auto& b : kBuiltIns)
        if (b.id == id) return b.code;
    // An id not in the table gives an empty code.
    return {};
}

std::string_view NamedFormatCode(std::string_view name) {
    for (const auto& n : kNamed)
        if (n.name.size() == name.size() && StartsWithNoCase(name, 0, n.name)) return n.code;
    // A text that names no format is returned as it is, to be read as a format code itself.
    return name;
}

} // namespace qs::workbook
