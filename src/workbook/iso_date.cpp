/*
 * Parses the fixed-width forms yyyy-mm-dd, yyyy-mm-ddThh:mm:ss and Thh:mm:ss into days since
 * 1899-12-30 plus the time as a fraction of a day. A text holding only a time keeps the default
 * date 1899-12-30, which is day 0.
 */
#include "workbook/iso_date.h"

#include <charconv>

namespace qs::workbook {

std::optional<DateTime> DateFromIso(std::string_view s) {
    // Reads exactly len characters starting at at as one integer. It fails when the text is too
    // short or when from_chars stops before their end.
    auto num = [&](std::size_t at, std::size_t len, int& out) {
        if (s.size() < at + len) return false;
        auto [p, ec] = std::from_chars(s.data() + at, s.data() + at + len, out);
        return ec == std::errc() && p == s.data() + at + len;
    };
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0, sec = 0;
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
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    // Days since 1899-12-30.
    const int yy = y - (mo <= 2);
    const int era = (yy >= 0 ? yy : yy - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(yy - era * 400);
    const unsigned doy = (153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Example: 1900-01-01 gives yy 1899, era 4, yoe 299, doy 306 and doe 109513, so days = 584388
    // + 109513 - 719468 + 25569 = 2.
    const long long days = static_cast<long long>(era) * 146097 + doe - 719468 + 25569;
    if (days < 0 || days > 2958465) return std::nullopt;
    return DateTime{static_cast<double>(days) + (h * 3600 + mi * 60 + sec) / 86400.0};
}

} // namespace qs::workbook
