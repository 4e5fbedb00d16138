// The cells that merged cells of rows above cover, for the formats that place a row's cells one
// after the other and leave the covered ones out (web pages, the XML spreadsheet of Excel 2003).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "workbook/book.h"

namespace qs::workbook {

// Each column covered or passed over is work: a small file whose spans would make more than any
// sheet of a list needs makes it exhausted (and the reader refuses the file), instead of
// running on.
class CoveredCells {
public:
    // The cells from first_col up to (not including) end_col are covered up to (not including)
    // until_row.
    void Cover(std::uint64_t first_col, std::uint64_t end_col, std::uint64_t until_row) {
        end_col = std::min<std::uint64_t>(end_col, kXlsxMaxColumns);
        if (first_col >= end_col || !Spend(end_col - first_col)) return;
        if (until_.size() < end_col) until_.resize(end_col, 0);
        for (std::uint64_t c = first_col; c < end_col; ++c)
            until_[c] = std::max(until_[c], until_row);
    }
    // The first column from col on that no cell of a row above covers in row.
    std::uint64_t Free(std::uint64_t col, std::uint64_t row) {
        const std::uint64_t from = col;
        while (col < until_.size() && until_[col] > row && work_ + (col - from) < kMaxWork)
            ++col;
        Spend(col - from);
        return col;
    }
    bool exhausted() const { return work_ >= kMaxWork; }

private:
    bool Spend(std::uint64_t n) {
        if (n > kMaxWork - std::min(work_, kMaxWork)) {
            work_ = kMaxWork;
            return false;
        }
        work_ += n;
        return true;
    }
    static constexpr std::uint64_t kMaxWork = std::uint64_t{1} << 26;
    std::vector<std::uint64_t> until_; // by column: the first row no merged cell covers
    std::uint64_t work_ = 0;
};

} // namespace qs::workbook
