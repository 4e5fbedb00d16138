// Binary workbook writer: a BIFF8 "Workbook" stream (globals: fonts, cell formats, sheets, shared
// strings; then one substream per sheet) inside a compound file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "text/utf8.h"
#include "workbook/cell_text.h"
#include "workbook/xls/biff_records.h"
#include "workbook/xls/compound_file.h"
#include "workbook/xls/xls.h"

namespace qs::workbook {

namespace {

using namespace biff;

constexpr std::size_t kMaxRecordData = 8224;
constexpr std::uint16_t kXfGeneral = 15;  // first cell format: general
constexpr std::uint16_t kXfText = 16;     // cell format with the text number format "@"
constexpr std::uint16_t kFormatText = 49; // built-in number format "@"

class Stream {
public:
    std::vector<std::uint8_t> bytes;

    void U8(std::uint8_t v) { bytes.push_back(v); }
    void U16(std::uint16_t v) {
        bytes.push_back(v & 0xFF);
        bytes.push_back(v >> 8);
    }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back((v >> (8 * i)) & 0xFF);
    }
    void F64(double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        for (int i = 0; i < 8; ++i)
            bytes.push_back((v >> (8 * i)) & 0xFF);
    }
    // Starts a record; End() fills in its length.
    void Begin(std::uint16_t type) {
        U16(type);
        length_at_ = bytes.size();
        U16(0);
    }
    void End() {
        std::size_t len = bytes.size() - length_at_ - 2;
        bytes[length_at_] = len & 0xFF;
        bytes[length_at_ + 1] = (len >> 8) & 0xFF;
    }
    std::size_t RecordLength() const { return bytes.size() - length_at_ - 2; }

private:
    std::size_t length_at_ = 0;
};

bool Fits8Bit(std::u16string_view s) {
    for (char16_t c : s)
        if (c > 0xFF) return false;
    return true;
}

void Chars(Stream& out, std::u16string_view s, bool high) {
    for (char16_t c : s)
        high ? out.U16(c) : out.U8(static_cast<std::uint8_t>(c));
}

void Bof(Stream& out, std::uint16_t kind) {
    out.Begin(kBof);
    out.U16(0x0600);
    out.U16(kind);
    out.U16(0x0DBB);
    out.U16(0x07CC);
    out.U32(0);
    out.U32(0x00000006);
    out.End();
}

void Record(Stream& out, std::uint16_t type) {
    out.Begin(type);
    out.End();
}

void Font(Stream& out) {
    const std::u16string name = u"Arial";
    out.Begin(kFont);
    out.U16(200); // 10 points
    out.U16(0);
    out.U16(0x7FFF);
    out.U16(400);
    out.U16(0);
    out.U8(0);
    out.U8(0);
    out.U8(0);
    out.U8(0);
    out.U8(static_cast<std::uint8_t>(name.size()));
    out.U8(0);
    Chars(out, name, false);
    out.End();
}

void Xf(Stream& out, bool style, std::uint16_t format) {
    out.Begin(kXf);
    out.U16(0);                       // font
    out.U16(format);                  // number format
    out.U16(style ? 0xFFF5 : 0x0001); // locked; style records have no parent
    out.U8(0x20);                     // bottom-aligned
    out.U8(0);
    out.U8(0);
    out.U8(style ? 0x00 : (format ? 0x04 : 0x00)); // the number format differs from the style's
    out.U32(0);
    out.U32(0);
    out.U16(0x20C0); // pattern colours: automatic
    out.End();
}

// The shared-string table, split into CONTINUE records at the record size limit. A string split
// across records repeats its option byte at the start of the continuation.
void SharedStrings(Stream& out, const std::vector<std::u16string>& strings, std::uint32_t total) {
    out.Begin(kSst);
    out.U32(total);
    out.U32(static_cast<std::uint32_t>(strings.size()));
    for (const auto& s : strings) {
        bool high = !Fits8Bit(s);
        std::size_t unit = high ? 2 : 1;
        if (out.RecordLength() + 3 + unit > kMaxRecordData) {
            out.End();
            out.Begin(kContinue);
        }
        out.U16(static_cast<std::uint16_t>(s.size()));
        out.U8(high ? 1 : 0);
        std::size_t done = 0;
        while (done < s.size()) {
            std::size_t room = (kMaxRecordData - out.RecordLength()) / unit;
            if (room == 0) {
                out.End();
                out.Begin(kContinue);
                out.U8(high ? 1 : 0);
                continue;
            }
            std::size_t n = std::min(room, s.size() - done);
            Chars(out, std::u16string_view(s).substr(done, n), high);
            done += n;
        }
    }
    out.End();
}

struct SheetPlan {
    std::u16string name;
    std::vector<std::uint16_t> column_xf; // by column, for the columns the sheet describes
};

std::uint16_t ColumnXf(const Sheet& sheet, int col) {
    auto it = sheet.columns.find(col);
    return it != sheet.columns.end() && it->second.number_format == "@" ? kXfText : kXfGeneral;
}

void WriteSheet(Stream& out, const Sheet& sheet, bool first,
                const std::unordered_map<std::string, std::uint32_t>& index) {
    Bof(out, 0x0010);
    out.Begin(kDefColWidth);
    out.U16(8);
    out.End();
    for (const auto& [col, info] : sheet.columns) {
        if (col < 0 || col >= kXlsMaxColumns) continue;
        bool fitted = info.width > 0;
        double width = fitted ? info.width : 8.43;
        out.Begin(kColInfo);
        out.U16(static_cast<std::uint16_t>(col));
        out.U16(static_cast<std::uint16_t>(col));
        out.U16(static_cast<std::uint16_t>(std::lround(std::min(width, 255.0) * 256)));
        out.U16(ColumnXf(sheet, col));
        out.U16(fitted ? 0x0006 : 0x0000); // set by the user, fitted to the contents
        out.U16(0);
        out.End();
    }
    const std::uint32_t last_row = sheet.UsedRows();
    std::uint16_t last_col = 0;
    for (const auto& cell : sheet.Cells())
        last_col = std::max(last_col, static_cast<std::uint16_t>(cell.col + 1));
    out.Begin(kDimensions);
    out.U32(0);
    out.U32(last_row);
    out.U16(0);
    out.U16(last_col);
    out.U16(0);
    out.End();
    for (const auto& cell : sheet.Cells()) {
        const CellValue& v = cell.value;
        auto rw = static_cast<std::uint16_t>(cell.row);
        auto col = static_cast<std::uint16_t>(cell.col);
        std::uint16_t xf = ColumnXf(sheet, static_cast<int>(cell.col));
        const auto* date = std::get_if<DateTime>(&v);
        if (auto* s = std::get_if<Text>(&v)) {
            out.Begin(kLabelSst);
            out.U16(rw);
            out.U16(col);
            out.U16(xf);
            out.U32(index.at(**s));
            out.End();
        } else if (std::holds_alternative<double>(v) || date) {
            out.Begin(kNumber);
            out.U16(rw);
            out.U16(col);
            out.U16(xf);
            out.F64(date ? SerialFromDate(*date) : std::get<double>(v));
            out.End();
        } else if (std::holds_alternative<bool>(v) || std::holds_alternative<CellError>(v)) {
            const auto* e = std::get_if<CellError>(&v);
            out.Begin(kBoolErr);
            out.U16(rw);
            out.U16(col);
            out.U16(xf);
            out.U8(e ? e->code : std::get<bool>(v) ? 1 : 0);
            out.U8(e ? 1 : 0);
            out.End();
        }
    }
    out.Begin(kWindow2);
    out.U16(first ? 0x06B6 : 0x00B6); // grid, headers, zeros, outline; the first is selected
    out.U16(0);
    out.U16(0);
    out.U16(64);
    out.U16(0);
    out.U16(0);
    out.U16(0);
    out.U32(0);
    out.End();
    Record(out, kEof);
}

} // namespace

void WriteXls(const Book& book, const std::string& path) {
    if (book.sheets.empty())
        throw BookFileError(ErrorKind::NoSheet, "a workbook needs at least one sheet");
    // Shared strings in order of first use.
    std::vector<std::u16string> strings;
    std::unordered_map<std::string, std::uint32_t> index;
    std::uint32_t total = 0;
    for (const auto& sheet : book.sheets) {
        if (sheet->UsedRows() > kXlsMaxRows)
            throw BookFileError(ErrorKind::TooManyRows,
                                "sheet \"" + sheet->name +
                                    "\" has more rows than the format holds");
        for (const auto& cell : sheet->Cells()) {
            if (cell.col >= kXlsMaxColumns)
                throw BookFileError(ErrorKind::TooManyColumns,
                                    "sheet \"" + sheet->name +
                                        "\" has more columns than the format holds");
            if (auto* t = std::get_if<Text>(&cell.value)) {
                const std::string& s = **t;
                ++total;
                if (index.contains(s)) continue;
                std::u16string u = utf8::ToUtf16(s);
                if (u.size() > kMaxCellChars)
                    throw BookFileError(ErrorKind::CellTooLong,
                                        "a cell text is longer than the format holds");
                index.emplace(s, static_cast<std::uint32_t>(strings.size()));
                strings.push_back(std::move(u));
            }
        }
    }

    Stream out;
    Bof(out, 0x0005);
    out.Begin(kCodepage);
    out.U16(1200); // UTF-16
    out.End();
    out.Begin(kWindow1);
    out.U16(0);
    out.U16(0);
    out.U16(0x4000);
    out.U16(0x2000);
    out.U16(0x0038);
    out.U16(0);
    out.U16(0);
    out.U16(1);
    out.U16(0x0258);
    out.End();
    for (int i = 0; i < 4; ++i)
        Font(out);
    for (int i = 0; i < 15; ++i)
        Xf(out, true, 0);
    Xf(out, false, 0);           // kXfGeneral
    Xf(out, false, kFormatText); // kXfText
    out.Begin(kStyle);
    out.U16(0x8000); // built-in style "Normal" on format 0
    out.U8(0);
    out.U8(0xFF);
    out.End();
    std::vector<std::size_t> sheet_offset_at;
    for (const auto& sheet : book.sheets) {
        std::u16string name = utf8::ToUtf16(sheet->name);
        if (name.empty() || name.size() > 31)
            throw BookFileError(ErrorKind::Other, "invalid sheet name");
        bool high = !Fits8Bit(name);
        out.Begin(kBoundSheet);
        sheet_offset_at.push_back(out.bytes.size());
        out.U32(0);
        out.U8(0); // visible
        out.U8(0); // worksheet
        out.U8(static_cast<std::uint8_t>(name.size()));
        out.U8(high ? 1 : 0);
        Chars(out, name, high);
        out.End();
    }
    SharedStrings(out, strings, total);
    Record(out, kEof);
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        auto at = static_cast<std::uint32_t>(out.bytes.size());
        for (int k = 0; k < 4; ++k)
            out.bytes[sheet_offset_at[i] + k] = (at >> (8 * k)) & 0xFF;
        WriteSheet(out, *book.sheets[i], i == 0, index);
    }
    WriteCompoundFile(path, u"Workbook", std::move(out.bytes));
}

} // namespace qs::workbook
