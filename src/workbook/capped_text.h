// A cell's text gathered piece by piece, cut at the characters a cell holds.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "text/utf8.h"
#include "workbook/book.h"

namespace qs::workbook {

// Collects text up to kMaxCellChars UTF-16 units; the rest is dropped. Each piece added holds
// whole characters (no UTF-8 sequence split between two pieces).
class CappedText {
public:
    void Add(std::string_view s) {
        if (full_) return;
        const std::size_t fits = utf8::PrefixWithinUtf16Units(s, units_, kMaxCellChars);
        text_ += s.substr(0, fits);
        full_ = fits < s.size();
    }
    // n spaces, as many as still fit.
    void AddSpaces(std::size_t n) {
        if (full_) return;
        const std::size_t fits = std::min(n, kMaxCellChars - units_);
        text_.append(fits, ' ');
        units_ += fits;
        full_ = fits < n;
    }
    void Clear() {
        text_.clear();
        units_ = 0;
        full_ = false;
    }
    bool empty() const { return text_.empty(); }
    const std::string& str() const { return text_; }
    std::string Take() {
        std::string t = std::move(text_);
        Clear();
        return t;
    }

private:
    std::string text_;
    std::size_t units_ = 0;
    bool full_ = false;
};

} // namespace qs::workbook
