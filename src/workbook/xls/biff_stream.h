// The records of a binary workbook stream (BIFF5 and BIFF8 alike): each record's length checked
// against the stream and each field against its record; whatever does not fit is a
// BookFileError of a damaged book.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "workbook/error.h"

namespace qs::workbook::biff {

[[noreturn]] inline void Damaged(const std::string& what) {
    throw BookFileError(ErrorKind::DamagedBook, "damaged workbook: " + what);
}

inline std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline double GetF64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

// A number packed in 30 bits: a signed integer or the high bits of a double, maybe divided by 100.
inline double RkValue(std::uint32_t rk) {
    double d;
    if (rk & 2) {
        d = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&d, &bits, sizeof d);
    }
    return (rk & 1) ? d / 100 : d;
}

struct Record {
    std::uint16_t type = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The records of a stream from a given offset.
class Records {
public:
    Records(const std::vector<std::uint8_t>& stream, std::size_t at) : s_(stream), at_(at) {
        if (at > stream.size()) Damaged("sheet offset beyond the stream");
    }
    // The next record; false at the end of the stream.
    bool Next(Record& r) {
        if (at_ == s_.size()) return false;
        if (s_.size() - at_ < 4) Damaged("record header cut off");
        r.type = Get16(&s_[at_]);
        r.size = Get16(&s_[at_ + 2]);
        if (s_.size() - at_ - 4 < r.size) Damaged("record longer than the stream");
        r.data = s_.data() + at_ + 4;
        at_ += 4 + r.size;
        return true;
    }
    // The record after the current one, without moving past it.
    std::uint16_t PeekType() const {
        return s_.size() - at_ >= 2 ? Get16(&s_[at_]) : static_cast<std::uint16_t>(0);
    }

private:
    const std::vector<std::uint8_t>& s_;
    std::size_t at_;
};

// A record's fixed fields, checked against its length.
class Fields {
public:
    Fields(const Record& r, std::size_t need) : r_(r) {
        if (r.size < need) Damaged("record too short");
    }
    std::uint16_t U16(std::size_t at) const { return Get16(r_.data + at); }
    std::uint32_t U32(std::size_t at) const { return Get32(r_.data + at); }
    double F64(std::size_t at) const { return GetF64(r_.data + at); }
    std::uint8_t U8(std::size_t at) const { return r_.data[at]; }

private:
    const Record& r_;
};

// The whole file (a workbook's container is read whole). BookFileError when it is missing or
// cannot be read.
std::vector<std::uint8_t> ReadFile(const std::string& path);

} // namespace qs::workbook::biff
