#include "workbook/cell_text.h"

#include <cmath>
#include <cstdio>

#include "text/utf8.h"

namespace qs::workbook {

namespace {

struct ErrorName {
    std::uint8_t code;
    std::string_view text;
};
constexpr ErrorName kErrors[] = {
    {0x00, "#NULL!"}, {0x07, "#DIV/0!"}, {0x0F, "#VALUE!"}, {0x17, "#REF!"},
    {0x1D, "#NAME?"}, {0x24, "#NUM!"},   {0x2A, "#N/A"},
};

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view s, std::size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (Lower(s[at + i]) != word[i]) return false;
    return true;
}

// Automation dates: day 0 is 1899-12-30. Day numbers since 1970-01-01 to a civil date.
void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

constexpr long long kDay0FromUnix = -25569; // 1899-12-30
constexpr double kLastDate = 2958465;       // 9999-12-31
constexpr double kOffset1904 = 1462;        // 1904-01-01

} // namespace

std::string_view ErrorText(std::uint8_t code) {
    for (const auto& e : kErrors)
        if (e.code == code) return e.text;
    return {};
}

std::optional<std::uint8_t> ErrorCode(std::string_view text) {
    for (const auto& e : kErrors)
        if (e.text == text) return e.code;
    return std::nullopt;
}

bool IsDateTimeFormat(std::string_view code) {
    for (std::size_t i = 0; i < code.size();) {
        const char c = code[i];
        const char l = Lower(c);
        if (c == ';') break; // only the first section counts
        if (c == '"') {
            const auto end = code.find('"', i + 1);
            if (end == std::string_view::npos) break;
            i = end + 1;
        } else if (c == '\\' || c == '_' || c == '*') {
            // The next character is shown as it stands (or gives a width or a fill).
            i += 1;
            // A character is as long as its first byte announces, broken or not (the files'
            // readers hand over well-formed codes).
            if (i < code.size()) i += utf8::LeadLength(static_cast<unsigned char>(code[i]));
        } else if (c == '[') {
            const auto end = code.find(']', i + 1);
            if (end == std::string_view::npos) break;
            const std::string_view inside = code.substr(i + 1, end - i - 1);
            // Elapsed hours, minutes or seconds: [h], [mm], [ss] ...
            if (!inside.empty() && inside.find_first_not_of(inside[0]) == std::string_view::npos &&
                (Lower(inside[0]) == 'h' || Lower(inside[0]) == 'm' || Lower(inside[0]) == 's'))
                return true;
            i = end + 1; // colour, condition, locale, number system
        } else if (StartsWithNoCase(code, i, "general")) {
            i += 7;
        } else if (l == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
            i += 2; // the exponent of a scientific number
        } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's' || l == 'g' ||
                   l == 'e' || StartsWithNoCase(code, i, "am/pm") ||
                   StartsWithNoCase(code, i, "a/p") || StartsWithNoCase(code, i, "aaa")) {
            return true;
        } else {
            i += utf8::LeadLength(static_cast<unsigned char>(c)); // as above
        }
    }
    return false;
}

bool IsTruthFormat(std::string_view code) {
    bool any = false;
    for (std::size_t start = 0; start <= code.size();) {
        auto end = code.find(';', start);
        if (end == std::string_view::npos) end = code.size();
        std::string_view section = code.substr(start, end - start);
        std::string upper;
        for (char c : section)
            upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper != "\"TRUE\"" && upper != "\"FALSE\"") return false;
        any = true;
        start = end + 1;
    }
    return any;
}

bool IsBuiltInDateTimeFormat(int id) {
    return (id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) ||
           (id >= 50 && id <= 58);
}

std::optional<DateTime> DateFromSerial(double serial, bool date1904) {
    if (!std::isfinite(serial) || serial < 0) return std::nullopt;
    if (serial < 1) return DateTime{serial}; // a time of day alone
    double date;
    if (date1904) {
        date = serial + kOffset1904;
    } else if (serial < 60) {
        date = serial + 1; // before the fictitious 1900-02-29
    } else if (serial < 61) {
        return std::nullopt;
    } else {
        date = serial;
    }
    if (date >= kLastDate + 1) return std::nullopt;
    return DateTime{date};
}

NumberKind KindOfFormat(std::string_view code) {
    if (IsTruthFormat(code)) return NumberKind::Truth;
    return IsDateTimeFormat(code) ? NumberKind::Date : NumberKind::Number;
}

NumberKind KindOfBuiltInFormat(int id) {
    return IsBuiltInDateTimeFormat(id) ? NumberKind::Date : NumberKind::Number;
}

CellValue NumberCell(double value, NumberKind kind, bool date1904) {
    if (kind == NumberKind::Truth) return value != 0;
    if (kind == NumberKind::Date)
        if (auto date = DateFromSerial(value, date1904)) return *date;
    return value;
}

double SerialFromDate(DateTime d) {
    if (d.date >= 1 && d.date < 61) return d.date - 1;
    return d.date;
}

std::string DateText(DateTime d) {
    // Whole seconds; the fraction counts away from day 0 on both sides of it.
    double days = std::trunc(d.date);
    long long seconds = std::llround(std::fabs(d.date - days) * 86400);
    if (seconds >= 86400) {
        seconds -= 86400;
        days += d.date < 0 ? -1 : 1;
    }
    const auto day = static_cast<long long>(days);
    char buf[64];
    const int h = static_cast<int>(seconds / 3600), mi = static_cast<int>(seconds / 60 % 60),
              s = static_cast<int>(seconds % 60);
    if (day == 0) {
        std::snprintf(buf, sizeof buf, "%d:%02d:%02d", h, mi, s);
        return buf;
    }
    long long y;
    unsigned m, dd;
    CivilFromDays(day + kDay0FromUnix, y, m, dd);
    if (seconds == 0)
        std::snprintf(buf, sizeof buf, "%04lld/%02u/%02u", y, m, dd);
    else
        std::snprintf(buf, sizeof buf, "%04lld/%02u/%02u %d:%02d:%02d", y, m, dd, h, mi, s);
    return buf;
}

} // namespace qs::workbook
