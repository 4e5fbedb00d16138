// The in-memory workbook held by the embedded spreadsheet application and read and written by the
// file formats: sheets of cells (text, number or truth value), column number formats and widths.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace qs::workbook {

// A failure to read or write a workbook file (missing, damaged, not a workbook, too large).
class BookFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Empty, text (UTF-8), number, truth value.
using CellValue = std::variant<std::monostate, std::string, double, bool>;

struct Column {
    std::string number_format; // empty: the general format
    double width = 0;          // in characters of the standard font; 0: the default width
};

struct Sheet {
    std::string name;
    // rows[r][c], both 0-based; rows and cells past the stored ones are empty.
    std::vector<std::vector<CellValue>> rows;
    std::map<int, Column> columns; // by 0-based column number

    const CellValue& At(int row, int col) const {
        static const CellValue empty;
        if (row < 0 || col < 0 || row >= static_cast<int>(rows.size())) return empty;
        const auto& r = rows[row];
        return col < static_cast<int>(r.size()) ? r[col] : empty;
    }
    void Set(int row, int col, CellValue v) {
        if (row >= static_cast<int>(rows.size())) {
            if (std::holds_alternative<std::monostate>(v)) return;
            rows.resize(row + 1);
        }
        auto& r = rows[row];
        if (col >= static_cast<int>(r.size())) {
            if (std::holds_alternative<std::monostate>(v)) return;
            r.resize(col + 1);
        }
        r[col] = std::move(v);
    }
};

enum class FileFormat { Xls, Xlsx };

struct Book {
    std::vector<std::shared_ptr<Sheet>> sheets;
};

// Size limits the readers enforce on what a file announces.
inline constexpr int kXlsMaxRows = 65536;
inline constexpr int kXlsMaxColumns = 256;
inline constexpr int kXlsxMaxRows = 1048576;
inline constexpr int kXlsxMaxColumns = 16384;

} // namespace qs::workbook
