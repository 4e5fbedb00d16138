/*
 * Turns cell values into the text they show and converts between date forms: error codes to their
 * names and back, 1900- and 1904-system serial numbers to automation dates (days since 1899-12-30)
 * and back, ISO-style text to dates, and numbers to General text. CellText picks by the value's
 * alternative, handing texts and numbers to the NumberFormat; a date value goes to DateText in the
 * General format, else back through SerialFromDate to the format. DateText finds the calendar date
 * with CivilFromDays after shifting the day number to count from 1970-01-01.
 */
#include "workbook/cell_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "workbook/number_format.h"

namespace qs::workbook {

namespace {

struct ErrorName {
    std::uint8_t code;
    std::string_view text;
};
// Searched one entry at a time by both ErrorText and ErrorCode; a code or text not listed gives an
// empty text or none.
constexpr ErrorName kErrors[] = {
    {0x00, "#NULL!"}, {0x07, "#DIV/0!"}, {0x0F, "#VALUE!"}, {0x17, "#REF!"},
    {0x1D, "#NAME?"}, {0x24, "#NUM!"},   {0x2A, "#N/A"},
};

// Automation dates: day 0 is 1899-12-30. Day numbers since 1970-01-01 to a civil date.
void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    // Shifts the count to start at 0000-03-01 so each leap day ends a year; an era is 400 years of
    // 146097 days, floored for negative days. Example: z = 0 gives doe 135080, yoe 369, doy 306,
    // mp 10, so day 1, month 1, year 1969 + 1 = 1970.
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

bool IsTruthFormat(std::string_view code) {
    bool any = false;
    // Runs while start <= size, so a trailing ';' leaves an empty last section that fails, and an
    // empty code is one empty section, giving false.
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

std::optional<DateTime> DateFromSerial(double serial, bool date1904) {
    if (!std::isfinite(serial) || serial < 0) return std::nullopt;
    // Day 0 of the automation date plus the fraction, so DateText shows the time alone.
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
    // Keeps every time of day within 9999-12-31.
    if (date >= kLastDate + 1) return std::nullopt;
    return DateTime{date};
}

double SerialFromDate(DateTime d, bool date1904) {
    if (date1904) return d.date - kOffset1904;
    // Undoes the +1 for automation days 1 to below 61; a value below 1 passes as a time of day. In
    // the 1904 system, 1904-01-01 (1462) gives 0.
    if (d.date >= 1 && d.date < 61) return d.date - 1;
    return d.date;
}

std::optional<DateTime> DateFromIso(std::string_view s) {
    // Takes exactly len characters at 'at', all of which must parse, so "2024-1-05" is refused.
    auto num = [&](std::size_t at, std::size_t len, int& out) {
        if (s.size() < at + len) return false;
        auto [p, ec] = std::from_chars(s.data() + at, s.data() + at + len, out);
        return ec == std::errc() && p == s.data() + at + len;
    };
    // The defaults are day 0, so a time alone such as "T09:05:00" gives only the fraction 0.378...
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0, sec = 0;
    double fraction = 0;
    std::size_t t = 0;
    if (!s.starts_with("T")) {
        if (!num(0, 4, y) || s.size() < 10 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' ||
            !num(8, 2, d))
            return std::nullopt;
        t = 10;
    }
    if (t < s.size()) {
        if (s[t] != 'T' || !num(t + 1, 2, h) || s.size() < t + 9 || s[t + 3] != ':' ||
            !num(t + 4, 2, mi) || s[t + 6] != ':' || !num(t + 7, 2, sec))
            return std::nullopt;
        // Parts of a second: ".000".
        if (s.size() > t + 10 && s[t + 9] == '.') {
            double scale = 0.1;
            // Reads up to nine digits, stopping at the first non-digit; anything after it is not
            // checked.
            for (std::size_t k = t + 10; k < s.size() && k < t + 19 && s[k] >= '0' && s[k] <= '9';
                 ++k, scale /= 10)
                fraction += (s[k] - '0') * scale;
        }
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    // Days since 1899-12-30.
    const int yy = y - (mo <= 2);
    const int era = (yy >= 0 ? yy : yy - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(yy - era * 400);
    const unsigned doy = (153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = static_cast<long long>(era) * 146097 + doe - 719468 + 25569;
    if (days < 0 || days > 2958465) return std::nullopt;
    return DateTime{static_cast<double>(days) + (h * 3600 + mi * 60 + sec + fraction) / 86400.0};
}

std::string GeneralNumberText(double d) {
    if (std::isnan(d)) return "NAN";
    if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
    if (d == 0) return "0";
    char buf[64];
    // %.15G keeps 15 significant digits, drops trailing zeros and uses exponent form when the
    // exponent is below -4 or at least 15.
    std::snprintf(buf, sizeof buf, "%.15G", d);
    std::string s(buf);
    auto e = s.find('E');
    if (e == std::string::npos) return s;
    // "1.5E-07" -> "1.5E-7", "1E+20" -> "1E20"
    std::string mantissa = s.substr(0, e);
    std::string exponent = s.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
    // Strips the exponent's leading zeros but keeps its last digit, so "07" becomes "7" and "00"
    // becomes "0".
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "E" + (negative ? "-" : "") + exponent;
}

std::string CellText(const CellValue& value, const NumberFormat& format, bool date1904) {
    if (const auto* t = std::get_if<Text>(&value)) return *t ? format.Text(**t) : std::string();
    if (const auto* d = std::get_if<double>(&value)) return format.Number(*d, date1904);
    if (const auto* b = std::get_if<bool>(&value)) return *b ? "TRUE" : "FALSE";
    if (const auto* e = std::get_if<CellError>(&value)) return std::string(ErrorText(e->code));
    if (const auto* d = std::get_if<DateTime>(&value)) {
        if (format.IsGeneral()) return DateText(*d);
        return format.Number(SerialFromDate(*d, date1904), date1904);
    }
    return {};
}

std::string DateText(DateTime d) {
    // Whole seconds; the fraction counts away from day 0 on both sides of it.
    double days = std::trunc(d.date);
    long long seconds = std::llround(std::fabs(d.date - days) * 86400);
    // Rounding can reach a whole day: 0.9999999 gives 86400 seconds, moved to the next day as 0
    // seconds.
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
