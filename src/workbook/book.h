// The in-memory workbook held by the embedded spreadsheet application and read and written by the
// file formats: sheets of cells (text, number, truth value, error, date), each cell with its number
// format, merged cells, column number formats and widths; the book's table of number formats and
// its date system.
//
// A cell keeps the value the file stores and the format the file gives it, not the text they make:
// a number stays the number (a date of a date-formatted cell its serial number in the book's date
// system), and what the cell shows is made from the value and the format when it is read
// (number_format.h, cell_text.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "workbook/error.h"

namespace qs::workbook {

// A text cell's value (UTF-8). Cells that show the same shared string hold the same copy.
using Text = std::shared_ptr<const std::string>;
inline Text MakeText(std::string s) {
    return std::make_shared<const std::string>(std::move(s));
}

// An error cell, by the code the files store (0x07 is "#DIV/0!"; see cell_text.h).
struct CellError {
    std::uint8_t code = 0;
    friend bool operator==(CellError, CellError) = default;
};

// A date or time: days since 1899-12-30 with the time of day as the fraction, the automation
// interface's date (cell_text.h turns a file's serial number into one).
struct DateTime {
    double date = 0;
    friend bool operator==(DateTime, DateTime) = default;
};

// A formula whose result the file does not hold, or holds only as a placeholder that the file
// asks to be replaced by computing the book when it is opened: what a person sees in the cell is
// computed by a spreadsheet application, and nothing here can compute it.
struct NoStoredResult {
    friend bool operator==(NoStoredResult, NoStoredResult) = default;
};

// Empty, text, number, truth value, error, date, a formula without a result to read.
using CellValue =
    std::variant<std::monostate, Text, double, bool, CellError, DateTime, NoStoredResult>;

inline bool IsEmpty(const CellValue& v) {
    if (std::holds_alternative<std::monostate>(v)) return true;
    const Text* t = std::get_if<Text>(&v);
    return t && (!*t || (*t)->empty());
}

// The most characters (UTF-16 units) a cell holds, in every workbook format and application;
// longer texts in a file are cut there, and a longer memo is cut to it on export.
inline constexpr std::size_t kMaxCellChars = 32767;

// The number formats of a book: each distinct format code once, by index. Index 0 is the General
// format; a cell without a format of its own has it. A file's built-in formats (given by number,
// not by code) are entered by the code they stand for (number_format.h: BuiltInFormatCode).
class NumberFormats {
public:
    using Index = std::uint16_t;
    static constexpr Index kGeneral = 0;
    // Distinct codes a book holds; a file announcing more gets the General format for the rest.
    static constexpr std::size_t kMaxFormats = 65536;

    NumberFormats() : codes_{std::string("General")} {}

    // The index of a format code, entered when it is new. An empty code and "General" (any case)
    // are the General format.
    Index Add(std::string_view code) {
        if (code.empty() || IsGeneralCode(code)) return kGeneral;
        auto it = index_.find(std::string(code));
        if (it != index_.end()) return it->second;
        if (codes_.size() >= kMaxFormats) return kGeneral;
        const auto index = static_cast<Index>(codes_.size());
        codes_.emplace_back(code);
        index_.emplace(codes_.back(), index);
        return index;
    }
    // The code of an index; the General format for an index the table does not hold.
    const std::string& Code(Index index) const {
        return index < codes_.size() ? codes_[index] : codes_[kGeneral];
    }
    std::size_t size() const { return codes_.size(); }

    static bool IsGeneralCode(std::string_view code) {
        constexpr std::string_view kWord = "general";
        if (code.size() != kWord.size()) return false;
        for (std::size_t i = 0; i < code.size(); ++i)
            if ((code[i] >= 'A' && code[i] <= 'Z' ? code[i] - 'A' + 'a' : code[i]) != kWord[i])
                return false;
        return true;
    }

private:
    std::vector<std::string> codes_;
    std::unordered_map<std::string, Index> index_;
};

// A rectangle of cells, 0-based, first and last rows and columns included.
struct CellRange {
    std::uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
    bool Holds(std::uint32_t row, std::uint32_t col) const {
        return row >= first_row && row <= last_row && col >= first_col && col <= last_col;
    }
    friend bool operator==(const CellRange&, const CellRange&) = default;
};

struct Column {
    std::string number_format; // empty: the general format
    double width = 0;          // in characters of the standard font; 0: the default width
};

// One sheet: only the cells that hold something are stored, in row-major order.
class Sheet {
public:
    std::string name;
    std::map<int, Column> columns; // by 0-based column number

    // A stored cell: its place, its value and its number format (an index into the book's
    // NumberFormats). 32 bytes.
    struct Cell {
        Cell(std::uint32_t r, std::uint32_t c, CellValue v,
             NumberFormats::Index f = NumberFormats::kGeneral)
            : row(r), col(static_cast<std::uint16_t>(c)), format(f), value(std::move(v)) {}
        std::uint32_t row;
        std::uint16_t col; // below kXlsxMaxColumns
        NumberFormats::Index format;
        CellValue value;
    };

    // Merged cells: each rectangle shows the top left cell's value across all of its cells; the
    // others show nothing, whatever the file stores in them. Rectangles do not overlap.
    std::vector<CellRange> merged;

    // The merged rectangle holding (row, col), both 0-based; none when the cell is not merged.
    const CellRange* MergeAt(int row, int col) const {
        if (row < 0 || col < 0) return nullptr;
        for (const auto& m : merged)
            if (m.Holds(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col)))
                return &m;
        return nullptr;
    }

    // The cell at (row, col), both 0-based; empty where nothing is stored.
    CellValue At(int row, int col) const {
        if (row < 0 || col < 0) return {};
        auto it = Find(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col));
        return it != cells_.end() && it->row == static_cast<std::uint32_t>(row) &&
                       it->col == static_cast<std::uint32_t>(col)
                   ? it->value
                   : CellValue{};
    }
    // The number format of the cell at (row, col), both 0-based: its own where it is stored, else
    // the General format.
    NumberFormats::Index FormatAt(int row, int col) const {
        if (row < 0 || col < 0) return NumberFormats::kGeneral;
        auto it = Find(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col));
        return it != cells_.end() && it->row == static_cast<std::uint32_t>(row) &&
                       it->col == static_cast<std::uint32_t>(col)
                   ? it->format
                   : NumberFormats::kGeneral;
    }
    // Stores a value and its number format (an empty value removes the cell).
    void Set(int row, int col, CellValue v, NumberFormats::Index format = NumberFormats::kGeneral) {
        const auto r = static_cast<std::uint32_t>(row), c = static_cast<std::uint32_t>(col);
        const bool empty = IsEmpty(v);
        if (!empty && (cells_.empty() || Before(cells_.back(), r, c))) {
            cells_.push_back({r, c, std::move(v), format});
            return;
        }
        auto it = Find(r, c);
        const bool found = it != cells_.end() && it->row == r && it->col == c;
        if (empty) {
            if (found) cells_.erase(it);
        } else if (found) {
            it->value = std::move(v);
            it->format = format;
        } else {
            cells_.insert(it, {r, c, std::move(v), format});
        }
    }
    // Cells from a file, in any order; a later cell of the same place replaces an earlier one.
    void Load(std::vector<Cell> cells) {
        std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
            return a.row != b.row ? a.row < b.row : a.col < b.col;
        });
        cells_.clear();
        cells_.reserve(cells.size());
        for (auto& cell : cells) {
            if (IsEmpty(cell.value)) continue;
            if (!cells_.empty() && cells_.back().row == cell.row && cells_.back().col == cell.col) {
                cells_.back().value = std::move(cell.value);
                cells_.back().format = cell.format;
            } else
                cells_.push_back(std::move(cell));
        }
        cells_.shrink_to_fit();
    }
    // The stored cells in row-major order.
    const std::vector<Cell>& Cells() const { return cells_; }
    // Number of rows up to the last one holding a cell.
    std::uint32_t UsedRows() const { return cells_.empty() ? 0 : cells_.back().row + 1; }

private:
    static bool Before(const Cell& a, std::uint32_t row, std::uint32_t col) {
        return a.row != row ? a.row < row : a.col < col;
    }
    std::vector<Cell>::const_iterator Find(std::uint32_t row, std::uint32_t col) const {
        return std::lower_bound(cells_.begin(), cells_.end(), 0,
                                [&](const Cell& a, int) { return Before(a, row, col); });
    }
    std::vector<Cell>::iterator Find(std::uint32_t row, std::uint32_t col) {
        return std::lower_bound(cells_.begin(), cells_.end(), 0,
                                [&](const Cell& a, int) { return Before(a, row, col); });
    }
    std::vector<Cell> cells_;
};

static_assert(sizeof(Sheet::Cell) <= 32, "a stored cell takes 32 bytes");

// The workbook formats read. Xls and Xlsx are written too; a sheet of the others is as large as
// an .xlsx's.
enum class FileFormat { Xls, Xlsx, Ods, Text, XmlSpreadsheet, Html };

// What a quick look at a workbook file finds that an application would act on as it opens the
// book, before any application is given it (each format's reader answers it for its files).
struct BookTraits {
    bool passwordProtected = false; // encrypted: an application asks for the password
    bool macroSheets = false;       // Excel 4.0 macro sheets, which no macro setting disables
};

// A workbook's worksheets (chart and other sheets are not kept; a book may hold no worksheet), the
// number formats its cells name and its date system.
struct Book {
    std::vector<std::shared_ptr<Sheet>> sheets;
    NumberFormats formats;
    // Serial numbers count days from 1904-01-01 (as 0) rather than from 1900-01-01 (as 1).
    bool date1904 = false;
};

// Size limits the readers enforce on what a file announces.
inline constexpr int kXlsMaxRows = 65536;
inline constexpr int kXlsMaxColumns = 256;
inline constexpr int kXlsxMaxRows = 1048576;
inline constexpr int kXlsxMaxColumns = 16384;
// Cells a sheet read from a file may hold (32 bytes each in memory): far more than any list of
// drawings, few enough that a small hostile file cannot take the machine.
inline constexpr std::size_t kMaxFileCells = 2u << 20;
// Merged rectangles a sheet read from a file may hold (16 bytes each).
inline constexpr std::size_t kMaxMergedRanges = 1u << 16;

} // namespace qs::workbook
