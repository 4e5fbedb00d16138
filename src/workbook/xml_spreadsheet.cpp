#include "workbook/xml_spreadsheet.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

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

namespace {

// ---- reading ----

constexpr int kMaxDepth = 64;

std::string_view Local(const XML_Char* name) {
    std::string_view n = name;
    // expat without namespace processing: "ss:Cell" or "Cell"
    const auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::string_view Attr(const XML_Char** attrs, std::string_view local) {
    for (; attrs && attrs[0]; attrs += 2)
        if (Local(attrs[0]) == local) return attrs[1];
    return {};
}

long Whole(std::string_view v, long fallback = 0) {
    long n = fallback;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    return ec == std::errc() && p == v.data() + v.size() ? n : fallback;
}

struct Reader {
    XML_Parser parser = nullptr;
    Book book;
    std::vector<Sheet::Cell> cells;
    std::vector<CellRange> merged;
    std::string error;
    int depth = 0;

    // Styles: their number format and the style they take what they do not say from.
    struct Style {
        bool has_format = false;
        NumberFormats::Index format = NumberFormats::kGeneral;
        std::string parent;
    };
    std::unordered_map<std::string, Style> styles;
    std::string style; // the style being read
    bool in_styles = false;

    int worksheets = 0; // worksheets begun; only the first is read
    bool in_table = false;
    std::map<long, std::string> column_styles; // by column from 1
    long next_column_index = 1;
    long row = 0, col = 0; // the current row and next cell's column, from 1
    std::string row_style;
    bool in_cell = false, in_data = false;
    std::string cell_style, data_type, data;
    std::size_t data_units = 0;

    void Fail(std::string why) {
        if (error.empty()) error = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }

    NumberFormats::Index FormatOf(const std::string& id) {
        // Follow the parents a few steps: a loop of parents ends there.
        std::string at = id.empty() ? std::string("Default") : id;
        for (int step = 0; step < 16; ++step) {
            auto it = styles.find(at);
            if (it == styles.end()) break;
            if (it->second.has_format) return it->second.format;
            if (it->second.parent.empty()) break;
            at = it->second.parent;
        }
        if (at != "Default" && id != "Default") return FormatOf("Default");
        return NumberFormats::kGeneral;
    }

    void Start(std::string_view name, const XML_Char** attrs) {
        if (name == "Styles") {
            in_styles = true;
        } else if (in_styles && name == "Style") {
            style = Attr(attrs, "ID");
            if (styles.size() < NumberFormats::kMaxFormats)
                styles[style].parent = std::string(Attr(attrs, "Parent"));
        } else if (in_styles && name == "NumberFormat" && !style.empty()) {
            auto it = styles.find(style);
            if (it == styles.end()) return;
            it->second.has_format = true;
            it->second.format = book.formats.Add(NamedFormatCode(Attr(attrs, "Format")));
        } else if (name == "Worksheet") {
            ++worksheets;
        } else if (worksheets != 1) {
            return;
        } else if (name == "Table") {
            in_table = true;
            row = 0;
        } else if (in_table && name == "Column") {
            const long index = Whole(Attr(attrs, "Index"), next_column_index);
            const long span = std::clamp(Whole(Attr(attrs, "Span"), 0), 0L, 16383L);
            if (index < 1 || index > kXlsxMaxColumns) return Fail("a column beyond the limit");
            const std::string id(Attr(attrs, "StyleID"));
            for (long c = index; c <= std::min<long>(index + span, kXlsxMaxColumns); ++c)
                if (!id.empty()) column_styles[c] = id;
            next_column_index = index + span + 1;
        } else if (in_table && name == "Row") {
            row = Whole(Attr(attrs, "Index"), row + 1);
            if (row < 1 || row > kXlsxMaxRows) return Fail("a row beyond the limit");
            row_style = Attr(attrs, "StyleID");
            col = 1;
        } else if (in_table && name == "Cell") {
            if (row < 1) row = 1;
            col = Whole(Attr(attrs, "Index"), col);
            if (col < 1 || col > kXlsxMaxColumns) return Fail("a column beyond the limit");
            in_cell = true;
            cell_style = Attr(attrs, "StyleID");
            if (cell_style.empty()) cell_style = row_style;
            if (cell_style.empty()) {
                auto it = column_styles.find(col);
                if (it != column_styles.end()) cell_style = it->second;
            }
            data_type.clear();
            data.clear();
            data_units = 0;
            const long across = std::clamp(Whole(Attr(attrs, "MergeAcross")), 0L, 16383L);
            const long down = std::clamp(Whole(Attr(attrs, "MergeDown")), 0L, 1048575L);
            if (across || down) {
                if (merged.size() >= kMaxMergedRanges) return Fail("too many merged cells");
                merged.push_back(
                    {static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(col - 1),
                     static_cast<std::uint32_t>(std::min<long>(row - 1 + down, kXlsxMaxRows - 1)),
                     static_cast<std::uint32_t>(
                         std::min<long>(col - 1 + across, kXlsxMaxColumns - 1))});
            }
            cell_across_ = across;
        } else if (in_cell && name == "Data") {
            in_data = true;
            data_type = Attr(attrs, "Type");
        }
    }

    void End(std::string_view name) {
        if (name == "Styles") {
            in_styles = false;
        } else if (in_styles && name == "Style") {
            style.clear();
        } else if (worksheets != 1) {
            return;
        } else if (name == "Table") {
            in_table = false;
        } else if (in_cell && name == "Data") {
            in_data = false;
        } else if (in_cell && name == "Cell") {
            in_cell = false;
            AddCell();
            col += 1 + cell_across_;
        }
    }

    void Chars(std::string_view s) {
        if (!in_data) return;
        data += s.substr(0, utf8::PrefixWithinUtf16Units(s, data_units, kMaxCellChars));
    }

    void AddCell() {
        CellValue v;
        if (data_type == "String") {
            v = MakeText(data);
        } else if (data_type == "Number") {
            double d = 0;
            auto [p, ec] = std::from_chars(data.data(), data.data() + data.size(), d);
            if (ec == std::errc() && p == data.data() + data.size())
                v = d;
            else
                v = MakeText(data);
        } else if (data_type == "DateTime") {
            if (auto d = DateFromIso(data))
                v = *d;
            else
                v = MakeText(data);
        } else if (data_type == "Boolean") {
            v = data == "1" || data == "true" || data == "TRUE";
        } else if (data_type == "Error") {
            if (auto code = ErrorCode(data)) v = CellError{*code};
        }
        if (IsEmpty(v)) return;
        if (cells.size() >= kMaxFileCells) return Fail("too many cells");
        cells.push_back({static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(col - 1),
                         std::move(v), FormatOf(cell_style)});
    }

    long cell_across_ = 0;
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto& r = *static_cast<Reader*>(data);
    if (++r.depth > kMaxDepth) return r.Fail("elements nested too deeply");
    r.Start(Local(name), attrs);
}

void XMLCALL OnEnd(void* data, const XML_Char* name) {
    auto& r = *static_cast<Reader*>(data);
    --r.depth;
    r.End(Local(name));
}

void XMLCALL OnChars(void* data, const XML_Char* s, int len) {
    static_cast<Reader*>(data)->Chars(std::string_view(s, static_cast<std::size_t>(len)));
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Reader*>(data)->Fail("a document type declaration");
}

} // namespace

Book ReadXmlSpreadsheet(std::string_view xml) {
    Reader r;
    r.parser = XML_ParserCreate("UTF-8");
    if (!r.parser) throw BookFileError(ErrorKind::OutOfMemory, "out of memory");
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(r.parser, OnChars);
    XML_SetStartDoctypeDeclHandler(r.parser, OnDoctype);
    bool ok = true;
    for (std::size_t at = 0; ok && (at < xml.size() || at == 0);) {
        const std::size_t n = std::min<std::size_t>(xml.size() - at, 1u << 20);
        const bool last = at + n == xml.size();
        ok = XML_Parse(r.parser, xml.data() + at, static_cast<int>(n), last) == XML_STATUS_OK;
        at += n;
        if (last) break;
    }
    std::string why = r.error;
    if (!ok && why.empty())
        why = std::string("not well-formed XML (") + XML_ErrorString(XML_GetErrorCode(r.parser)) +
              ")";
    XML_ParserFree(r.parser);
    if (!why.empty()) throw BookFileError(ErrorKind::DamagedBook, "the XML spreadsheet " + why);
    if (r.worksheets == 0)
        throw BookFileError(ErrorKind::NotWorkbook, "not an XML spreadsheet (no worksheet)");
    auto sheet = std::make_shared<Sheet>();
    sheet->Load(std::move(r.cells));
    sheet->merged = std::move(r.merged);
    r.book.sheets.push_back(std::move(sheet));
    return std::move(r.book);
}

} // namespace qs::workbook
