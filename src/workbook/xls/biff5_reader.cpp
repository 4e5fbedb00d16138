// Binary workbook reader of Excel 5.0 and 95: the BIFF5 records of the "Book" stream, the first
// worksheet's cells. Kept apart from the BIFF8 reader; both read the stream through biff_stream.h.
#include <map>

#include "text/codepage.h"
#include "text/utf8.h"
#include "workbook/capped_text.h"
#include "workbook/cell_text.h"
#include "workbook/number_format.h"
#include "workbook/xls/biff5.h"
#include "workbook/xls/biff_records.h"
#include "workbook/xls/biff_stream.h"

namespace qs::workbook {

namespace {

using namespace biff;

constexpr std::uint16_t kBiff5 = 0x0500;
constexpr std::uint16_t kBofGlobals = 0x0005;
constexpr std::uint16_t kBofWorksheet = 0x0010;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint8_t kSheetTypeWorksheet = 0;

// Windows-1252 from 0x80 to 0x9F (the rest of the code page is Latin-1); 0: no character.
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The book's texts: bytes of its code page.
class CodePage {
public:
    void Set(std::uint16_t code_page) { page_ = code_page; }

    // A text as a cell holds it: UTF-8, at most kMaxCellChars characters.
    std::string Decode(std::string_view bytes) const {
        std::string utf8;
        if (page_ == 932) {
            utf8 = Cp932ToUtf8(bytes); // a byte that is no character: U+FFFD
        } else if (page_ == 1252 || page_ == 367 || IsAscii(bytes)) {
            for (const char c : bytes) {
                const auto b = static_cast<unsigned char>(c);
                char32_t code = b;
                if (b >= 0x80 && b <= 0x9F) code = kWindows1252[b - 0x80];
                utf8::Append(utf8, code ? code : utf8::kReplacement);
            }
        } else {
            throw BookFileError(ErrorKind::UnknownEncoding,
                                "a text in code page " + std::to_string(page_) +
                                    ", which this program does not read");
        }
        CappedText text;
        text.Add(utf8);
        return text.Take();
    }

private:
    static bool IsAscii(std::string_view s) {
        for (const char c : s)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    }
    std::uint16_t page_ = 1252; // the default of a book that names none
};

// n bytes of a record from at, checked against its length.
std::string_view Bytes(const Record& r, std::size_t at, std::size_t n) {
    if (at > r.size || r.size - at < n) Damaged("string beyond its record");
    return {reinterpret_cast<const char*>(r.data + at), n};
}

void CheckBof(Records& records, std::uint16_t kind) {
    Record r;
    if (!records.Next(r) || r.type != kBof) Damaged("no BOF record");
    Fields f(r, 4);
    if (f.U16(0) != kBiff5 || f.U16(2) != kind) Damaged("unexpected substream");
}

struct Globals {
    bool has_sheet = false;
    std::string sheet_name;
    std::uint32_t sheet_offset = 0;
    CodePage code_page;
    std::vector<NumberFormats::Index> xf_formats; // by XF index: its number format

    NumberFormats::Index Format(std::uint16_t xf) const {
        return xf < xf_formats.size() ? xf_formats[xf] : NumberFormats::kGeneral;
    }
};

Globals ReadGlobals(const std::vector<std::uint8_t>& stream, Book& book) {
    Records records(stream, 0);
    CheckBof(records, kBofGlobals);
    Globals g;
    Record r;
    std::map<std::uint16_t, std::string> codes; // the number formats the book defines
    std::vector<std::uint16_t> xf_formats;
    Record sheet;
    bool have_sheet = false;
    for (;;) {
        if (!records.Next(r)) Damaged("globals without EOF");
        if (r.type == kEof) break;
        switch (r.type) {
        case kFilePass:
            throw BookFileError(ErrorKind::DamagedBook, "the book is protected by a password");
        case kCodepage: {
            Fields f(r, 2);
            g.code_page.Set(f.U16(0));
            break;
        }
        case kDateMode: {
            Fields f(r, 2);
            book.date1904 = f.U16(0) != 0;
            break;
        }
        case kFormat: {
            // The index and a code of byte-counted characters (the code page's).
            Fields f(r, 3);
            codes[f.U16(0)] = std::string(Bytes(r, 3, f.U8(2)));
            break;
        }
        case kXf: {
            Fields f(r, 4);
            xf_formats.push_back(f.U16(2));
            break;
        }
        case kBoundSheet: {
            // Its stream position, visibility, type and name (byte-counted characters).
            Fields f(r, 7);
            if (have_sheet || f.U8(5) != kSheetTypeWorksheet) break; // chart, macro, module sheets
            sheet = r;
            have_sheet = true;
            break;
        }
        default:
            break;
        }
    }
    // The code page is known once the globals are read: names and codes are decoded now.
    if (have_sheet) {
        Fields f(sheet, 7);
        g.sheet_offset = f.U32(0);
        g.sheet_name = g.code_page.Decode(Bytes(sheet, 7, f.U8(6)));
        g.has_sheet = true;
    }
    g.xf_formats.reserve(xf_formats.size());
    for (const std::uint16_t id : xf_formats) {
        auto it = codes.find(id);
        g.xf_formats.push_back(
            book.formats.Add(it != codes.end() ? std::string_view(g.code_page.Decode(it->second))
                                               : BuiltInFormatCode(id)));
    }
    return g;
}

void ReadSheet(const std::vector<std::uint8_t>& stream, const Globals& g, Sheet& sheet) {
    Records records(stream, g.sheet_offset);
    CheckBof(records, kBofWorksheet);
    std::vector<Sheet::Cell> cells;
    const auto set = [&](std::uint16_t row, std::uint16_t col, std::uint16_t xf, CellValue v) {
        if (col >= kXlsMaxColumns) Damaged("cell beyond the last column");
        if (IsEmpty(v)) return;
        if (cells.size() >= kMaxFileCells)
            throw BookFileError(ErrorKind::BookTooLarge, "the sheet holds too many cells");
        cells.push_back({row, col, std::move(v), g.Format(xf)});
    };
    // A text of a LABEL, RSTRING or STRING record: its 16-bit byte count and bytes.
    const auto text = [&](const Record& r, std::size_t at) {
        Fields f(r, at + 2);
        return MakeText(g.code_page.Decode(Bytes(r, at + 2, f.U16(at))));
    };
    Record r;
    int nested = 0; // substreams (embedded charts) inside the sheet's
    for (;;) {
        if (!records.Next(r)) Damaged("sheet without EOF");
        if (r.type == kBof) {
            ++nested;
            continue;
        }
        if (r.type == kEof) {
            if (nested == 0) break;
            --nested;
            continue;
        }
        if (nested) continue;
        switch (r.type) {
        case kLabel:
        case kRString: {
            Fields f(r, 6);
            set(f.U16(0), f.U16(2), f.U16(4), text(r, 6));
            break;
        }
        case kNumber: {
            Fields f(r, 14);
            set(f.U16(0), f.U16(2), f.U16(4), f.F64(6));
            break;
        }
        case kRk: {
            Fields f(r, 10);
            set(f.U16(0), f.U16(2), f.U16(4), RkValue(f.U32(6)));
            break;
        }
        case kMulRk: {
            Fields f(r, 6);
            if ((r.size - 6) % 6) Damaged("MULRK length");
            const std::size_t n = (r.size - 6) / 6;
            const std::uint16_t row = f.U16(0), first = f.U16(2);
            if (first + n > kXlsMaxColumns) Damaged("cell beyond the last column");
            for (std::size_t i = 0; i < n; ++i)
                set(row, static_cast<std::uint16_t>(first + i), f.U16(4 + 6 * i),
                    RkValue(f.U32(4 + 6 * i + 2)));
            break;
        }
        case kBoolErr: {
            Fields f(r, 8);
            if (f.U8(7) == 0)
                set(f.U16(0), f.U16(2), f.U16(4), f.U8(6) != 0);
            else if (!ErrorText(f.U8(6)).empty())
                set(f.U16(0), f.U16(2), f.U16(4), CellError{f.U8(6)});
            break;
        }
        case kFormula: {
            Fields f(r, 20);
            const std::uint16_t row = f.U16(0), col = f.U16(2), xf = f.U16(4);
            // A formula to be computed whenever the book is, or when it is opened: what the
            // person sees is not in the file.
            constexpr std::uint16_t kAlwaysCalc = 0x0001, kCalcOnLoad = 0x0002;
            if ((f.U16(14) & (kAlwaysCalc | kCalcOnLoad)) != 0) {
                set(row, col, xf, NoStoredResult{});
            } else if (f.U16(12) != 0xFFFF) {
                set(row, col, xf, f.F64(6));
            } else if (f.U8(6) == 0) { // text: in the STRING record after it
                Record s;
                while ((records.PeekType() == kShrFmla || records.PeekType() == kArray ||
                        records.PeekType() == kTable) &&
                       records.Next(s)) {
                }
                if (records.PeekType() == kString && records.Next(s)) set(row, col, xf, text(s, 0));
            } else if (f.U8(6) == 1) {
                set(row, col, xf, f.U8(8) != 0);
            } else if (f.U8(6) == 2 && !ErrorText(f.U8(8)).empty()) {
                set(row, col, xf, CellError{f.U8(8)});
            }
            break;
        }
        default:
            break;
        }
    }
    sheet.Load(std::move(cells));
}

} // namespace

bool IsBiff5Stream(const std::vector<std::uint8_t>& stream) {
    return stream.size() >= 8 && Get16(stream.data()) == kBof && Get16(stream.data() + 4) == kBiff5;
}

Book ReadBiff5(const std::vector<std::uint8_t>& stream) {
    Book book;
    const Globals g = ReadGlobals(stream, book);
    if (!g.has_sheet) return book; // chart sheets only: a book without worksheets
    auto sheet = std::make_shared<Sheet>();
    sheet->name = g.sheet_name;
    ReadSheet(stream, g, *sheet);
    book.sheets.push_back(std::move(sheet));
    return book;
}

} // namespace qs::workbook
