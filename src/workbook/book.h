// The in-memory workbook held by the embedded spreadsheet application and read and written by the
// file formats: sheets of cells (text, number, truth value, error, date), column number formats
// and widths.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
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

struct Column {
    std::string number_format; // empty: the general format
    double width = 0;          // in characters of the standard font; 0: the default width
};

// One sheet: only the cells that hold something are stored, in row-major order.
class Sheet {
public:
    std::string name;
    std::map<int, Column> columns; // by 0-based column number

    struct Cell {
        std::uint32_t row;
        std::uint32_t col;
        CellValue value;
    };

    // The cell at (row, col), both 0-based; empty where nothing is stored.
    CellValue At(int row, int col) const {
        if (row < 0 || col < 0) return {};
        auto it = Find(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col));
        return it != cells_.end() && it->row == static_cast<std::uint32_t>(row) &&
                       it->col == static_cast<std::uint32_t>(col)
                   ? it->value
                   : CellValue{};
    }
    // Stores a value (an empty one removes the cell).
    void Set(int row, int col, CellValue v) {
        const auto r = static_cast<std::uint32_t>(row), c = static_cast<std::uint32_t>(col);
        const bool empty = IsEmpty(v);
        if (!empty && (cells_.empty() || Before(cells_.back(), r, c))) {
            cells_.push_back({r, c, std::move(v)});
            return;
        }
        auto it = Find(r, c);
        const bool found = it != cells_.end() && it->row == r && it->col == c;
        if (empty) {
            if (found) cells_.erase(it);
        } else if (found) {
            it->value = std::move(v);
        } else {
            cells_.insert(it, {r, c, std::move(v)});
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
            if (!cells_.empty() && cells_.back().row == cell.row && cells_.back().col == cell.col)
                cells_.back().value = std::move(cell.value);
            else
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

// The workbook formats read. Xls and Xlsx are written too; a sheet of the others is as large as
// an .xlsx's.
enum class FileFormat { Xls, Xlsx, Ods, Text, XmlSpreadsheet, Html };

// A workbook's worksheets (chart and other sheets are not kept; a book may hold no worksheet).
struct Book {
    std::vector<std::shared_ptr<Sheet>> sheets;
};

// Size limits the readers enforce on what a file announces.
inline constexpr int kXlsMaxRows = 65536;
inline constexpr int kXlsMaxColumns = 256;
inline constexpr int kXlsxMaxRows = 1048576;
inline constexpr int kXlsxMaxColumns = 16384;
// Cells a sheet read from a file may hold (32 bytes each in memory): far more than any list of
// drawings, few enough that a small hostile file cannot take the machine.
inline constexpr std::size_t kMaxFileCells = 2u << 20;

} // namespace qs::workbook
