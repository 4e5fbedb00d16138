// OpenDocument spreadsheet reader: the content part streamed within the limits of xml_parts.h,
// up to the end of the first table; nothing of the other sheets is kept.
//
// A repeated row or cell stands for as many rows or cells as its count says. Empty repeats (the
// rest of a sheet is written as one) cost nothing; repeats of a cell that holds something make
// that many cells, at most kMaxRepeatedCells of them in the sheet, so that a few bytes cannot
// make a million cells.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>

#include "workbook/cell_text.h"
#include "workbook/ods/ods.h"
#include "workbook/xml_parts.h"

namespace qs::workbook {

namespace {

constexpr std::string_view kMimeType = "application/vnd.oasis.opendocument.spreadsheet";
constexpr std::size_t kMaxRepeatedCells = 1u << 18;

// A repeat count: at least 1; counts beyond any sheet are held at a bound instead.
std::uint64_t Count(std::string_view v) {
    std::uint64_t n = 1;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc::result_out_of_range) return std::uint64_t{1} << 40;
    return ec == std::errc() && n >= 1 ? std::min<std::uint64_t>(n, std::uint64_t{1} << 40) : 1;
}

// Elements inside a paragraph whose text is not what the cell shows: comments, phonetic
// readings, notes and drawings anchored in the text.
bool IsHiddenInParagraph(std::string_view name) {
    for (std::string_view n :
         {"annotation", "ruby-text", "note", "frame", "custom-shape", "rect", "ellipse", "line",
          "polyline", "polygon", "path", "g", "connector", "measure", "caption", "control"})
        if (name == n) return true;
    return false;
}

class ContentHandler : public XmlHandler {
public:
    explicit ContentHandler(Sheet& sheet) : sheet_(sheet) {}

    void Start(std::string_view name, const char** attrs) override {
        ++depth_;
        if (skip_depth_) return;
        if (table_depth_ == 0) {
            if (name == "table") {
                table_depth_ = depth_;
                sheet_.name = Attr(attrs, "name");
            }
            return;
        }
        if (cell_depth_) return CellPart(name, attrs);
        if (name == "table") { // a table inside the sheet's (a cell's sub-table): not read
            skip_depth_ = depth_;
        } else if (name == "table-row") {
            row_repeat_ = Count(Attr(attrs, "number-rows-repeated"));
            col_ = 0;
            row_cells_.clear();
        } else if (name == "table-cell" || name == "covered-table-cell") {
            cell_depth_ = depth_;
            col_repeat_ = Count(Attr(attrs, "number-columns-repeated"));
            covered_ = name == "covered-table-cell";
            span_cols_ = Count(Attr(attrs, "number-columns-spanned"));
            span_rows_ = Count(Attr(attrs, "number-rows-spanned"));
            text_.Clear();
            paragraphs_ = 0;
            value_type_ = Attr(attrs, "value-type");
            value_.clear();
            if (value_type_ == "float" || value_type_ == "percentage" || value_type_ == "currency")
                value_ = Attr(attrs, "value");
            else if (value_type_ == "boolean")
                value_ = Attr(attrs, "boolean-value");
            else if (value_type_ == "date")
                value_ = Attr(attrs, "date-value");
            else if (value_type_ == "time")
                value_ = Attr(attrs, "time-value");
            else if (value_type_ == "string")
                value_ = Attr(attrs, "string-value");
        }
    }

    void End(std::string_view name) override {
        if (skip_depth_) {
            if (depth_-- == skip_depth_) skip_depth_ = 0;
            return;
        }
        if (cell_depth_) {
            if (depth_ == cell_depth_) {
                EndCell();
                cell_depth_ = 0;
            } else if (depth_ == cell_depth_ + 1 && (name == "p" || name == "h")) {
                in_paragraph_ = false;
            }
        } else if (depth_ == table_depth_) {
            Done(); // the first sheet is read
        } else if (table_depth_ && name == "table-row") {
            EndRow();
        }
        --depth_;
    }

    void Chars(std::string_view s) override {
        if (in_paragraph_ && !skip_depth_) text_.Add(s);
    }

private:
    void CellPart(std::string_view name, const char** attrs) {
        if (depth_ == cell_depth_ + 1) {
            // The cell's paragraphs; one line each.
            if (name == "p" || name == "h") {
                if (paragraphs_++ > 0) text_.Add("\n");
                in_paragraph_ = true;
            } else {
                skip_depth_ = depth_; // a comment, a drawing, a sub-table
            }
            return;
        }
        if (!in_paragraph_) return;
        if (IsHiddenInParagraph(name)) {
            skip_depth_ = depth_;
        } else if (name == "s") {
            text_.AddSpaces(static_cast<std::size_t>(
                std::min<std::uint64_t>(Count(Attr(attrs, "c")), kMaxCellChars)));
        } else if (name == "tab") {
            text_.Add("\t");
        } else if (name == "line-break") {
            text_.Add("\n");
        }
    }

    void EndCell() {
        CellValue v;
        if (covered_) {
            // Covered by a merged cell to its left or above: it shows nothing of its own.
        } else if (paragraphs_ > 0) {
            if (!text_.empty()) v = MakeText(text_.Take());
        } else if (value_type_ == "float" || value_type_ == "percentage" ||
                   value_type_ == "currency") {
            double d = 0;
            auto [p, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), d);
            if (ec == std::errc() && p == value_.data() + value_.size()) v = d;
        } else if (value_type_ == "boolean") {
            v = value_ == "true";
        } else if (auto date = value_type_ == "date" ? DateFromIso(value_) : std::nullopt) {
            v = *date;
        } else if (!value_.empty()) {
            // A time or a text without its shown form: the value as the file stores it.
            CappedText t;
            t.Add(value_);
            v = MakeText(t.Take());
        }
        if (!IsEmpty(v)) {
            if (col_ + col_repeat_ > static_cast<std::uint64_t>(kXlsxMaxColumns))
                return Fail("holds a cell beyond the last column", ErrorKind::BookTooLarge);
            if (col_repeat_ > 1 && !Charge(col_repeat_ - 1)) return;
            for (std::uint64_t k = 0; k < col_repeat_; ++k)
                row_cells_.push_back({static_cast<std::uint32_t>(col_ + k), v});
        }
        if (!covered_ && (span_cols_ > 1 || span_rows_ > 1) && col_ < kXlsxMaxColumns)
            row_spans_.push_back({static_cast<std::uint32_t>(col_), span_cols_, span_rows_});
        col_ = std::min<std::uint64_t>(col_ + col_repeat_, std::uint64_t{1} << 40);
    }

    void EndRow() {
        // Merged cells start in this row (once, however often it repeats).
        for (const auto& span : row_spans_) {
            if (row_ >= kXlsxMaxRows) break;
            if (sheet_.merged.size() >= kMaxMergedRanges)
                return Fail("holds too many merged cells", ErrorKind::BookTooLarge);
            sheet_.merged.push_back({static_cast<std::uint32_t>(row_), span.col,
                                     static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                         row_ + span.rows - 1, kXlsxMaxRows - 1)),
                                     static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                         span.col + span.cols - 1, kXlsxMaxColumns - 1))});
        }
        row_spans_.clear();
        if (!row_cells_.empty()) {
            if (row_ + row_repeat_ > static_cast<std::uint64_t>(kXlsxMaxRows))
                return Fail("holds a row beyond the last row", ErrorKind::BookTooLarge);
            if (row_repeat_ > 1 && !Charge((row_repeat_ - 1) * row_cells_.size())) return;
            for (std::uint64_t k = 0; k < row_repeat_; ++k) {
                if (cells_ + row_cells_.size() > kMaxFileCells)
                    return Fail("holds too many cells", ErrorKind::BookTooLarge);
                cells_ += row_cells_.size();
                for (const auto& c : row_cells_)
                    sheet_.Set(static_cast<int>(row_ + k), static_cast<int>(c.col), c.value);
            }
        }
        row_ = std::min<std::uint64_t>(row_ + row_repeat_, std::uint64_t{1} << 40);
    }

    // Takes n cells made by repetition from what the sheet may make so.
    bool Charge(std::uint64_t n) {
        if (n > kMaxRepeatedCells - repeated_) {
            Fail("repeats its cells beyond the limit", ErrorKind::BookTooLarge);
            return false;
        }
        repeated_ += n;
        return true;
    }

    struct RowCell {
        std::uint32_t col;
        CellValue value;
    };
    struct Span {
        std::uint32_t col;
        std::uint64_t cols, rows;
    };

    Sheet& sheet_;
    int depth_ = 0, table_depth_ = 0, cell_depth_ = 0, skip_depth_ = 0;
    std::uint64_t row_ = 0, col_ = 0, row_repeat_ = 1, col_repeat_ = 1, span_cols_ = 1,
                  span_rows_ = 1;
    std::size_t cells_ = 0;
    std::uint64_t repeated_ = 0;
    bool covered_ = false, in_paragraph_ = false;
    int paragraphs_ = 0;
    std::string value_type_, value_;
    CappedText text_;
    std::vector<RowCell> row_cells_;
    std::vector<Span> row_spans_; // merged cells starting in the row
};

// The first table of a content part: a book without sheets when it holds none.
Book Read(const std::function<void(XmlHandler&)>& parse) {
    auto sheet = std::make_shared<Sheet>();
    ContentHandler handler(*sheet);
    parse(handler);
    Book book;
    if (handler.done()) book.sheets.push_back(std::move(sheet));
    return book;
}

} // namespace

bool IsOdsPackageHead(std::string_view head) {
    // The first entry of the package: its local header (30 bytes, then the name and the extra
    // field), the name "mimetype" and its content stored as it is.
    if (head.size() < 30 || !head.starts_with("PK\x03\x04")) return false;
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(head[at]) |
                                        (static_cast<unsigned char>(head[at + 1]) << 8));
    };
    const std::size_t name = u16(26), extra = u16(28);
    if (head.substr(30, name) != "mimetype" || u16(8) != 0) return false;
    return head.size() > 30 + name + extra && head.substr(30 + name + extra).starts_with(kMimeType);
}

Book ReadOds(const std::string& path) {
    Package zip(path);
    if (!zip.Has("content.xml"))
        throw BookFileError(ErrorKind::DamagedBook, "the package has no part \"content.xml\"");
    return Read([&](XmlHandler& handler) { zip.Parse("content.xml", handler); });
}

Book ReadFlatOds(const std::string& path) {
    return Read([&](XmlHandler& handler) { ParseXmlFile(path, handler); });
}

} // namespace qs::workbook
