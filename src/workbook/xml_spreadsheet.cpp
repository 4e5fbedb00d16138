#include "workbook/xml_spreadsheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "text/utf8.h"
#include "workbook/cell_text.h"
#include "workbook/number_format.h"

namespace qs::workbook {

namespace {

// ---- writing ----

void Escaped(std::string& out, std::string_view text) {
    while (!text.empty()) {
        const utf8::Char c = utf8::Decode(text);
        const std::string_view bytes = text.substr(0, c.length);
        text.remove_prefix(c.length);
        switch (c.code) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            // Characters XML cannot hold (other control characters, broken bytes) are left out.
            if (c.code < 0x20 || c.code == 0xFFFE || c.code == 0xFFFF || !c.ok) break;
            out += bytes;
        }
    }
}

std::string Number(double d) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", d);
    return b;
}

std::string IsoText(DateTime d) {
    const double days = std::floor(d.date);
    long long ms = std::llround((d.date - days) * 86400000.0);
    long long z = static_cast<long long>(days) - 25569 + 719468; // days since 0000-03-01
    if (ms >= 86400000) {
        ms -= 86400000;
        ++z;
    }
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = static_cast<long long>(yoe) + era * 400 + (month <= 2);
    char b[64];
    std::snprintf(b, sizeof b, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lld", year, month, day,
                  ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return b;
}

} // namespace

std::string WriteXmlSpreadsheet(const Sheet& sheet, const NumberFormats& formats,
                                const CellRange& range, bool date1904) {
    // The styles: one for each number format the range's cells name.
    std::map<NumberFormats::Index, int> styles;
    FormatCache parsed;
    const auto& cells = sheet.Cells();
    const auto first =
        std::lower_bound(cells.begin(), cells.end(), range.first_row,
                         [](const Sheet::Cell& c, std::uint32_t row) { return c.row < row; });
    auto inside = [&](const Sheet::Cell& c) { return range.Holds(c.row, c.col); };
    for (auto it = first; it != cells.end() && it->row <= range.last_row; ++it)
        if (inside(*it) && it->format != NumberFormats::kGeneral)
            styles.emplace(it->format, static_cast<int>(styles.size()) + 62);
    std::string out =
        "<?xml version=\"1.0\"?>\r\n<?mso-application progid=\"Excel.Sheet\"?>\r\n"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\r\n"
        " xmlns:o=\"urn:schemas-microsoft-com:office:office\"\r\n"
        " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\r\n"
        " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"\r\n"
        " xmlns:html=\"http://www.w3.org/TR/REC-html40\">\r\n <Styles>\r\n"
        "  <Style ss:ID=\"Default\" ss:Name=\"Normal\">\r\n   <NumberFormat/>\r\n  </Style>\r\n";
    for (const auto& [format, id] : styles) {
        out += "  <Style ss:ID=\"s" + std::to_string(id) + "\">\r\n   <NumberFormat ss:Format=\"";
        Escaped(out, formats.Code(format));
        out += "\"/>\r\n  </Style>\r\n";
    }
    out += " </Styles>\r\n <Worksheet ss:Name=\"";
    Escaped(out, sheet.name);
    out += "\">\r\n  <Table ss:ExpandedColumnCount=\"" +
           std::to_string(range.last_col - range.first_col + 1) + "\" ss:ExpandedRowCount=\"" +
           std::to_string(range.last_row - range.first_row + 1) +
           "\" x:FullColumns=\"1\" x:FullRows=\"1\">\r\n";
    // Each row with a cell to write: cells holding a value, and the first cells of merged
    // rectangles (the cells they cover are left out).
    std::map<std::pair<std::uint32_t, std::uint32_t>, const CellRange*> starts;
    for (const auto& m : sheet.merged) {
        if (m.last_row < range.first_row || m.first_row > range.last_row ||
            m.last_col < range.first_col || m.first_col > range.last_col)
            continue;
        const std::uint32_t r = std::max(m.first_row, range.first_row),
                            c = std::max(m.first_col, range.first_col);
        starts.emplace(std::make_pair(r, c), &m);
    }
    auto covered = [&](std::uint32_t r, std::uint32_t c) {
        const CellRange* m = sheet.MergeAt(static_cast<int>(r), static_cast<int>(c));
        return m && (r != std::max(m->first_row, range.first_row) ||
                     c != std::max(m->first_col, range.first_col));
    };
    auto it = first;
    auto start = starts.begin();
    while (true) {
        while (it != cells.end() && it->row <= range.last_row && !inside(*it))
            ++it;
        const bool more_cells = it != cells.end() && it->row <= range.last_row;
        if (!more_cells && start == starts.end()) break;
        const std::uint32_t row = !more_cells             ? start->first.first
                                  : start == starts.end() ? it->row
                                                          : std::min(it->row, start->first.first);
        out += "   <Row ss:Index=\"" + std::to_string(row - range.first_row + 1) + "\">\r\n";
        while (true) {
            while (it != cells.end() && it->row == row && !inside(*it))
                ++it;
            const bool cell_here = it != cells.end() && it->row == row;
            const bool start_here = start != starts.end() && start->first.first == row;
            if (!cell_here && !start_here) break;
            std::uint32_t col = !cell_here ? start->first.second
                                : !start_here
                                    ? it->col
                                    : std::min<std::uint32_t>(it->col, start->first.second);
            const Sheet::Cell* cell = cell_here && it->col == col ? &*it : nullptr;
            const CellRange* merge =
                start_here && start->first.second == col ? start->second : nullptr;
            if (cell) ++it;
            if (merge) ++start;
            if (!merge && covered(row, col)) continue;
            out += "    <Cell ss:Index=\"" + std::to_string(col - range.first_col + 1) + "\"";
            if (merge) {
                const std::uint32_t across = std::min(merge->last_col, range.last_col) - col,
                                    down = std::min(merge->last_row, range.last_row) - row;
                if (across) out += " ss:MergeAcross=\"" + std::to_string(across) + "\"";
                if (down) out += " ss:MergeDown=\"" + std::to_string(down) + "\"";
            }
            if (cell && cell->format != NumberFormats::kGeneral)
                out += " ss:StyleID=\"s" + std::to_string(styles.at(cell->format)) + "\"";
            out += ">";
            if (cell) {
                const CellValue& v = cell->value;
                if (const auto* t = std::get_if<Text>(&v)) {
                    out += "<Data ss:Type=\"String\">";
                    if (*t) Escaped(out, **t);
                    out += "</Data>";
                } else if (const auto* d = std::get_if<double>(&v)) {
                    const auto date = parsed.Get(formats.Code(cell->format)).IsDate()
                                          ? DateFromSerial(*d, date1904)
                                          : std::nullopt;
                    out += date ? "<Data ss:Type=\"DateTime\">" + IsoText(*date) + "</Data>"
                                : "<Data ss:Type=\"Number\">" + Number(*d) + "</Data>";
                } else if (const auto* b = std::get_if<bool>(&v)) {
                    out += std::string("<Data ss:Type=\"Boolean\">") + (*b ? "1" : "0") + "</Data>";
                } else if (const auto* e = std::get_if<CellError>(&v)) {
                    out += "<Data ss:Type=\"Error\">" + std::string(ErrorText(e->code)) + "</Data>";
                } else if (const auto* dt = std::get_if<DateTime>(&v)) {
                    out += "<Data ss:Type=\"DateTime\">" + IsoText(*dt) + "</Data>";
                }
            }
            out += "</Cell>\r\n";
        }
        out += "   </Row>\r\n";
    }
    out += "  </Table>\r\n </Worksheet>\r\n</Workbook>\r\n";
    return out;
}

} // namespace qs::workbook
