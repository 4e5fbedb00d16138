// Binary workbook reader: the BIFF8 records of the "Workbook" stream of a compound file, the first
// worksheet's cells. Every record length is checked against the stream and every field against
// its record; whatever does not fit is a BookFileError.
#include <cmath>
#include <cstring>
#include <map>

#include "platform/platform.h"
#include "text/utf8.h"
#include "workbook/cell_text.h"
#include "workbook/number_format.h"
#include "workbook/xls/biff5.h"
#include "workbook/xls/biff_records.h"
#include "workbook/xls/biff_stream.h"
#include "workbook/xls/compound_file.h"
#include "workbook/xls/xls.h"

namespace qs::workbook {

namespace {

using namespace biff;

constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kBofGlobals = 0x0005;
constexpr std::uint16_t kBofWorksheet = 0x0010;
constexpr std::uint8_t kSheetTypeWorksheet = 0;
constexpr std::uint8_t kSheetTypeMacro = 1; // an Excel 4.0 macro sheet

// Reads a record together with its CONTINUE records: plain bytes run on across the record
// boundaries; string characters do too, each continuation starting with a new option byte.
class Segments {
public:
    void Add(const Record& r) {
        if (r.size) parts_.push_back({r.data, r.size});
    }
    bool AtEnd() const { return part_ == parts_.size(); }

    std::uint8_t U8() {
        Settle();
        if (AtEnd()) Damaged("record data cut off");
        return parts_[part_].data[at_++];
    }
    std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
    std::uint32_t U32() {
        std::uint32_t lo = U16();
        return lo | (static_cast<std::uint32_t>(U16()) << 16);
    }
    void Skip(std::uint64_t n) {
        while (n > 0) {
            Settle();
            if (AtEnd()) Damaged("record data cut off");
            std::size_t here = std::min<std::uint64_t>(n, parts_[part_].size - at_);
            at_ += here;
            n -= here;
        }
    }
    // `count` characters, one or two bytes each as the option byte says, restated at every
    // continuation.
    std::u16string Chars(std::size_t count, bool high) {
        std::u16string out;
        out.reserve(count);
        while (out.size() < count) {
            if (part_ < parts_.size() && at_ == parts_[part_].size) {
                ++part_;
                at_ = 0;
                if (AtEnd()) Damaged("string cut off");
                high = (parts_[part_].data[at_++] & 1) != 0;
                continue;
            }
            if (AtEnd()) Damaged("string cut off");
            const auto& p = parts_[part_];
            std::size_t unit = high ? 2 : 1;
            std::size_t n = std::min(count - out.size(), (p.size - at_) / unit);
            if (n == 0) Damaged("character split across records");
            for (std::size_t i = 0; i < n; ++i, at_ += unit)
                out.push_back(high ? static_cast<char16_t>(Get16(p.data + at_))
                                   : static_cast<char16_t>(p.data[at_]));
        }
        return out;
    }
    // A string with a 16-bit character count, an option byte and its optional runs and extension.
    std::u16string UnicodeString() {
        std::uint16_t count = U16();
        std::uint8_t options = U8();
        std::uint16_t runs = (options & 0x08) ? U16() : 0;
        std::uint32_t ext = (options & 0x04) ? U32() : 0;
        std::u16string s = Chars(count, (options & 0x01) != 0);
        Skip(4ull * runs + ext);
        return s;
    }

private:
    struct Part {
        const std::uint8_t* data;
        std::size_t size;
    };
    void Settle() {
        while (part_ < parts_.size() && at_ == parts_[part_].size) {
            ++part_;
            at_ = 0;
        }
    }
    std::vector<Part> parts_;
    std::size_t part_ = 0;
    std::size_t at_ = 0;
};

// Segments over one record and the CONTINUE records following it.
Segments WithContinues(const Record& first, Records& records) {
    Segments seg;
    seg.Add(first);
    Record r;
    while (records.PeekType() == kContinue && records.Next(r))
        seg.Add(r);
    return seg;
}

void CheckBof(Records& records, std::uint16_t kind) {
    Record r;
    if (!records.Next(r) || r.type != kBof)
        throw BookFileError(ErrorKind::NotWorkbook, "not a workbook (no BOF record)");
    Fields f(r, 4);
    if (const std::uint16_t version = f.U16(0); version != kBiff8) {
        // The versions before Excel 5 (BIFF2 to BIFF4) are read by nothing here; a BIFF5 book is
        // read by its own reader (biff5.h) before this one starts.
        if (version == 0x0500 || version == 0x0400 || version == 0x0300 || version == 0x0200)
            throw BookFileError(ErrorKind::OldBinaryBook,
                                "a workbook of a version before Excel 97");
        throw BookFileError(ErrorKind::NotWorkbook, "not a BIFF8 workbook");
    }
    if (f.U16(2) != kind) Damaged("unexpected substream");
}

// A text as a cell holds it: UTF-8, at most kMaxCellChars characters.
Text CellText(std::u16string_view s) {
    if (s.size() > kMaxCellChars) {
        std::size_t n = kMaxCellChars;
        if (s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n; // keep a surrogate pair whole
        s = s.substr(0, n);
    }
    return MakeText(utf8::FromUtf16(s));
}

struct Globals {
    bool has_sheet = false;
    std::u16string sheet_name;
    std::uint32_t sheet_offset = 0;
    // One copy of each shared string, whatever number of cells show it.
    std::vector<Text> strings;
    bool date1904 = false;
    // The book names the calculation that computed its formulas' stored results. A book that
    // does not is computed afresh when a spreadsheet application opens it, and an empty text
    // stored as a formula's result may then be a mere placeholder.
    bool has_recalc_id = false;
    NumberFormats formats;
    std::vector<NumberFormats::Index> xf_formats; // by XF index: its number format

    NumberFormats::Index Format(std::uint16_t xf) const {
        return xf < xf_formats.size() ? xf_formats[xf] : NumberFormats::kGeneral;
    }
};

std::vector<Text> SharedStrings(Segments& seg) {
    seg.U32(); // references in the book
    std::uint32_t unique = seg.U32();
    std::vector<Text> strings;
    // Each string takes at least three bytes: the count is no size for an allocation.
    strings.reserve(std::min<std::size_t>(unique, 1u << 16));
    for (std::uint32_t i = 0; i < unique; ++i)
        strings.push_back(CellText(seg.UnicodeString()));
    return strings;
}

Globals ReadGlobals(const std::vector<std::uint8_t>& stream) {
    Records records(stream, 0);
    CheckBof(records, kBofGlobals);
    Globals g;
    Record r;
    bool have_sst = false;
    std::map<std::uint16_t, std::string> format_codes; // number formats the book defines
    std::vector<std::uint16_t> xf_formats;
    for (;;) {
        if (!records.Next(r)) Damaged("globals without EOF");
        if (r.type == kEof) break;
        if (r.type == kFilePass) // the records after it are encrypted
            throw BookFileError(ErrorKind::PasswordProtected,
                                "the workbook is encrypted with a password");
        if (r.type == kBoundSheet && !g.has_sheet) {
            Fields f(r, 8);
            if (f.U8(5) != kSheetTypeWorksheet) continue; // chart, macro and module sheets
            g.sheet_offset = f.U32(0);
            Segments seg;
            seg.Add(r);
            seg.Skip(6);
            std::uint8_t count = seg.U8();
            std::uint8_t options = seg.U8();
            g.sheet_name = seg.Chars(count, (options & 1) != 0);
            g.has_sheet = true;
        } else if (r.type == kRecalcId) {
            g.has_recalc_id = true;
        } else if (r.type == kSst && !have_sst) {
            Segments seg = WithContinues(r, records);
            g.strings = SharedStrings(seg);
            have_sst = true;
        } else if (r.type == kFormat) {
            Fields f(r, 2);
            Segments seg;
            seg.Add(r);
            seg.Skip(2);
            const std::u16string code = seg.UnicodeString();
            format_codes[f.U16(0)] = utf8::FromUtf16(code);
        } else if (r.type == kXf) {
            Fields f(r, 4);
            xf_formats.push_back(f.U16(2));
        } else if (r.type == kDateMode) {
            Fields f(r, 2);
            g.date1904 = f.U16(0) != 0;
        }
    }
    // Each XF's format: the book's own code for its number, else the built-in format of that
    // number.
    g.xf_formats.reserve(xf_formats.size());
    for (std::uint16_t id : xf_formats) {
        auto it = format_codes.find(id);
        g.xf_formats.push_back(g.formats.Add(it != format_codes.end() ? std::string_view(it->second)
                                                                      : BuiltInFormatCode(id)));
    }
    return g;
}

// Collects the cells that hold something; the sheet is sorted once at the end.
class SheetBuilder {
public:
    explicit SheetBuilder(const Globals& g) : g_(g) {}
    // A cell's value in the number format of its XF.
    void Set(std::uint16_t row, std::uint16_t col, std::uint16_t xf, CellValue v) {
        if (col >= kXlsMaxColumns) Damaged("cell beyond the last column");
        static_assert(kXlsMaxRows == 65536, "rows are 16-bit numbers");
        if (IsEmpty(v)) return;
        if (cells_.size() >= kMaxFileCells)
            throw BookFileError(ErrorKind::BookTooLarge, "the sheet holds too many cells");
        cells_.push_back({row, col, std::move(v), g_.Format(xf)});
    }
    // Merged rectangles: first and last row, first and last column.
    void Merge(std::uint16_t r1, std::uint16_t r2, std::uint16_t c1, std::uint16_t c2) {
        if (r2 < r1 || c2 < c1 || c2 >= kXlsMaxColumns) return; // not a rectangle: ignored
        if (r1 == r2 && c1 == c2) return;
        if (merged_.size() >= kMaxMergedRanges)
            throw BookFileError(ErrorKind::BookTooLarge, "the sheet holds too many merged cells");
        merged_.push_back({r1, c1, r2, c2});
    }
    // The number format of columns first to last (the cells of the columns without their own).
    void ColumnFormat(std::uint16_t first, std::uint16_t last, std::uint16_t xf) {
        const NumberFormats::Index format = g_.Format(xf);
        if (format == NumberFormats::kGeneral) return;
        for (int c = first; c <= last && c < kXlsMaxColumns; ++c)
            columns_[c].number_format = g_.formats.Code(format);
    }
    void Finish(Sheet& sheet) {
        sheet.Load(std::move(cells_));
        sheet.merged = std::move(merged_);
        for (auto& [c, column] : columns_)
            sheet.columns[c].number_format = std::move(column.number_format);
    }

private:
    const Globals& g_;
    std::vector<Sheet::Cell> cells_;
    std::vector<CellRange> merged_;
    std::map<int, Column> columns_;
};

Text TextOf(const std::u16string& s) {
    return CellText(s);
}

// A string record's value: the 16-bit-counted string, maybe continued.
Text StringRecord(const Record& r, Records& records) {
    Segments seg = WithContinues(r, records);
    return TextOf(seg.UnicodeString());
}

void ReadSheet(const std::vector<std::uint8_t>& stream, const Globals& g, Sheet& sheet) {
    Records records(stream, g.sheet_offset);
    CheckBof(records, kBofWorksheet);
    SheetBuilder cells(g);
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
        case kLabelSst: {
            Fields f(r, 10);
            std::uint32_t k = f.U32(6);
            if (k >= g.strings.size()) Damaged("shared string that does not exist");
            cells.Set(f.U16(0), f.U16(2), f.U16(4), g.strings[k]);
            break;
        }
        case kLabel:
        case kRString: {
            Fields f(r, 6);
            Segments seg;
            seg.Add(r);
            seg.Skip(6);
            std::uint16_t count = seg.U16();
            std::uint8_t options = seg.U8();
            cells.Set(f.U16(0), f.U16(2), f.U16(4), TextOf(seg.Chars(count, (options & 1) != 0)));
            break;
        }
        case kNumber: {
            Fields f(r, 14);
            cells.Set(f.U16(0), f.U16(2), f.U16(4), f.F64(6));
            break;
        }
        case kRk: {
            Fields f(r, 10);
            cells.Set(f.U16(0), f.U16(2), f.U16(4), RkValue(f.U32(6)));
            break;
        }
        case kMulRk: {
            Fields f(r, 6);
            if ((r.size - 6) % 6) Damaged("MULRK length");
            std::size_t n = (r.size - 6) / 6;
            std::uint16_t row = f.U16(0), first = f.U16(2);
            if (first + n > kXlsMaxColumns) Damaged("cell beyond the last column");
            for (std::size_t i = 0; i < n; ++i)
                cells.Set(row, static_cast<std::uint16_t>(first + i), f.U16(4 + 6 * i),
                          RkValue(f.U32(4 + 6 * i + 2)));
            break;
        }
        case kBoolErr: {
            Fields f(r, 8);
            if (f.U8(7) == 0)
                cells.Set(f.U16(0), f.U16(2), f.U16(4), f.U8(6) != 0);
            else if (!ErrorText(f.U8(6)).empty())
                cells.Set(f.U16(0), f.U16(2), f.U16(4), CellError{f.U8(6)});
            break;
        }
        case kFormula: {
            Fields f(r, 20);
            std::uint16_t row = f.U16(0), col = f.U16(2), xf = f.U16(4);
            // A formula that asks to be computed whenever the book is or when it is opened, or
            // a placeholder result (an empty text in a book that names no calculation that
            // computed it): what the person sees is not in the file.
            constexpr std::uint16_t kAlwaysCalc = 0x0001, kCalcOnLoad = 0x0002;
            constexpr std::uint8_t kEmptyText = 3;
            if ((f.U16(14) & (kAlwaysCalc | kCalcOnLoad)) != 0 ||
                (!g.has_recalc_id && f.U16(12) == 0xFFFF && f.U8(6) == kEmptyText)) {
                cells.Set(row, col, xf, NoStoredResult{});
            } else if (f.U16(12) != 0xFFFF) {
                cells.Set(row, col, xf, f.F64(6));
            } else if (f.U8(6) == 0) { // text: in the STRING record after it
                Record s;
                while ((records.PeekType() == kShrFmla || records.PeekType() == kArray ||
                        records.PeekType() == kTable) &&
                       records.Next(s)) {
                }
                if (records.PeekType() == kString && records.Next(s))
                    cells.Set(row, col, xf, StringRecord(s, records));
            } else if (f.U8(6) == 1) {
                cells.Set(row, col, xf, f.U8(8) != 0);
            } else if (f.U8(6) == 2 && !ErrorText(f.U8(8)).empty()) {
                cells.Set(row, col, xf, CellError{f.U8(8)});
            }
            break;
        }
        case kColInfo: {
            Fields f(r, 10);
            cells.ColumnFormat(f.U16(0), f.U16(2), f.U16(6));
            break;
        }
        case kMergedCells: {
            Fields f(r, 2);
            const std::size_t n = f.U16(0);
            if (r.size < 2 + 8 * n) Damaged("MERGEDCELLS length");
            for (std::size_t i = 0; i < n; ++i)
                cells.Merge(f.U16(2 + 8 * i), f.U16(4 + 8 * i), f.U16(6 + 8 * i), f.U16(8 + 8 * i));
            break;
        }
        default:
            break;
        }
    }
    cells.Finish(sheet);
}

// The book's stream of the container. A container that holds an encrypted package instead (an
// .xlsx encrypted with a password is kept in one) is a book protected by a password.
std::vector<std::uint8_t> WorkbookStream(const std::vector<std::uint8_t>& file) {
    static constexpr std::u16string_view kNames[] = {u"Workbook", u"Book"};
    try {
        return ReadCompoundFileStream(file, kNames);
    } catch (const BookFileError& e) {
        if (e.error().kind != ErrorKind::NotWorkbook) throw;
        static constexpr std::u16string_view kEncrypted[] = {u"EncryptionInfo",
                                                             u"EncryptedPackage"};
        try {
            ReadCompoundFileStream(file, kEncrypted);
        } catch (const BookFileError&) {
            throw e;
        }
        throw BookFileError(ErrorKind::PasswordProtected,
                            "the workbook is an encrypted package: it is protected by a password");
    }
}

} // namespace

BookTraits LookAtXls(const std::string& path) {
    BookTraits traits;
    std::vector<std::uint8_t> stream;
    try {
        stream = WorkbookStream(ReadFile(path));
    } catch (const BookFileError& e) {
        if (e.error().kind != ErrorKind::PasswordProtected) throw;
        traits.passwordProtected = true;
        return traits;
    }
    // The globals: a password comes before the sheets are listed, each sheet with its type.
    Records records(stream, 0);
    Record r;
    while (records.Next(r) && r.type != kEof) {
        if (r.type == kFilePass) {
            traits.passwordProtected = true;
            break;
        }
        if (r.type == kBoundSheet && Fields(r, 6).U8(5) == kSheetTypeMacro)
            traits.macroSheets = true;
    }
    return traits;
}

Book ReadXls(const std::string& path) {
    const std::vector<std::uint8_t> stream = WorkbookStream(ReadFile(path));
    if (IsBiff5Stream(stream)) return ReadBiff5(stream); // Excel 5.0 and 95
    Globals g = ReadGlobals(stream);
    Book book;
    book.date1904 = g.date1904;
    if (!g.has_sheet) return book; // chart sheets only: a book without worksheets
    auto sheet = std::make_shared<Sheet>();
    sheet->name = utf8::FromUtf16(g.sheet_name);
    ReadSheet(stream, g, *sheet);
    book.sheets.push_back(std::move(sheet));
    book.formats = std::move(g.formats);
    return book;
}

} // namespace qs::workbook
