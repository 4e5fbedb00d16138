/*
 * Answers automation calls, member by member, against workbooks held in memory: an application
 * object leads to its workbook list, each workbook to its worksheets, and each worksheet to ranges
 * of one cell, a whole column, all rows or a rectangle of cells. Each object's Invoke picks a
 * member by its name and call kind, and throws AutomationError for a name it does not have. All
 * objects of one instance share a single AppState through shared pointers; once Quit sets running
 * to false, each object that checks it fails its next call. Workbooks come from OpenBookFile or
 * start empty, cells are read and written through BookObj's value and format helpers, and SaveTo
 * writes the binary or the XML workbook format.
 */
#include "workbook/embedded/excel_app.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/platform.h"
#include "text/path.h"
#include "text/utf8.h"
#include "workbook/book.h"
#include "workbook/cell_text.h"
#include "workbook/files/book_file.h"
#include "workbook/number_format.h"
#include "workbook/xls/xls.h"
#include "workbook/xlsx/xlsx.h"
#include "workbook/xml_spreadsheet.h"

namespace qs::workbook {

namespace {

// The three states WindowState accepts; WindowObj refuses any other value.
constexpr std::int32_t kMaximized = -4137;
constexpr std::int32_t kMinimized = -4140;
constexpr std::int32_t kNormal = -4143;
// The width a column reports while it has no width of its own (width 0 or less).
constexpr double kDefaultColumnWidth = 8.43;
// Upper bound for a ColumnWidth write and for the width AutoFit sets.
constexpr double kMaxColumnWidth = 255;

// Always throws. Each Invoke ends with this call, so a member it does not know fails there without
// a return. The message tells a property write apart from any other call.
[[noreturn]] void Unknown(std::string_view object, std::string_view member, CallKind kind) {
    const char* how = kind == CallKind::PropertyPut ? "property write" : "member";
    throw AutomationError(std::string("unknown name: ") + std::string(object) + " has no " + how +
                          " \"" + std::string(member) + "\"");
}

// Both bounds are inclusive: (args, 0, 1) accepts no argument or one.
void ArgCount(const std::vector<Variant>& args, std::size_t min, std::size_t max,
              std::string_view member) {
    if (args.size() < min || args.size() > max)
        throw AutomationError("invalid number of arguments for \"" + std::string(member) + "\"");
}

// The display width of a text (two for wide characters) as the book stores it: a byte that
// begins no well-formed character is U+FFFD there.
double DisplayWidth(std::string_view s) {
    // Each decoded character counts 1, or 2 in the wide ranges below. For example, "A日" is 1 + 2 =
    // 3, because U+65E5 lies in 0x2E80–0xA4CF.
    double w = 0;
    while (!s.empty()) {
        const utf8::Char c = utf8::Decode(s); // a broken byte: U+FFFD
        s.remove_prefix(c.length);
        const char32_t cp = c.code;
        bool halfwidth_kana = cp >= 0xFF61 && cp <= 0xFF9F;
        bool wide =
            cp >= 0x1100 && !halfwidth_kana &&
            (cp <= 0x115F || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
             (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
             (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000);
        w += wide ? 2 : 1;
    }
    return w;
}

// A cell's value as the application answers it: "Value" a date for a number its format shows as a
// date, "Value2" every date as its serial number.
Variant ToVariant(const CellValue& v, bool value2, bool date_format, bool date1904) {
    // A Text that holds no string reads as Empty, the same as an empty cell.
    if (auto* t = std::get_if<Text>(&v)) return *t ? Variant(**t) : Variant();
    if (auto* d = std::get_if<double>(&v)) {
        // Only "Value" of a number whose format is a date becomes a date, and only when
        // DateFromSerial accepts the serial; any other number, and every number read through
        // "Value2", stays a double.
        if (!value2 && date_format)
            if (const auto date = DateFromSerial(*d, date1904)) return Variant::Date(date->date);
        return Variant(*d);
    }
    if (auto* b = std::get_if<bool>(&v)) return Variant(*b);
    // Cell error codes are shifted by 2000 on the way out, and FromVariant takes the 2000 off
    // again: code 7 leaves as 2007.
    if (auto* e = std::get_if<CellError>(&v)) return Variant::Error(2000 + e->code);
    // A cell stored as a date gives its serial through "Value2", in the book's 1900 or 1904
    // system, and a date through "Value".
    if (auto* d = std::get_if<DateTime>(&v))
        return value2 ? Variant(SerialFromDate(*d, date1904)) : Variant::Date(d->date);
    // The installed application would compute the formula as it opens the file; this one
    // cannot, and a value made up here would be taken for what the person sees. The cell says
    // so, and the cells around it read as usual.
    if (std::holds_alternative<NoStoredResult>(v)) return Variant::NoStoredResult();
    // The empty cell, and any other alternative not listed above.
    return Variant();
}

// Turns a written value into what a cell stores. It throws before returning for a value no cell
// can hold, so a caller that converts first and writes afterwards leaves the sheet unchanged on
// failure.
CellValue FromVariant(const Variant& v) {
    switch (v.type()) {
    case Variant::Type::Empty:
    case Variant::Type::Null:
        // Writing Empty or Null clears the cell.
        return std::monostate{};
    case Variant::Type::Bool:
        return v.AsBool();
    case Variant::Type::Int:
    case Variant::Type::Double:
        // Whole numbers are stored as doubles, like every other number.
        return v.AsDouble();
    case Variant::Type::Date:
        // A date keeps its serial number, taken as the variant's double.
        return DateTime{v.AsDouble()};
    case Variant::Type::Error: {
        // Error 2007 gives code 7. Codes below 0, above 255, or without an error text are refused.
        const std::int32_t code = v.ErrorValue() - 2000;
        if (code < 0 || code > 255 || ErrorText(static_cast<std::uint8_t>(code)).empty())
            throw AutomationError("not an error value of a cell");
        return CellError{static_cast<std::uint8_t>(code)};
    }
    case Variant::Type::Text:
        // Writing an empty text clears the cell rather than storing an empty string.
        if (v.AsText().empty()) return std::monostate{};
        // Counted by first bytes, broken ones too (utf8::Utf16Units).
        if (utf8::Utf16Length(v.AsText()) > kMaxCellChars)
            throw AutomationError(
                Error{ErrorKind::CellTooLong, "a cell holds at most 32767 characters"});
        return MakeText(v.AsText());
    case Variant::Type::Object:
        // An object is written as its text and converted again as text, so an object whose text is
        // empty clears the cell.
        return FromVariant(Variant(v.ToText()));
    case Variant::Type::Array:
        throw AutomationError("type mismatch: an array where one cell's value was expected");
    }
    // Reached only for a type that the switch does not list.
    return std::monostate{};
}

struct AppState;
class BookObj;

// The state that one application instance shares with every object made from it. Its books own the
// BookObj instances, and each BookObj holds this state in turn.
struct AppState {
    bool running = true;
    bool visible = false;
    bool display_alerts = true;
    // Kept as told; nothing here runs a book's macros or events, whatever they say.
    std::int32_t automation_security = 1; // as an installed application starts: macros enabled
    bool enable_events = true;
    std::int32_t window_state = kNormal;
    // Numbers the "BookN" names of new workbooks. It only grows, so closing Book2 does not free
    // that name for the next Add.
    int next_book = 1;
    // Kept in order of adding or opening. Item takes a 1-based index into this list, and
    // ActiveWorkbook is its last entry.
    std::vector<std::shared_ptr<BookObj>> books;

    void CheckRunning() const {
        if (!running) throw AutomationError("the application has quit");
    }
};

// Derives from enable_shared_from_this because Invoke and SheetItem hand shared_from_this() to the
// sheet objects they make, so a BookObj must be owned by a shared_ptr (WorkbooksObj creates it
// with make_shared).
class BookObj : public Object, public std::enable_shared_from_this<BookObj> {
public:
    BookObj(std::shared_ptr<AppState> app, std::string name, FileFormat format)
        : app_(std::move(app)), name_(std::move(name)), format_(format) {}

    Variant Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                   const NamedArgs& named) override;

    std::vector<std::shared_ptr<Sheet>> sheets;
    // 0-based index into sheets of the active sheet. AddSheet and Activate/Select set it, and
    // ActiveSheet reads it.
    int active = 0;
    // Each edit sets this to false; SaveTo and Workbooks.Add set it to true, and the "Saved"
    // property writes it directly.
    bool saved = true;
    // Empty until the book is opened from a file or saved; Save refuses to run while it is empty.
    std::string path;

    // The limits follow format_, which SaveTo replaces, so saving as the binary format narrows the
    // cells that Cells, Columns and Range accept from then on.
    int RowLimit() const { return format_ == FileFormat::Xls ? kXlsMaxRows : kXlsxMaxRows; }
    int ColumnLimit() const {
        return format_ == FileFormat::Xls ? kXlsMaxColumns : kXlsxMaxColumns;
    }
    const std::string& Name() const { return name_; }
    // Called first by the book's Invoke and by each range object; it fails once the application
    // has quit or this book has been closed.
    void Check() const {
        app_->CheckRunning();
        if (closed_) throw AutomationError("the workbook has been closed");
    }
    Variant SheetItem(const Variant& index);
    // Removes the book from the application's list. Any objects that still hold it keep it alive,
    // but closed_ makes their next call throw.
    void Close() {
        closed_ = true;
        std::erase_if(app_->books, [this](const auto& b) { return b.get() == this; });
    }
    void SaveTo(const std::string& file, FileFormat format);
    // Takes the first free "SheetN" name, inserts the new sheet at the active position and makes
    // it active. With [Sheet1, Sheet2] and active 1, the result is [Sheet1, Sheet3, Sheet2] with
    // active still 1. The clamp also allows an active index equal to the count.
    void AddSheet() {
        std::string name;
        for (int n = 1;; ++n) {
            name = "Sheet" + std::to_string(n);
            if (!FindSheet(name)) break;
        }
        auto sheet = std::make_shared<Sheet>();
        sheet->name = name;
        int at = sheets.empty() ? 0 : std::clamp(active, 0, static_cast<int>(sheets.size()));
        sheets.insert(sheets.begin() + at, sheet);
        active = at;
        saved = false;
    }
    // Returns the first sheet whose name matches by NameIs; Rename keeps names unique under that
    // same test.
    std::shared_ptr<Sheet> FindSheet(std::string_view name) const {
        for (const auto& s : sheets)
            if (NameIs(s->name, name)) return s;
        return nullptr;
    }
    // Takes the sheets, formats and 1904 flag of a loaded book; it does not change path, name or
    // saved.
    void SetBook(Book book) {
        sheets = std::move(book.sheets);
        formats = std::move(book.formats);
        date1904 = book.date1904;
    }

    // The number format of a cell: its own where it holds a value, else its column's.
    NumberFormats::Index FormatAt(const Sheet& sheet, int row, int col) {
        if (!IsEmpty(sheet.At(row, col))) return sheet.FormatAt(row, col);
        return ColumnFormat(sheet, col);
    }
    // Adds the column's format code to the book's table and returns its index, or General when the
    // column has no entry. The format table can therefore grow as a side effect of a read.
    NumberFormats::Index ColumnFormat(const Sheet& sheet, int col) {
        auto it = sheet.columns.find(col);
        return it == sheet.columns.end() ? NumberFormats::kGeneral
                                         : formats.Add(it->second.number_format);
    }
    // Parses each format code once; FormatCache keeps the parsed format under its code.
    const NumberFormat& Parsed(NumberFormats::Index index) {
        return parsed_.Get(formats.Code(index));
    }
    // Only a stored number can turn into a date, and the decision uses the cell's own format. A
    // DateTime cell is a date whatever its format.
    Variant Value(const Sheet& sheet, int row, int col, bool value2) {
        const CellValue v = sheet.At(row, col);
        const bool date =
            std::holds_alternative<double>(v) && Parsed(sheet.FormatAt(row, col)).IsDate();
        return ToVariant(v, value2, date, date1904);
    }
    // What the cell shows: its value in its number format.
    std::string Text(const Sheet& sheet, int row, int col) {
        // A formula cell without a stored result shows nothing, instead of a text made up for it.
        const CellValue v = sheet.At(row, col);
        if (std::holds_alternative<NoStoredResult>(v)) return {};
        return CellText(v, Parsed(sheet.FormatAt(row, col)), date1904);
    }

    // The table of format codes shared by all sheets of the book. Cells keep indices into it, so
    // entries are only added, never removed.
    NumberFormats formats;
    bool date1904 = false;

private:
    std::shared_ptr<AppState> app_;
    std::string name_;
    FileFormat format_;
    bool closed_ = false;
    // Parsed formats kept by their code for Parsed().
    FormatCache parsed_;
};

// A single cell, one whole column (row 0), or all rows (row 0, column 0). Kind decides which
// members answer: RequireCell and RequireColumn reject the others.
class RangeObj : public Object {
public:
    enum class Kind { Cell, Column, Rows };
    RangeObj(std::shared_ptr<BookObj> book, std::shared_ptr<Sheet> sheet, Kind kind, int row,
             int col)
        : book_(std::move(book)), sheet_(std::move(sheet)), kind_(kind), row_(row), col_(col) {}

    Variant Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                   const NamedArgs&) override {
        book_->Check();
        bool get = kind != CallKind::PropertyPut;
        // An empty member name is the default member, which reads and writes the value like
        // "Value".
        if (member.empty() || NameIs(member, "Value") || NameIs(member, "Value2")) {
            RequireCell(member);
            if (get) {
                ArgCount(args, 0, 1, member);
                // Asked for the XML spreadsheet form, it returns the text of a one-cell rectangle
                // instead of the value.
                if (args.size() == 1 && args[0].AsInt() == kRangeValueXmlSpreadsheet)
                    return Variant(WriteXmlSpreadsheet(
                        *sheet_, book_->formats,
                        {static_cast<std::uint32_t>(row_), static_cast<std::uint32_t>(col_),
                         static_cast<std::uint32_t>(row_), static_cast<std::uint32_t>(col_)},
                        book_->date1904));
                return book_->Value(*sheet_, row_, col_, NameIs(member, "Value2"));
            }
            ArgCount(args, 1, 1, member);
            // The written cell takes its column's format, replacing any format the cell had
            // before.
            sheet_->Set(row_, col_, FromVariant(args[0]), book_->ColumnFormat(*sheet_, col_));
            book_->saved = false;
            return {};
        }
        if (NameIs(member, "Text") && get) {
            RequireCell(member);
            return Variant(book_->Text(*sheet_, row_, col_));
        }
        if (NameIs(member, "MergeCells") && get) {
            RequireCell(member);
            return Variant(sheet_->MergeAt(row_, col_) != nullptr);
        }
        if (NameIs(member, "MergeArea") && get) {
            RequireCell(member);
            const CellRange* m = sheet_->MergeAt(row_, col_);
            // A cell outside any merged rectangle is its own merge area, returned as a one-cell
            // range; inside one, the area is a block covering the whole rectangle.
            if (!m)
                return Variant(std::make_shared<RangeObj>(book_, sheet_, Kind::Cell, row_, col_));
            return MergeArea(*m);
        }
        // On a single cell, a read gives the cell's own format when it is filled and its column's
        // when it is empty.
        if (NameIs(member, "NumberFormat") && kind_ == Kind::Cell) {
            if (get) return Variant(book_->formats.Code(book_->FormatAt(*sheet_, row_, col_)));
            ArgCount(args, 1, 1, member);
            // Kept with the cell's value: an empty cell takes its column's format.
            const CellValue v = sheet_->At(row_, col_);
            // Writing a format to an empty cell changes nothing, yet still marks the book unsaved.
            if (!IsEmpty(v)) sheet_->Set(row_, col_, v, book_->formats.Add(args[0].ToText()));
            book_->saved = false;
            return {};
        }
        if (NameIs(member, "NumberFormat")) {
            // A cell range passes this test and goes on as a whole column, because the line above
            // has already taken every cell read and write; only the Rows kind is refused here.
            if (kind_ != Kind::Column) RequireColumn(member);
            // operator[] creates an empty column entry when there is none, even for a read.
            auto& column = sheet_->columns[col_];
            if (get)
                return Variant(column.number_format.empty() ? std::string("General")
                                                            : column.number_format);
            ArgCount(args, 1, 1, member);
            std::string format = args[0].ToText();
            // "General" is stored as an empty code, and an empty code reads back as "General".
            column.number_format = NameIs(format, "General") ? std::string() : format;
            book_->saved = false;
            return {};
        }
        if (NameIs(member, "ColumnWidth")) {
            RequireColumn(member);
            auto& column = sheet_->columns[col_];
            // A width set to 0 reads back as 8.43.
            if (get) return Variant(column.width > 0 ? column.width : kDefaultColumnWidth);
            ArgCount(args, 1, 1, member);
            double w = args[0].AsDouble();
            // The negated test also refuses NaN, because NaN fails both comparisons.
            if (!(w >= 0 && w <= kMaxColumnWidth))
                throw AutomationError("column width out of range");
            column.width = w;
            book_->saved = false;
            return {};
        }
        // Every write the range accepts has been handled above, so any remaining put is refused.
        if (!get) Unknown("Range", member, kind);
        if (NameIs(member, "EntireColumn")) {
            if (kind_ == Kind::Rows) throw AutomationError("EntireColumn of all rows");
            // The column of a cell or of a column range, as a Column range at row 0.
            return Variant(std::make_shared<RangeObj>(book_, sheet_, Kind::Column, 0, col_));
        }
        if (NameIs(member, "AutoFit")) {
            RequireColumn(member);
            AutoFit();
            return {};
        }
        if (NameIs(member, "Count")) {
            // All rows count as the row limit of the book's current format; a cell and a whole
            // column each count 1.
            if (kind_ == Kind::Rows) return Variant(static_cast<std::int32_t>(book_->RowLimit()));
            if (kind_ == Kind::Column) return Variant(static_cast<std::int32_t>(1));
            return Variant(static_cast<std::int32_t>(1));
        }
        // Row and Column are 1-based. A Column range reports row 1, and the Rows range reports row
        // 1 and column 1.
        if (NameIs(member, "Row")) return Variant(static_cast<std::int32_t>(row_ + 1));
        if (NameIs(member, "Column")) return Variant(static_cast<std::int32_t>(col_ + 1));
        Unknown("Range", member, kind);
    }

private:
    void RequireCell(std::string_view member) const {
        if (kind_ != Kind::Cell)
            throw AutomationError("\"" + std::string(member) + "\" needs a single cell");
    }
    void RequireColumn(std::string_view member) const {
        if (kind_ != Kind::Column)
            throw AutomationError("\"" + std::string(member) + "\" needs a whole column");
    }
    // Scans every stored cell of the sheet for this column and measures its shown text, not its
    // raw value. Widest 2 gives ceil(2.2) + 0.71 = 3.71, and the result never exceeds 255.
    void AutoFit() {
        double widest = 0;
        for (const auto& cell : sheet_->Cells())
            if (cell.col == static_cast<std::uint32_t>(col_))
                widest = std::max(
                    widest, DisplayWidth(book_->Text(*sheet_, static_cast<int>(cell.row), col_)));
        auto& column = sheet_->columns[col_];
        // An empty column keeps its width; a filled one gets the width of its widest text plus
        // the margin the grid leaves on each side.
        if (widest > 0) column.width = std::min(kMaxColumnWidth, std::ceil(widest * 1.1) + 0.71);
        // Marks the book unsaved even when the width did not change.
        book_->saved = false;
    }

    Variant MergeArea(const CellRange& m);

    std::shared_ptr<BookObj> book_;
    std::shared_ptr<Sheet> sheet_;
    Kind kind_;
    int row_;
    int col_;
};

// A cell reference "A1" (column letters, row number) as 0-based row and column; false when the
// text is not one or lies outside the sheet.
bool ParseCellReference(std::string_view text, int row_limit, int column_limit, int& row,
                        int& col) {
    // Accepts an optional '$' before the letters and before the digits, at most 3 letters in
    // either case and at most 8 digits. "$B$12" gives c = 2 and r = 12, so row 11 and column 1;
    // "AB" gives 1 * 26 + 2 = 28. A fourth letter stops the letter loop and then fails the digit
    // test, because the text does not end there.
    std::size_t i = 0;
    long c = 0, r = 0;
    if (i < text.size() && text[i] == '$') ++i;
    const std::size_t letters = i;
    while (i < text.size() && i - letters < 3 &&
           ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) {
        // OR-ing with 0x20 maps 'A'..'Z' onto 'a'..'z', so the letters count from 1 in either
        // case.
        c = c * 26 + ((text[i] | 0x20) - 'a' + 1);
        ++i;
    }
    if (i == letters) return false;
    if (i < text.size() && text[i] == '$') ++i;
    const std::size_t digits = i;
    while (i < text.size() && i - digits < 8 && text[i] >= '0' && text[i] <= '9')
        r = r * 10 + (text[i++] - '0');
    if (i == digits || i != text.size()) return false;
    // At least one letter makes c at least 1, so only row 0 and values beyond the limits need
    // refusing here.
    if (r < 1 || r > row_limit || c > column_limit) return false;
    row = static_cast<int>(r - 1);
    col = static_cast<int>(c - 1);
    return true;
}

// The number of rows or columns of a block ("Rows" and "Columns" of a range, counted).
class CountObj : public Object {
public:
    // Answers only a read of Count. Unlike the range objects, it does not check whether its book
    // is open or the application is running.
    explicit CountObj(std::int32_t count) : count_(count) {}
    Variant Invoke(std::string_view member, CallKind kind, const std::vector<Variant>&,
                   const NamedArgs&) override {
        if (kind != CallKind::PropertyPut && NameIs(member, "Count")) return Variant(count_);
        Unknown("Range", member, kind);
    }

private:
    std::int32_t count_;
};

// A rectangle of cells: rows [row, row + rows) and columns [col, col + cols), 0-based. Its
// "Value" is the block of the cells' values, row after row (one cell's value alone for a single
// cell), and takes such a block, or one value for every cell.
class BlockObj : public Object {
public:
    // Callers pass rows and cols of at least 1: Range, UsedRange and MergeArea all build blocks
    // with a size of one or more.
    BlockObj(std::shared_ptr<BookObj> book, std::shared_ptr<Sheet> sheet, int row, int col,
             int rows, int cols)
        : book_(std::move(book)), sheet_(std::move(sheet)), row_(row), col_(col), rows_(rows),
          cols_(cols) {}

    Variant Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                   const NamedArgs&) override {
        book_->Check();
        const bool get = kind != CallKind::PropertyPut;
        if (member.empty() || NameIs(member, "Value") || NameIs(member, "Value2")) {
            if (get) {
                ArgCount(args, 0, 1, member);
                // The XML spreadsheet form of the whole rectangle.
                if (args.size() == 1 && args[0].AsInt() == kRangeValueXmlSpreadsheet)
                    return Variant(
                        WriteXmlSpreadsheet(*sheet_, book_->formats, Rectangle(), book_->date1904));
                const bool value2 = NameIs(member, "Value2");
                // A one-cell block gives the bare value, not a 1 x 1 array.
                if (rows_ == 1 && cols_ == 1) return book_->Value(*sheet_, row_, col_, value2);
                std::vector<Variant> values;
                values.reserve(static_cast<std::size_t>(rows_) * cols_);
                for (int r = 0; r < rows_; ++r)
                    for (int c = 0; c < cols_; ++c)
                        values.push_back(book_->Value(*sheet_, row_ + r, col_ + c, value2));
                // The values run row after row: element r * cols + c is the cell at (row + r, col
                // + c).
                return Variant::Array(rows_, cols_, std::move(values));
            }
            ArgCount(args, 1, 1, member);
            Put(args[0]);
            return {};
        }
        if (NameIs(member, "NumberFormat") && get) {
            // The format all the cells share; none (null) where they differ.
            const NumberFormats::Index first = book_->FormatAt(*sheet_, row_, col_);
            for (int r = 0; r < rows_; ++r)
                for (int c = 0; c < cols_; ++c)
                    if (book_->FormatAt(*sheet_, row_ + r, col_ + c) != first)
                        return Variant::Null();
            return Variant(book_->formats.Code(first));
        }
        if (NameIs(member, "MergeCells") && get) {
            // True within one merged rectangle, false without any merged cell, else null.
            const CellRange range = Rectangle();
            bool any = false;
            // A merged rectangle that contains the whole block gives true, even when another
            // merged rectangle listed before it only partly overlaps.
            for (const auto& m : sheet_->merged) {
                if (m.last_row < range.first_row || m.first_row > range.last_row ||
                    m.last_col < range.first_col || m.first_col > range.last_col)
                    continue;
                if (m.first_row <= range.first_row && m.last_row >= range.last_row &&
                    m.first_col <= range.first_col && m.last_col >= range.last_col)
                    return Variant(true);
                any = true;
            }
            return any ? Variant::Null() : Variant(false);
        }
        if (!get) Unknown("Range", member, kind);
        // Writes have all been handled above, so any remaining put is refused.
        if (NameIs(member, "MergeArea")) {
            // The merged cell holding the range's first cell; that cell where none does.
            const CellRange* m = sheet_->MergeAt(row_, col_);
            const CellRange area =
                m ? *m
                  : CellRange{static_cast<std::uint32_t>(row_), static_cast<std::uint32_t>(col_),
                              static_cast<std::uint32_t>(row_), static_cast<std::uint32_t>(col_)};
            return Variant(std::make_shared<BlockObj>(
                book_, sheet_, static_cast<int>(area.first_row), static_cast<int>(area.first_col),
                static_cast<int>(area.last_row - area.first_row + 1),
                static_cast<int>(area.last_col - area.first_col + 1)));
        }
        if (NameIs(member, "Row")) return Variant(static_cast<std::int32_t>(row_ + 1));
        if (NameIs(member, "Column")) return Variant(static_cast<std::int32_t>(col_ + 1));
        // Rows and Columns give only a count; no cells can be reached through them.
        if (NameIs(member, "Rows")) return Variant(std::make_shared<CountObj>(rows_));
        if (NameIs(member, "Columns")) return Variant(std::make_shared<CountObj>(cols_));
        if (NameIs(member, "Count")) return Variant(static_cast<std::int32_t>(rows_ * cols_));
        Unknown("Range", member, kind);
    }

private:
    // Inclusive corners: a 1 x 1 block at (2, 3) is rows 2..2 and columns 3..3.
    CellRange Rectangle() const {
        return {static_cast<std::uint32_t>(row_), static_cast<std::uint32_t>(col_),
                static_cast<std::uint32_t>(row_ + rows_ - 1),
                static_cast<std::uint32_t>(col_ + cols_ - 1)};
    }
    void Put(const Variant& value) {
        // A single value is converted once, before any cell changes, and then written to every
        // cell. Each cell takes its own column's format.
        if (value.type() != Variant::Type::Array) {
            const CellValue v = FromVariant(value);
            for (int r = 0; r < rows_; ++r)
                for (int c = 0; c < cols_; ++c)
                    sheet_->Set(row_ + r, col_ + c, v, book_->ColumnFormat(*sheet_, col_ + c));
        } else {
            // Every value is checked before any cell changes.
            if (value.ArrayRows() != rows_ || value.ArrayColumns() != cols_)
                throw AutomationError("the array's size is not the range's");
            std::vector<CellValue> cells;
            cells.reserve(static_cast<std::size_t>(rows_) * cols_);
            for (int r = 0; r < rows_; ++r)
                for (int c = 0; c < cols_; ++c)
                    cells.push_back(FromVariant(value.At(r, c)));
            std::size_t i = 0;
            for (int r = 0; r < rows_; ++r)
                for (int c = 0; c < cols_; ++c)
                    sheet_->Set(row_ + r, col_ + c, std::move(cells[i++]),
                                book_->ColumnFormat(*sheet_, col_ + c));
        }
        book_->saved = false;
    }

    std::shared_ptr<BookObj> book_;
    std::shared_ptr<Sheet> sheet_;
    int row_, col_, rows_, cols_;
};

Variant RangeObj::MergeArea(const CellRange& m) {
    return Variant(std::make_shared<BlockObj>(book_, sheet_, static_cast<int>(m.first_row),
                                              static_cast<int>(m.first_col),
                                              static_cast<int>(m.last_row - m.first_row + 1),
                                              static_cast<int>(m.last_col - m.first_col + 1)));
}

// One worksheet of a book. It reaches the sheet through the book, so each call first checks that
// the book is still open.
class SheetObj : public Object {
public:
    SheetObj(std::shared_ptr<BookObj> book, std::shared_ptr<Sheet> sheet)
        : book_(std::move(book)), sheet_(std::move(sheet)) {}

    Variant Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                   const NamedArgs&) override {
        book_->Check();
        if (NameIs(member, "Name")) {
            if (kind != CallKind::PropertyPut) return Variant(sheet_->name);
            ArgCount(args, 1, 1, member);
            Rename(args[0].ToText());
            return {};
        }
        if (kind == CallKind::PropertyPut) Unknown("Worksheet", member, kind);
        // Finds this sheet in the book by pointer and makes that index active; nothing else
        // changes.
        if (NameIs(member, "Activate") || NameIs(member, "Select")) {
            for (std::size_t i = 0; i < book_->sheets.size(); ++i)
                if (book_->sheets[i] == sheet_) book_->active = static_cast<int>(i);
            return {};
        }
        if (NameIs(member, "Cells")) {
            ArgCount(args, 2, 2, member);
            // Takes 1-based row and column numbers and checks them against the limits of the
            // book's current format.
            int r = args[0].AsInt(), c = args[1].AsInt();
            if (r < 1 || r > book_->RowLimit() || c < 1 || c > book_->ColumnLimit())
                throw AutomationError("cell reference out of range");
            return Variant(
                std::make_shared<RangeObj>(book_, sheet_, RangeObj::Kind::Cell, r - 1, c - 1));
        }
        if (NameIs(member, "Columns")) {
            ArgCount(args, 1, 1, member);
            int c = args[0].AsInt();
            if (c < 1 || c > book_->ColumnLimit())
                throw AutomationError("column number out of range");
            return Variant(
                std::make_shared<RangeObj>(book_, sheet_, RangeObj::Kind::Column, 0, c - 1));
        }
        if (NameIs(member, "Rows")) {
            ArgCount(args, 0, 0, member);
            // Takes no arguments and returns the all-rows range.
            return Variant(std::make_shared<RangeObj>(book_, sheet_, RangeObj::Kind::Rows, 0, 0));
        }
        if (NameIs(member, "Range")) {
            ArgCount(args, 1, 1, member);
            return Range(args[0].ToText());
        }
        if (NameIs(member, "UsedRange")) {
            ArgCount(args, 0, 0, member);
            return UsedRange();
        }
        if (NameIs(member, "Index")) {
            // A sheet no longer in the book is not found here, and the call goes on to Unknown.
            for (std::size_t i = 0; i < book_->sheets.size(); ++i)
                if (book_->sheets[i] == sheet_) return Variant(static_cast<std::int32_t>(i + 1));
        }
        Unknown("Worksheet", member, kind);
    }

private:
    // "A1" or "A1:C20" (either corner first).
    Variant Range(std::string_view address) {
        // Without a colon, the same text is parsed again as the second corner, which gives a 1 x 1
        // block. A trailing colon ("A1:") leaves an empty second part, which fails.
        const auto colon = address.find(':');
        int r0, c0, r1, c1;
        if (!ParseCellReference(address.substr(0, colon), book_->RowLimit(), book_->ColumnLimit(),
                                r0, c0) ||
            !ParseCellReference(colon == std::string_view::npos ? address.substr(0, colon)
                                                                : address.substr(colon + 1),
                                book_->RowLimit(), book_->ColumnLimit(), r1, c1))
            throw AutomationError("not a range reference: \"" + std::string(address) + "\"");
        // "C20:A1" gives (19, 2) and (0, 0); after the swaps the block covers rows 0..19 and
        // columns 0..2, 20 x 3.
        if (r1 < r0) std::swap(r0, r1);
        if (c1 < c0) std::swap(c0, c1);
        return Variant(std::make_shared<BlockObj>(book_, sheet_, r0, c0, r1 - r0 + 1, c1 - c0 + 1));
    }
    // The smallest rectangle holding every stored cell; "A1" on an empty sheet.
    Variant UsedRange() {
        const auto& cells = sheet_->Cells();
        if (cells.empty()) return Variant(std::make_shared<BlockObj>(book_, sheet_, 0, 0, 1, 1));
        // Columns are taken from every cell, because the order of Cells() says nothing about them.
        std::uint32_t first_col = cells.front().col, last_col = first_col;
        for (const auto& cell : cells) {
            first_col = std::min<std::uint32_t>(first_col, cell.col);
            last_col = std::max<std::uint32_t>(last_col, cell.col);
        }
        // Rows are taken from the first and last entries, so this relies on Cells() listing cells
        // in row order.
        const auto first_row = cells.front().row, last_row = cells.back().row;
        return Variant(std::make_shared<BlockObj>(book_, sheet_, static_cast<int>(first_row),
                                                  static_cast<int>(first_col),
                                                  static_cast<int>(last_row - first_row + 1),
                                                  static_cast<int>(last_col - first_col + 1)));
    }
    void Rename(const std::string& name) {
        if (name.empty() || utf8::Utf16Length(name) > 31 ||
            name.find_first_of("[]:*?/\\") != std::string::npos || name.front() == '\'' ||
            name.back() == '\'')
            throw AutomationError("invalid sheet name");
        auto other = book_->FindSheet(name);
        // Renaming a sheet to its own name, even in a form that only NameIs equates, is allowed.
        if (other && other != sheet_) throw AutomationError("a sheet of that name already exists");
        sheet_->name = name;
        book_->saved = false;
    }
    std::shared_ptr<BookObj> book_;
    std::shared_ptr<Sheet> sheet_;
};

// The worksheet collection of one book. It holds the book, so Count and Item always see the book's
// current sheets.
class SheetsObj : public Object {
public:
    explicit SheetsObj(std::shared_ptr<BookObj> book) : book_(std::move(book)) {}
    Variant Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                   const NamedArgs&) override {
        book_->Check();
        if (kind == CallKind::PropertyPut) Unknown("Worksheets", member, kind);
        if (NameIs(member, "Add")) {
            book_->AddSheet();
            // AddSheet has just made the new sheet active, so the active index points at it.
            return Variant(std::make_shared<SheetObj>(book_, book_->sheets[book_->active]));
        }
        if (NameIs(member, "Count"))
            return Variant(static_cast<std::int32_t>(book_->sheets.size()));
        // An empty member name is the default member, which works like Item.
        if (member.empty() || NameIs(member, "Item")) {
            ArgCount(args, 1, 1, member);
            return book_->SheetItem(args[0]);
        }
        Unknown("Worksheets", member, kind);
    }

private:
    std::shared_ptr<BookObj> book_;
};

// A text index looks the sheet up by name; any other type is taken as a 1-based number.
Variant BookObj::SheetItem(const Variant& index) {
    std::shared_ptr<Sheet> sheet;
    if (index.type() == Variant::Type::Text) {
        sheet = FindSheet(index.AsText());
    } else {
        int i = index.AsInt();
        if (i >= 1 && i <= static_cast<int>(sheets.size())) sheet = sheets[i - 1];
    }
    if (!sheet) throw AutomationError("subscript out of range: no such worksheet");
    return Variant(std::make_shared<SheetObj>(shared_from_this(), sheet));
}

// The format a save writes: the one asked for (56 the binary workbook, 51 the XML one), else the
// one the name's extension gives.
FileFormat FormatOf(const std::string& file, const Variant& requested) {
    // Any extension other than ".XLS" is written as the XML workbook, whatever its letters say.
    if (requested.IsEmpty())
        return ExtensionUpper(file) == ".XLS" ? FileFormat::Xls : FileFormat::Xlsx;
    switch (requested.AsInt()) {
    case 56:
        return FileFormat::Xls;
    case 51:
        return FileFormat::Xlsx;
    default:
        throw AutomationError("file format " + requested.ToText() + " cannot be written");
    }
}

// The vector copy shares the Sheet objects rather than duplicating their cells. A book without
// sheets is written with one empty "Sheet1" in the file only; the book itself gains no sheet.
void BookObj::SaveTo(const std::string& file, FileFormat format) {
    Book book;
    book.sheets = sheets;
    book.formats = formats;
    book.date1904 = date1904;
    if (book.sheets.empty()) {
        auto empty = std::make_shared<Sheet>();
        empty->name = "Sheet1";
        book.sheets.push_back(empty);
    }
    try {
        if (format == FileFormat::Xls)
            WriteXls(book, file);
        else
            WriteXlsx(book, file);
    } catch (const BookFileError& e) {
        // Only BookFileError is turned into an automation error here. On any failure, path, name,
        // format and saved stay as they were.
        throw AutomationError(e.error().About(FileAction::Save, file));
    }
    // After a successful write, the book takes the file as its path, its file name as its name,
    // and the written format; this also changes RowLimit and ColumnLimit.
    path = file;
    name_ = NameOf(file);
    format_ = format;
    saved = true;
}

Variant BookObj::Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                        const NamedArgs& named) {
    Check();
    // Saved can be both read and written, and its check comes before the put filter below.
    if (NameIs(member, "Saved")) {
        if (kind != CallKind::PropertyPut) return Variant(saved);
        ArgCount(args, 1, 1, member);
        saved = args[0].AsBool();
        return {};
    }
    if (kind == CallKind::PropertyPut) Unknown("Workbook", member, kind);
    if (NameIs(member, "Worksheets") || NameIs(member, "Sheets")) {
        ArgCount(args, 0, 1, member);
        // With no argument it returns the collection; with one it returns that worksheet, just
        // like Worksheets.Item.
        if (args.empty()) return Variant(std::make_shared<SheetsObj>(shared_from_this()));
        return SheetItem(args[0]);
    }
    if (NameIs(member, "ActiveSheet")) {
        // A book without sheets has no active sheet and gives Empty.
        if (sheets.empty()) return {};
        return SheetItem(Variant(static_cast<std::int32_t>(active + 1)));
    }
    if (NameIs(member, "Close")) {
        // Closing never asks: unsaved changes are dropped.
        Close();
        return {};
    }
    if (NameIs(member, "SaveAs")) {
        // SaveAs(Filename, FileFormat); either may also come by name.
        ArgCount(args, 0, 2, member);
        // Positional arguments fill the slots first. A named argument may then fill only a slot
        // that is still empty, so a positional Empty can still be given by name.
        Variant file_arg = args.empty() ? Variant() : args[0];
        Variant format_arg = args.size() > 1 ? args[1] : Variant();
        for (const auto& arg : named) {
            Variant* slot = NameIs(arg.name, "Filename")     ? &file_arg
                            : NameIs(arg.name, "FileFormat") ? &format_arg
                                                             : nullptr;
            if (!slot) throw AutomationError("unknown named argument \"" + arg.name + "\"");
            if (!slot->IsEmpty())
                throw AutomationError("argument \"" + arg.name + "\" given twice");
            *slot = arg.value;
        }
        std::string file = file_arg.ToText();
        if (file.empty()) throw AutomationError("SaveAs needs a file name");
        // The format is derived from the name, not from the book's current format, when none is
        // asked for.
        SaveTo(file, FormatOf(file, format_arg));
        return {};
    }
    if (NameIs(member, "Save")) {
        if (path.empty()) throw AutomationError("the workbook has no file yet");
        // A book opened from a file in any other format keeps that format in format_, so Save
        // refuses it until SaveAs writes it as one of these two.
        if (format_ != FileFormat::Xls && format_ != FileFormat::Xlsx)
            throw AutomationError(
                "a book of this format cannot be written: save it as .xls or .xlsx");
        SaveTo(path, format_);
        return {};
    }
    if (NameIs(member, "Name")) return Variant(name_);
    // A book never saved or opened has no path and gives its name instead.
    if (NameIs(member, "FullName")) return Variant(path.empty() ? name_ : path);
    if (NameIs(member, "Date1904")) return Variant(date1904);
    Unknown("Workbook", member, kind);
}

// Named arguments of Open that are accepted and ignored; any other name is refused.
bool IsOpenArgument(std::string_view name) {
    for (const char* known : {"UpdateLinks", "ReadOnly", "Format", "Password", "WriteResPassword",
                              "IgnoreReadOnlyRecommended", "Origin", "Delimiter", "Editable",
                              "Notify", "Converter", "AddToMru", "Local", "CorruptLoad"})
        if (NameIs(name, known)) return true;
    return false;
}

// The workbook list of an instance. It works on the shared AppState, so every copy of it sees the
// same books.
class WorkbooksObj : public Object {
public:
    explicit WorkbooksObj(std::shared_ptr<AppState> app) : app_(std::move(app)) {}
    Variant Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                   const NamedArgs& named) override {
        app_->CheckRunning();
        if (kind == CallKind::PropertyPut) Unknown("Workbooks", member, kind);
        if (NameIs(member, "Add")) {
            // A new workbook starts without sheets; its first Worksheets.Add gives it one.
            auto book = std::make_shared<BookObj>(app_, "Book" + std::to_string(app_->next_book++),
                                                  FileFormat::Xlsx);
            book->saved = true;
            app_->books.push_back(book);
            return Variant(book);
        }
        if (NameIs(member, "Open")) {
            // Open(Filename, ...): the other arguments (links, read-only, the questions the
            // installed application asks) change nothing here, which never asks and never saves
            // a book it was not told to.
            std::string file;
            // The first positional argument is the file name, and a named Filename replaces it.
            if (!args.empty()) file = args[0].ToText();
            for (const auto& arg : named) {
                if (NameIs(arg.name, "Filename"))
                    file = arg.value.ToText();
                else if (!IsOpenArgument(arg.name))
                    throw AutomationError("unknown named argument \"" + arg.name + "\"");
            }
            if (file.empty()) throw AutomationError("Open needs a file name");
            // Failure to read the file is reported in the Open wording for that file, and then no
            // book is added.
            Expected<OpenedBook> opened = OpenBookFile(file);
            if (!opened) throw AutomationError(opened.error().About(FileAction::Open, file));
            const FileFormat format = opened->format;
            Book data = std::move(opened->book);
            // A book without worksheets opens; asking for its first worksheet fails.
            auto book = std::make_shared<BookObj>(app_, NameOf(file), format);
            book->SetBook(std::move(data));
            book->path = file;
            app_->books.push_back(book);
            return Variant(book);
        }
        if (NameIs(member, "Count")) return Variant(static_cast<std::int32_t>(app_->books.size()));
        if (member.empty() || NameIs(member, "Item")) {
            ArgCount(args, 1, 1, member);
            return Item(*app_, args[0]);
        }
        Unknown("Workbooks", member, kind);
    }

    // By name, the first book whose name matches; by number, the 1-based position in the list.
    static Variant Item(AppState& app, const Variant& index) {
        if (index.type() == Variant::Type::Text) {
            for (const auto& b : app.books)
                if (NameIs(b->Name(), index.AsText())) return Variant(b);
        } else {
            int i = index.AsInt();
            if (i >= 1 && i <= static_cast<int>(app.books.size())) return Variant(app.books[i - 1]);
        }
        throw AutomationError("subscript out of range: no such workbook");
    }

private:
    std::shared_ptr<AppState> app_;
};

// The window of an instance. Its single state lives in AppState, so every WindowObj reports the
// same WindowState.
class WindowObj : public Object {
public:
    explicit WindowObj(std::shared_ptr<AppState> app) : app_(std::move(app)) {}
    Variant Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                   const NamedArgs&) override {
        app_->CheckRunning();
        if (NameIs(member, "WindowState")) {
            if (kind != CallKind::PropertyPut) return Variant(app_->window_state);
            ArgCount(args, 1, 1, member);
            std::int32_t state = args[0].AsInt();
            if (state != kMaximized && state != kMinimized && state != kNormal)
                throw AutomationError("invalid window state");
            app_->window_state = state;
            return {};
        }
        Unknown("Window", member, kind);
    }

private:
    std::shared_ptr<AppState> app_;
};

class ApplicationObj : public Object {
public:
    ApplicationObj() : app_(std::make_shared<AppState>()) {}
    // AppState holds the books and each book holds AppState, so clearing the list breaks that
    // cycle and lets both be freed once no other object holds them.
    ~ApplicationObj() override { app_->books.clear(); }

    // Turns false after Quit and stays false; no member sets it back.
    bool IsRunning() const override { return app_->running; }

    Variant Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                   const NamedArgs&) override {
        app_->CheckRunning();
        // Visible, DisplayAlerts and EnableEvents are only stored and reported back.
        if (NameIs(member, "Visible")) {
            if (kind != CallKind::PropertyPut) return Variant(app_->visible);
            ArgCount(args, 1, 1, member);
            app_->visible = args[0].AsBool();
            return {};
        }
        if (NameIs(member, "DisplayAlerts")) {
            if (kind != CallKind::PropertyPut) return Variant(app_->display_alerts);
            ArgCount(args, 1, 1, member);
            app_->display_alerts = args[0].AsBool();
            return {};
        }
        if (NameIs(member, "EnableEvents")) {
            if (kind != CallKind::PropertyPut) return Variant(app_->enable_events);
            ArgCount(args, 1, 1, member);
            app_->enable_events = args[0].AsBool();
            return {};
        }
        if (NameIs(member, "AutomationSecurity")) {
            if (kind != CallKind::PropertyPut) return Variant(app_->automation_security);
            ArgCount(args, 1, 1, member);
            const std::int32_t mode = args[0].AsInt();
            if (mode < 1 || mode > 3) throw AutomationError("invalid automation security");
            app_->automation_security = mode;
            return {};
        }
        // The four properties above are the only writable ones; any other put is refused.
        if (kind == CallKind::PropertyPut) Unknown("Application", member, kind);
        if (NameIs(member, "Workbooks")) {
            ArgCount(args, 0, 1, member);
            if (args.empty()) return Variant(std::make_shared<WorkbooksObj>(app_));
            // Workbooks(x) gives the workbook directly, as Workbooks.Item(x) does.
            return WorkbooksObj::Item(*app_, args[0]);
        }
        if (NameIs(member, "ActiveWindow")) {
            // With no workbook open there is no window, and this gives Empty.
            if (app_->books.empty()) return {};
            return Variant(std::make_shared<WindowObj>(app_));
        }
        if (NameIs(member, "ActiveWorkbook")) {
            if (app_->books.empty()) return {};
            // The last book in the list: the one added or opened most recently. Closing it makes
            // the one before it active.
            return Variant(app_->books.back());
        }
        if (NameIs(member, "Version")) return Variant(kEmbeddedVersion);
        // Never under the user's control: the instance is the program's own and unseen.
        if (NameIs(member, "UserControl")) return Variant(false);
        if (NameIs(member, "Name")) return Variant("Spreadsheet");
        if (NameIs(member, "Caption")) {
            if (app_->books.empty()) return Variant("Spreadsheet");
            // The caption names the active workbook, for example "Book1 - Spreadsheet".
            return Variant(app_->books.back()->Name() + " - Spreadsheet");
        }
        if (NameIs(member, "Quit")) {
            // Unsaved workbooks are dropped without a question; the instance stops running.
            app_->books.clear();
            app_->running = false;
            return {};
        }
        Unknown("Application", member, kind);
    }

private:
    std::shared_ptr<AppState> app_;
};

} // namespace

// Each call makes a separate instance with its own AppState, workbook list and book numbering.
ObjectPtr NewExcelApplication() {
    return std::make_shared<ApplicationObj>();
}

} // namespace qs::workbook
