// XML workbook reader: the parts of the package streamed within the limits of xml_parts.h, and
// only what the first worksheet needs is kept: its cells, the shared strings its cells use, the
// date flag of each cell format.
#include <expat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

#include "text/utf8.h"
#include "workbook/cell_text.h"
#include "workbook/number_format.h"
#include "workbook/xlsx/xlsx.h"
#include "workbook/xml_parts.h"

namespace qs::workbook {

namespace {

constexpr std::size_t kMaxRelationships = 100000;

std::string Folder(const std::string& part) {
    auto slash = part.find_last_of('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Resolves a relationship target against the folder of the part that holds it.
std::string Resolve(const std::string& base_folder, std::string_view target) {
    std::string path =
        target.starts_with("/") ? std::string(target.substr(1)) : base_folder + std::string(target);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string seg = path.substr(start, end - start);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string RelsOf(const std::string& part) {
    auto slash = part.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return folder + "_rels/" + file + ".rels";
}

// The relationships of a part: id -> (type, target resolved against the part's folder).
class RelsHandler : public XmlHandler {
public:
    explicit RelsHandler(std::string folder) : folder_(std::move(folder)) {}
    struct Rel {
        std::string type, target;
    };
    std::unordered_map<std::string, Rel> rels;
    std::vector<std::string> order; // ids in the order of the part

    void Start(std::string_view name, const XML_Char** attrs) override {
        if (name != "Relationship") return;
        if (rels.size() >= kMaxRelationships) return Fail("holds too many relationships");
        std::string id(Attr(attrs, "Id"));
        if (rels.contains(id)) return;
        rels[id] = {std::string(Attr(attrs, "Type")), Resolve(folder_, Attr(attrs, "Target"))};
        order.push_back(std::move(id));
    }
    void End(std::string_view) override {}

    // The first relationship whose type ends in the given tail.
    const Rel* OfType(std::string_view tail) const {
        for (const auto& id : order)
            if (rels.at(id).type.ends_with(tail)) return &rels.at(id);
        return nullptr;
    }

private:
    std::string folder_;
};

// The workbook part: the date system and the first sheet whose relationship is a worksheet.
class WorkbookHandler : public XmlHandler {
public:
    explicit WorkbookHandler(const RelsHandler& rels) : rels_(rels) {}
    bool date1904 = false;
    bool full_calc_on_load = false; // the book asks to be computed when opened
    std::string sheet_name, sheet_part;

    void Start(std::string_view name, const XML_Char** attrs) override {
        if (name == "workbookPr") {
            std::string_view v = Attr(attrs, "date1904");
            date1904 = v == "1" || v == "true";
        } else if (name == "calcPr") {
            std::string_view v = Attr(attrs, "fullCalcOnLoad");
            full_calc_on_load = v == "1" || v == "true";
        } else if (name == "sheet" && sheet_part.empty()) {
            auto it = rels_.rels.find(std::string(Attr(attrs, "id")));
            if (it == rels_.rels.end() || !it->second.type.ends_with("/worksheet")) return;
            sheet_name = Attr(attrs, "name");
            sheet_part = it->second.target;
        }
    }
    void End(std::string_view name) override {
        if (name == "calcPr") Done(); // the calculation's properties come after everything read
    }

private:
    const RelsHandler& rels_;
};

// The styles part: for each cell format, its number format (the book's own code for its number,
// else the built-in format of that number).
class StylesHandler : public XmlHandler {
public:
    explicit StylesHandler(NumberFormats& formats) : formats_(formats) {}
    std::vector<NumberFormats::Index> xf_formats;

    void Start(std::string_view name, const XML_Char** attrs) override {
        if (name == "numFmts") {
            in_formats_ = true;
        } else if (name == "numFmt" && in_formats_) {
            unsigned id = 0;
            std::string_view v = Attr(attrs, "numFmtId");
            std::from_chars(v.data(), v.data() + v.size(), id);
            if (codes_.size() < NumberFormats::kMaxFormats || codes_.contains(id))
                codes_[id] = formats_.Add(Attr(attrs, "formatCode"));
        } else if (name == "cellXfs") {
            in_xfs_ = true;
        } else if (name == "xf" && in_xfs_) {
            int id = 0;
            std::string_view v = Attr(attrs, "numFmtId");
            std::from_chars(v.data(), v.data() + v.size(), id);
            auto it = codes_.find(static_cast<unsigned>(id));
            if (xf_formats.size() >= kMaxFileCells) return Fail("holds too many cell formats");
            xf_formats.push_back(it != codes_.end() ? it->second
                                                    : formats_.Add(BuiltInFormatCode(id)));
        }
    }
    void End(std::string_view name) override {
        if (name == "numFmts") in_formats_ = false;
        if (name == "cellXfs") Done();
    }

private:
    bool in_formats_ = false, in_xfs_ = false;
    NumberFormats& formats_;
    std::unordered_map<unsigned, NumberFormats::Index> codes_;
};

// "BC12" -> column 54 (0-based), row 11 (0-based). False when malformed or beyond the limits.
bool ParseRef(std::string_view ref, int& row, int& col) {
    std::size_t i = 0;
    long c = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
        c = c * 26 + (ref[i] - 'A' + 1);
        if (c > kXlsxMaxColumns) return false;
        ++i;
    }
    if (i == 0 || i == ref.size()) return false;
    long r = 0;
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9') return false;
        r = r * 10 + (ref[i] - '0');
        if (r > kXlsxMaxRows) return false;
    }
    if (r < 1) return false;
    row = static_cast<int>(r - 1);
    col = static_cast<int>(c - 1);
    return true;
}

// The first worksheet's cells, streamed. Cells that show a shared string note its number; the
// strings are filled in once the shared-strings part has been read.
class SheetHandler : public XmlHandler {
public:
    SheetHandler(const std::vector<NumberFormats::Index>& xf_formats, bool full_calc_on_load)
        : xf_formats_(xf_formats), full_calc_on_load_(full_calc_on_load) {}

    std::vector<Sheet::Cell> cells;
    std::vector<CellRange> merged;
    std::map<int, NumberFormats::Index> column_formats;        // by 0-based column
    std::vector<std::pair<std::size_t, std::uint32_t>> shared; // cell position, string number

    void Start(std::string_view name, const XML_Char** attrs) override {
        ++depth_;
        if (data_depth_ == 0) {
            if (name == "sheetData") data_depth_ = depth_;
            if (name == "mergeCell" && depth_ == 3) Merge(Attr(attrs, "ref"));
            if (name == "col" && depth_ == 3) ColumnFormat(attrs);
            return;
        }
        const int level = depth_ - data_depth_; // 1: row, 2: cell, 3 and below: its parts
        if (level == 1 && name == "row") {
            int r = next_row_;
            if (std::string_view v = Attr(attrs, "r"); !v.empty()) {
                long n = 0;
                auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
                if (ec != std::errc() || n < 1 || n > kXlsxMaxRows)
                    return Fail("holds a row number beyond the limit");
                r = static_cast<int>(n - 1);
            }
            row_ = r;
            next_row_ = r + 1;
            next_col_ = 0;
        } else if (level == 2 && name == "c") {
            in_cell_ = true;
            cell_row_ = row_;
            cell_col_ = next_col_;
            if (std::string_view ref = Attr(attrs, "r");
                !ref.empty() && !ParseRef(ref, cell_row_, cell_col_))
                return Fail("holds a cell reference beyond the limit");
            if (cell_col_ >= kXlsxMaxColumns) return Fail("holds a column beyond the limit");
            next_col_ = cell_col_ + 1;
            type_ = Attr(attrs, "t");
            style_ = 0;
            std::string_view s = Attr(attrs, "s");
            std::from_chars(s.data(), s.data() + s.size(), style_);
            value_.Clear();
            inline_.Clear();
            formula_ = has_value_ = always_calc_ = false;
        } else if (in_cell_ && level == 3 && name == "f") {
            formula_ = true;
            std::string_view ca = Attr(attrs, "ca");
            always_calc_ = ca == "1" || ca == "true";
        } else if (in_cell_ && level == 3 && name == "v") {
            in_value_ = true;
            has_value_ = true;
        } else if (in_cell_ && level == 3 && name == "is") {
            in_inline_ = true;
        } else if (in_inline_ && name == "rPh") {
            phonetic_depth_ = depth_;
        } else if (in_inline_ && name == "t" && phonetic_depth_ == 0) {
            in_text_ = true;
        }
    }
    void End(std::string_view name) override {
        if (data_depth_ != 0) {
            const int level = depth_ - data_depth_;
            if (level == 0) {
                data_depth_ = 0; // after sheetData only the merged cells are read
            } else if (level == 2 && in_cell_) {
                Cell();
            } else if (level == 3) {
                in_value_ = in_inline_ = false;
            }
            if (depth_ == phonetic_depth_) phonetic_depth_ = 0;
            if (name == "t") in_text_ = false;
        }
        --depth_;
    }
    void Chars(std::string_view s) override {
        if (in_value_) value_.Add(s);
        if (in_text_) inline_.Add(s);
    }

private:
    NumberFormats::Index Format() const {
        return style_ < xf_formats_.size() ? xf_formats_[style_] : NumberFormats::kGeneral;
    }
    void Add(CellValue v) {
        if (IsEmpty(v)) return;
        if (cells.size() >= kMaxFileCells) return Fail("holds too many cells");
        cells.push_back({static_cast<std::uint32_t>(cell_row_),
                         static_cast<std::uint32_t>(cell_col_), std::move(v), Format()});
    }
    // The number format of columns min to max (the cells of the columns without their own). The
    // columns taken from all col elements together are bounded: a hostile part cannot make
    // this loop long.
    void ColumnFormat(const XML_Char** attrs) {
        unsigned long min = 0, max = 0, style = 0;
        const std::string_view a = Attr(attrs, "min"), b = Attr(attrs, "max"),
                               c = Attr(attrs, "style");
        std::from_chars(a.data(), a.data() + a.size(), min);
        std::from_chars(b.data(), b.data() + b.size(), max);
        std::from_chars(c.data(), c.data() + c.size(), style);
        if (min < 1 || max < min || style >= xf_formats_.size()) return;
        const NumberFormats::Index format = xf_formats_[style];
        if (format == NumberFormats::kGeneral) return;
        max = std::min<unsigned long>(max, kXlsxMaxColumns);
        for (unsigned long col = min; col <= max && column_work_ < kXlsxMaxColumns * 4;
             ++col, ++column_work_)
            column_formats[static_cast<int>(col - 1)] = format;
    }
    // A merged rectangle "A1:C3"; anything else is ignored.
    void Merge(std::string_view ref) {
        const auto colon = ref.find(':');
        int r1, c1, r2, c2;
        if (colon == std::string_view::npos || !ParseRef(ref.substr(0, colon), r1, c1) ||
            !ParseRef(ref.substr(colon + 1), r2, c2) || r2 < r1 || c2 < c1 ||
            (r1 == r2 && c1 == c2))
            return;
        if (merged.size() >= kMaxMergedRanges) return Fail("holds too many merged cells");
        merged.push_back({static_cast<std::uint32_t>(r1), static_cast<std::uint32_t>(c1),
                          static_cast<std::uint32_t>(r2), static_cast<std::uint32_t>(c2)});
    }
    void Cell() {
        in_cell_ = in_value_ = in_inline_ = in_text_ = false;
        const std::string& v = value_.str();
        // A formula's result is read only when the file holds one it does not ask to replace.
        // Without a value, or with an empty one other than a text's, there is none.
        if (formula_ &&
            (full_calc_on_load_ || always_calc_ || !has_value_ || (v.empty() && type_ != "str")))
            return Add(NoStoredResult{});
        if (type_ == "s") {
            std::uint32_t i = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), i);
            if (ec != std::errc() || p != v.data() + v.size())
                return Fail("holds a shared string number that is not a number");
            if (cells.size() >= kMaxFileCells) return Fail("holds too many cells");
            shared.emplace_back(cells.size(), i);
            cells.push_back({static_cast<std::uint32_t>(cell_row_),
                             static_cast<std::uint32_t>(cell_col_), Text(), Format()});
        } else if (type_ == "inlineStr") {
            if (!inline_.str().empty()) Add(MakeText(DecodeEscapedCharacters(inline_.Take())));
        } else if (type_ == "b") {
            if (!v.empty()) Add(v == "1" || v == "true");
        } else if (type_ == "e") {
            if (auto code = ErrorCode(v))
                Add(CellError{*code});
            else if (!v.empty())
                Add(MakeText(v));
        } else if (type_ == "d") {
            if (auto d = DateFromIso(v))
                Add(*d);
            else if (!v.empty())
                Add(MakeText(v));
        } else if (type_ == "str") {
            if (!v.empty()) Add(MakeText(DecodeEscapedCharacters(v)));
        } else if (!v.empty()) {
            double d = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
            if (ec != std::errc() || end != v.data() + v.size()) return Add(MakeText(v));
            Add(d);
        }
    }

    const std::vector<NumberFormats::Index>& xf_formats_;
    bool full_calc_on_load_;
    unsigned long column_work_ = 0;
    bool formula_ = false, has_value_ = false, always_calc_ = false;
    int depth_ = 0, data_depth_ = 0, phonetic_depth_ = 0;
    int row_ = 0, next_row_ = 0, next_col_ = 0, cell_row_ = 0, cell_col_ = 0;
    bool in_cell_ = false, in_value_ = false, in_inline_ = false, in_text_ = false;
    std::string type_;
    std::size_t style_ = 0;
    CappedText value_, inline_;
};

// The shared strings the sheet's cells use (numbers sorted, without repeats); the others are
// only counted.
class StringsHandler : public XmlHandler {
public:
    explicit StringsHandler(std::vector<std::uint32_t> wanted) : wanted_(std::move(wanted)) {}
    std::unordered_map<std::uint32_t, Text> found;

    void Start(std::string_view name, const XML_Char**) override {
        ++depth_;
        if (depth_ == 2 && name == "si") {
            in_item_ = next_ < wanted_.size() && wanted_[next_] == count_;
            text_.Clear();
        } else if (in_item_ && name == "rPh") {
            phonetic_depth_ = depth_;
        } else if (in_item_ && name == "t" && phonetic_depth_ == 0 && depth_ <= 4) {
            in_text_ = true;
        }
    }
    void End(std::string_view name) override {
        if (depth_ == 2 && name == "si") {
            if (in_item_) {
                found[count_] = MakeText(DecodeEscapedCharacters(text_.Take()));
                if (++next_ == wanted_.size()) Done();
            }
            in_item_ = false;
            ++count_;
        }
        if (depth_ == phonetic_depth_) phonetic_depth_ = 0;
        if (name == "t") in_text_ = false;
        --depth_;
    }
    void Chars(std::string_view s) override {
        if (in_text_) text_.Add(s);
    }

private:
    std::vector<std::uint32_t> wanted_;
    std::size_t next_ = 0;
    std::uint32_t count_ = 0;
    int depth_ = 0, phonetic_depth_ = 0;
    bool in_item_ = false, in_text_ = false;
    CappedText text_;
};

} // namespace

bool IsEscapedCharacter(std::string_view s) {
    if (s.size() < 7 || s[0] != '_' || s[1] != 'x' || s[6] != '_') return false;
    return std::all_of(s.begin() + 2, s.begin() + 6,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string DecodeEscapedCharacters(std::string_view s) {
    if (s.find("_x") == std::string_view::npos) return std::string(s);
    std::u16string units;
    std::string out;
    // Units are gathered so that a character beyond the basic plane, written as two sequences,
    // is joined again.
    auto flush = [&] {
        out += utf8::FromUtf16(units);
        units.clear();
    };
    for (std::size_t i = 0; i < s.size();) {
        if (IsEscapedCharacter(s.substr(i))) {
            unsigned value = 0;
            std::from_chars(s.data() + i + 2, s.data() + i + 6, value, 16);
            units += static_cast<char16_t>(value);
            i += 7;
            continue;
        }
        flush();
        out += s[i++];
    }
    flush();
    return out;
}

namespace {

// The workbook part, as the package's relationships name it.
std::string WorkbookPart(const Package& zip) {
    std::string workbook_part = "xl/workbook.xml";
    if (zip.Has("_rels/.rels")) {
        RelsHandler package("");
        zip.Parse("_rels/.rels", package);
        if (auto* rel = package.OfType("/officeDocument")) workbook_part = rel->target;
    }
    return workbook_part;
}

} // namespace

BookTraits LookAtXlsx(const std::string& path) {
    Package zip(path);
    BookTraits traits;
    if (zip.HasPartIn("xl/macrosheets/")) {
        traits.macroSheets = true;
        return traits;
    }
    const std::string workbook_part = WorkbookPart(zip);
    RelsHandler rels(Folder(workbook_part));
    zip.Parse(RelsOf(workbook_part), rels);
    // ".../relationships/xlMacrosheet", and "xlIntlMacrosheet" for the international ones.
    for (const auto& entry : rels.rels) {
        std::string type = entry.second.type;
        std::transform(type.begin(), type.end(), type.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (type.ends_with("macrosheet")) traits.macroSheets = true;
    }
    return traits;
}

Book ReadXlsx(const std::string& path) {
    Package zip(path);
    const std::string workbook_part = WorkbookPart(zip);
    RelsHandler rels(Folder(workbook_part));
    zip.Parse(RelsOf(workbook_part), rels);
    WorkbookHandler workbook(rels);
    zip.Parse(workbook_part, workbook);

    Book book;
    book.date1904 = workbook.date1904;
    if (workbook.sheet_part.empty()) return book; // no worksheet (chart sheets only)

    StylesHandler styles(book.formats);
    if (auto* rel = rels.OfType("/styles"); rel && zip.Has(rel->target))
        zip.Parse(rel->target, styles);

    SheetHandler cells(styles.xf_formats, workbook.full_calc_on_load);
    zip.Parse(workbook.sheet_part, cells);

    if (!cells.shared.empty()) {
        std::vector<std::uint32_t> wanted;
        wanted.reserve(cells.shared.size());
        for (const auto& s : cells.shared)
            wanted.push_back(s.second);
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        StringsHandler strings(std::move(wanted));
        const auto* rel = rels.OfType("/sharedStrings");
        if (!rel || !zip.Has(rel->target))
            throw BookFileError(ErrorKind::DamagedBook, "shared string index out of range");
        zip.Parse(rel->target, strings);
        for (const auto& [at, i] : cells.shared) {
            auto it = strings.found.find(i);
            if (it == strings.found.end())
                throw BookFileError(ErrorKind::DamagedBook, "shared string index out of range");
            cells.cells[at].value = it->second;
        }
    }
    auto sheet = std::make_shared<Sheet>();
    sheet->name = workbook.sheet_name;
    sheet->Load(std::move(cells.cells));
    sheet->merged = std::move(cells.merged);
    for (const auto& [col, format] : cells.column_formats)
        sheet->columns[col].number_format = book.formats.Code(format);
    book.sheets.push_back(std::move(sheet));
    return book;
}

} // namespace qs::workbook
