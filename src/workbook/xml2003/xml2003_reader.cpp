// XML spreadsheet reader: the file streamed within the limits of xml_parts.h, up to the end of
// the first worksheet. What is kept: the number format of each style (at most kMaxStyles), the
// style of each column that names one, the first worksheet's cells with the number format of
// their style and its merged cells.
#include <algorithm>
#include <charconv>
#include <functional>
#include <unordered_map>

#include "text/utf8.h"
#include "workbook/cell_text.h"
#include "workbook/covered_cells.h"
#include "workbook/number_format.h"
#include "workbook/xml2003/xml2003.h"
#include "workbook/xml_parts.h"

namespace qs::workbook {

namespace {

constexpr std::size_t kMaxStyles = 65536;
constexpr std::size_t kMaxCodeBytes = 1024;
constexpr std::uint64_t kMaxColumnWork = std::uint64_t{1} << 24;

// A 1-based position (ss:Index) or count: 0 when absent or malformed.
std::uint64_t Number(std::string_view v) {
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc::result_out_of_range) return std::uint64_t{1} << 40;
    return ec == std::errc() ? std::min<std::uint64_t>(n, std::uint64_t{1} << 40) : 0;
}

class SpreadsheetHandler : public XmlHandler {
public:
    explicit SpreadsheetHandler(Book& book) : book_(book) {}

    std::vector<Sheet::Cell> cells;
    std::vector<CellRange> merged;
    std::string sheet_name;
    bool found_sheet = false;

    void Start(std::string_view name, const char** attrs) override {
        ++depth_;
        if (skip_depth_) return;
        if (!found_sheet) {
            if (name == "Style") {
                style_ = std::string(Attr(attrs, "ID"));
                style_code_ = Inherited(Attr(attrs, "Parent"));
            } else if (name == "NumberFormat" && !style_.empty()) {
                style_code_ = std::string(NamedFormatCode(Attr(attrs, "Format")));
                // Longer than any code the application takes: cut (whole characters).
                if (style_code_.size() > kMaxCodeBytes)
                    style_code_.resize(utf8::WholeLength(style_code_.substr(0, kMaxCodeBytes)));
            } else if (name == "Date1904") {
                book_.date1904 = true;
            } else if (name == "Worksheet") {
                found_sheet = true;
                sheet_depth_ = depth_;
                sheet_name = Attr(attrs, "Name");
            }
            return;
        }
        if (data_depth_) return; // formatting inside a cell's text
        if (cell_depth_) {
            if (depth_ != cell_depth_ + 1) return;
            if (name == "Data") {
                data_depth_ = depth_;
                has_data_ = true;
                type_ = Attr(attrs, "Type");
                text_.Clear();
            } else {
                skip_depth_ = depth_; // a comment, phonetic reading, named cell
            }
            return;
        }
        if (name == "Table") {
            table_style_ = StyleOf(Attr(attrs, "StyleID"), -1);
        } else if (name == "Column") {
            const std::uint64_t index = Number(Attr(attrs, "Index"));
            const std::uint64_t first = index ? index - 1 : next_column_;
            const std::uint64_t last = first + Number(Attr(attrs, "Span"));
            next_column_ = last + 1;
            const int style = StyleOf(Attr(attrs, "StyleID"), -1);
            if (style < 0 || first >= kXlsxMaxColumns) return;
            const std::size_t end = std::min<std::uint64_t>(last + 1, kXlsxMaxColumns);
            // Each column given a style is work: a file cannot make more than a few sheets'.
            if ((column_work_ += end - first) > kMaxColumnWork)
                return Fail("styles its columns too often", ErrorKind::BookTooLarge);
            if (column_styles_.size() < end) column_styles_.resize(end, -1);
            std::fill(column_styles_.begin() + static_cast<std::ptrdiff_t>(first),
                      column_styles_.begin() + static_cast<std::ptrdiff_t>(end), style);
        } else if (name == "Row") {
            const std::uint64_t index = Number(Attr(attrs, "Index"));
            if (index) next_row_ = index - 1;
            row_ = next_row_;
            next_row_ = row_ + 1 + Number(Attr(attrs, "Span")); // rows formatted alike
            row_style_ = StyleOf(Attr(attrs, "StyleID"), -1);
            col_ = 0;
        } else if (name == "Cell") {
            cell_depth_ = depth_;
            const std::uint64_t index = Number(Attr(attrs, "Index"));
            col_ = index ? index - 1 : covered_.Free(col_, row_);
            cell_col_ = col_;
            const std::uint64_t across = Number(Attr(attrs, "MergeAcross"));
            const std::uint64_t down = Number(Attr(attrs, "MergeDown"));
            col_ = std::min<std::uint64_t>(col_ + 1 + across, kXlsxMaxColumns + std::uint64_t{1});
            if (down > 0) covered_.Cover(cell_col_, col_, row_ + 1 + down);
            if (covered_.exhausted())
                return Fail("merged cells cover too many cells", ErrorKind::BookTooLarge);
            if (across > 0 || down > 0) Merge(across, down);
            cell_style_ = StyleOf(Attr(attrs, "StyleID"), -1);
            formula_ = HasAttr(attrs, "Formula");
            has_data_ = false;
        }
    }

    void End(std::string_view name) override {
        if (skip_depth_) {
            if (depth_-- == skip_depth_) skip_depth_ = 0;
            return;
        }
        if (!found_sheet && name == "Style" && !style_.empty()) {
            const NumberFormats::Index format = book_.formats.Add(style_code_);
            if (styles_.size() >= kMaxStyles && !styles_.contains(style_))
                Fail("holds too many styles", ErrorKind::BookTooLarge);
            else
                styles_[style_] = format;
            style_.clear();
            style_code_.clear();
        } else if (data_depth_ && depth_ == data_depth_) {
            data_depth_ = 0;
        } else if (cell_depth_ && depth_ == cell_depth_) {
            EndCell();
            cell_depth_ = 0;
        } else if (found_sheet && depth_ == sheet_depth_) {
            Done(); // the first worksheet is read
        }
        --depth_;
    }

    void Chars(std::string_view s) override {
        if (data_depth_ && !skip_depth_) text_.Add(s);
    }

private:
    // A style's number format code, inherited from its parent (defined before it).
    std::string Inherited(std::string_view parent) const {
        auto it = parent.empty() ? styles_.end() : styles_.find(std::string(parent));
        return it == styles_.end() ? std::string() : book_.formats.Code(it->second);
    }
    int StyleOf(std::string_view id, int none) const {
        if (id.empty()) return none;
        auto it = styles_.find(std::string(id));
        return it == styles_.end() ? none : it->second;
    }
    // The number format a cell shows its value in: its own style's, else its row's, its
    // column's, its table's, else the default style's.
    NumberFormats::Index CellFormat() const {
        int style = cell_style_;
        if (style < 0) style = row_style_;
        if (style < 0 && cell_col_ < column_styles_.size()) style = column_styles_[cell_col_];
        if (style < 0) style = table_style_;
        if (style < 0) style = StyleOf("Default", -1);
        return style < 0 ? NumberFormats::kGeneral : static_cast<NumberFormats::Index>(style);
    }

    void Merge(std::uint64_t across, std::uint64_t down) {
        if (row_ >= kXlsxMaxRows || cell_col_ >= kXlsxMaxColumns) return; // the cell is refused
        if (merged.size() >= kMaxMergedRanges)
            return Fail("holds too many merged cells", ErrorKind::BookTooLarge);
        merged.push_back(
            {static_cast<std::uint32_t>(row_), static_cast<std::uint32_t>(cell_col_),
             static_cast<std::uint32_t>(std::min<std::uint64_t>(row_ + down, kXlsxMaxRows - 1)),
             static_cast<std::uint32_t>(
                 std::min<std::uint64_t>(cell_col_ + across, kXlsxMaxColumns - 1))});
    }

    void EndCell() {
        CellValue v;
        const std::string& t = text_.str();
        if (formula_ && !has_data_) {
            v = NoStoredResult{}; // the application computes it as it opens the book
        } else if (!has_data_) {
            return;
        } else if (type_ == "Number") {
            double d = 0;
            auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
            if (ec == std::errc() && p == t.data() + t.size())
                v = d;
            else
                v = MakeText(t);
        } else if (type_ == "DateTime") {
            if (auto date = DateFromIso(t))
                v = *date;
            else
                v = MakeText(t);
        } else if (type_ == "Boolean") {
            v = t == "1" || t == "true";
        } else if (type_ == "Error") {
            if (auto code = ErrorCode(t))
                v = CellError{*code};
            else
                v = MakeText(t);
        } else {
            v = MakeText(text_.Take());
        }
        if (IsEmpty(v)) return;
        if (row_ >= kXlsxMaxRows)
            return Fail("holds a row beyond the last row", ErrorKind::BookTooLarge);
        if (cell_col_ >= kXlsxMaxColumns)
            return Fail("holds a cell beyond the last column", ErrorKind::BookTooLarge);
        if (cells.size() >= kMaxFileCells)
            return Fail("holds too many cells", ErrorKind::BookTooLarge);
        cells.push_back({static_cast<std::uint32_t>(row_), static_cast<std::uint32_t>(cell_col_),
                         std::move(v), CellFormat()});
    }

    int depth_ = 0, skip_depth_ = 0, sheet_depth_ = 0, cell_depth_ = 0, data_depth_ = 0;
    Book& book_;
    bool formula_ = false, has_data_ = false;
    std::string style_, style_code_;
    // By ID: the number format of each style.
    std::unordered_map<std::string, NumberFormats::Index> styles_;
    // The number format of a column's, a row's, the table's and the cell's style; -1: none.
    std::vector<int> column_styles_;
    std::uint64_t column_work_ = 0;
    int table_style_ = -1, row_style_ = -1, cell_style_ = -1;
    std::uint64_t next_row_ = 0, row_ = 0, next_column_ = 0, col_ = 0, cell_col_ = 0;
    CoveredCells covered_; // by merged cells of rows above
    std::string type_;
    CappedText text_;
};

// The first worksheet of the XML the parse gives the handler.
Book Read(const std::function<void(XmlHandler&)>& parse) {
    Book book;
    SpreadsheetHandler handler(book);
    parse(handler);
    if (!handler.found_sheet) return book;
    auto sheet = std::make_shared<Sheet>();
    sheet->name = handler.sheet_name;
    sheet->Load(std::move(handler.cells));
    sheet->merged = std::move(handler.merged);
    book.sheets.push_back(std::move(sheet));
    return book;
}

} // namespace

Book ReadXmlSpreadsheetFile(const std::string& path) {
    return Read([&](XmlHandler& handler) { ParseXmlFile(path, handler); });
}

Book ReadXmlSpreadsheet(std::string_view xml) {
    Book book = Read([&](XmlHandler& handler) { ParseXmlText(xml, handler); });
    if (book.sheets.empty())
        throw BookFileError(ErrorKind::NotWorkbook, "not an XML spreadsheet (no worksheet)");
    return book;
}

} // namespace qs::workbook
