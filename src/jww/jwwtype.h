// Records of the drawing format. Entity records are packed byte images of the stream records as
// they stand from version 351 on, so a record's fixed part moves in one transfer.
#pragma once

#include "jww/shared_name.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs::jww {

// Format versions at which the layout changes.
inline constexpr std::int32_t kFirstLoadableVersion = 220;
inline constexpr std::int32_t kPenWidthVersion = 351;
inline constexpr std::int32_t kExtendedVersion = 420; // extended tables, SXF dimension members
inline constexpr std::int32_t kTailWord11Version = 600;
inline constexpr std::int32_t kImageVersion = 700;

#pragma pack(push, 1)

struct TEntJwwBase {
    std::uint32_t Group;
    std::uint8_t PenStyle;
    std::uint16_t PenColor;
    std::uint16_t PenWidth; // in the stream only from version 351
    std::uint16_t Layer;
    std::uint16_t LayerGroup;
    std::uint16_t Flags;
};
static_assert(sizeof(TEntJwwBase) == 15);

struct TEntJwwLine {
    TEntJwwBase Base;
    double StartX, StartY, EndX, EndY;
};
static_assert(sizeof(TEntJwwLine) == 47);

struct TEntJwwArc {
    TEntJwwBase Base;
    double CenterX, CenterY, Radius, StartAngle, ArcAngle, TiltAngle, Flatness;
    std::uint32_t FullCircle;
};
static_assert(sizeof(TEntJwwArc) == 75);

struct TEntJwwPoint {
    TEntJwwBase Base;
    double X, Y;
    std::uint32_t Temporary;
    // In the stream only when Base.PenStyle is kPointSymbolStyle.
    std::uint32_t Code;
    double Rotation, Scale;
};
static_assert(sizeof(TEntJwwPoint) == 55);
inline constexpr std::size_t kPointFixedSize = 35;
inline constexpr std::uint8_t kPointSymbolStyle = 100;

// The fixed part of a text; the two strings follow it in the stream.
struct TEntJwwTextRecord {
    TEntJwwBase Base;
    double StartX, StartY, EndX, EndY;
    std::uint32_t TextKind;
    double SizeX, SizeY, Spacing, Angle;
};
static_assert(sizeof(TEntJwwTextRecord) == 83);

struct TEntJwwSolid {
    TEntJwwBase Base;
    double X1, Y1, X2, Y2, X3, Y3, X4, Y4;
    std::uint32_t Color; // in the stream only when Base.PenColor is kSolidOwnColor
};
static_assert(sizeof(TEntJwwSolid) == 83);
inline constexpr std::size_t kSolidFixedSize = 79;
inline constexpr std::uint16_t kSolidOwnColor = 10;

struct TEntJwwBlockInsert {
    TEntJwwBase Base;
    double X, Y, ScaleX, ScaleY, Rotation;
    std::int32_t BlockNumber;
};
static_assert(sizeof(TEntJwwBlockInsert) == 59);

// The fixed part of a block definition.
struct TEntJwwBlockDefRecord {
    TEntJwwBase Base;
    std::int32_t Number;
    std::uint32_t Referenced;
    std::uint32_t Time;
};
static_assert(sizeof(TEntJwwBlockDefRecord) == 27);

#pragma pack(pop)

// A byte string of an entity in 16 bytes: up to 15 bytes are held inline, a longer string in
// one block of its own length. Reads as a std::string_view.
class TJwwString {
public:
    TJwwString() noexcept { setInline(0); }
    TJwwString(std::string_view s) { init(s.data(), s.size()); }
    TJwwString(const char* s) : TJwwString(std::string_view(s)) {}
    TJwwString(const std::string& s) : TJwwString(std::string_view(s)) {}
    TJwwString(const TJwwString& o) { init(o.data(), o.size()); }
    TJwwString(TJwwString&& o) noexcept {
        std::memcpy(bytes_, o.bytes_, sizeof bytes_);
        o.setInline(0);
    }
    TJwwString& operator=(const TJwwString& o) {
        if (this != &o) assign(o.data(), o.size());
        return *this;
    }
    TJwwString& operator=(TJwwString&& o) noexcept {
        if (this != &o) {
            release();
            std::memcpy(bytes_, o.bytes_, sizeof bytes_);
            o.setInline(0);
        }
        return *this;
    }
    TJwwString& operator=(std::string_view s) {
        assign(s.data(), s.size());
        return *this;
    }
    TJwwString& operator=(const std::string& s) { return *this = std::string_view(s); }
    TJwwString& operator=(const char* s) { return *this = std::string_view(s); }
    ~TJwwString() { release(); }

    std::size_t size() const {
        if (!isLong()) return kInline - static_cast<unsigned char>(bytes_[kInline]);
        std::uint32_t n;
        std::memcpy(&n, bytes_ + sizeof(char*), sizeof n);
        return n;
    }
    bool empty() const { return size() == 0; }
    const char* data() const { return isLong() ? block() : bytes_; }
    char* data() { return isLong() ? block() : bytes_; }
    operator std::string_view() const { return {data(), size()}; }
    std::string str() const { return std::string(data(), size()); }

    void assign(const char* s, std::size_t n) {
        TJwwString copy; // s may point into this string
        copy.init(s, n);
        *this = std::move(copy);
    }
    void assign(std::size_t n, char c) {
        resize_for_overwrite(n);
        std::memset(data(), c, n);
    }
    // Makes the string n bytes long with bytes the caller then writes.
    void resize_for_overwrite(std::size_t n) {
        release();
        init(nullptr, n);
    }
    // Keeps the first n bytes (n at most the length).
    void truncate(std::size_t n) {
        if (isLong()) {
            const auto k = static_cast<std::uint32_t>(n);
            std::memcpy(bytes_ + sizeof(char*), &k, sizeof k);
        } else {
            setInline(n);
        }
    }

    friend bool operator==(const TJwwString& a, const TJwwString& b) {
        return std::string_view(a) == std::string_view(b);
    }
    friend bool operator==(const TJwwString& a, std::string_view b) {
        return std::string_view(a) == b;
    }
    friend bool operator==(const TJwwString& a, const std::string& b) {
        return std::string_view(a) == std::string_view(b);
    }
    friend bool operator==(const TJwwString& a, const char* b) {
        return std::string_view(a) == std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& out, const TJwwString& s) {
        return out << std::string_view(s);
    }

private:
    static constexpr std::size_t kInline = 15;
    static constexpr char kLong = static_cast<char>(0x80);

    bool isLong() const { return bytes_[kInline] == kLong; }
    char* block() const {
        char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    void setInline(std::size_t n) { bytes_[kInline] = static_cast<char>(kInline - n); }
    // Sets up an empty or released string to hold n bytes, copied from s when given.
    void init(const char* s, std::size_t n) {
        if (n <= kInline) {
            if (s && n) std::memcpy(bytes_, s, n);
            setInline(n);
            return;
        }
        if (n > UINT32_MAX) throw std::length_error("string too long");
        char* p = new char[n];
        if (s) std::memcpy(p, s, n);
        const auto k = static_cast<std::uint32_t>(n);
        std::memcpy(bytes_, &p, sizeof p);
        std::memcpy(bytes_ + sizeof p, &k, sizeof k);
        bytes_[kInline] = kLong;
    }
    void release() noexcept {
        if (isLong()) delete[] block();
        setInline(0);
    }

    char bytes_[16];
};
static_assert(sizeof(TJwwString) == 16);

// Texts are held whole, however long.
struct TEntJwwText : TEntJwwTextRecord {
    TJwwString FontName;
    TJwwString Text;
};

struct TEntJwwDimension {
    TEntJwwBase Base;
    TEntJwwLine Line;
    TEntJwwText Label;
    // From version 420 on.
    std::uint16_t SxfMode;
    TEntJwwLine SxfLine1, SxfLine2;
    TEntJwwPoint SxfPoint1, SxfPoint2, SxfPoint3, SxfPoint4;
};

enum TEntJwwKind : std::int32_t {
    jkNone = 0,
    jkLine = 1,
    jkArc = 2,
    jkPoint = 3,
    jkText = 4,
    jkDimension = 5,
    jkSolid = 6,
    jkBlockInsert = 7,
};
inline constexpr std::int32_t kBlockDefAttributeKind = 8;

// Stream class names, indexed by TEntJwwKind; kBlockDefClass is that of block definitions.
inline constexpr const char* kEntityClassNames[8] = {"",           "CDataSen",  "CDataEnko",
                                                     "CDataTen",   "CDataMoji", "CDataSunpou",
                                                     "CDataSolid", "CDataBlock"};
inline constexpr const char* kBlockDefClass = "CDataList";

struct TEntJwwOrderItem {
    std::int32_t Kind;  // a TEntJwwKind
    std::int32_t Index; // into that kind's array
};

// Asks the system to give the pages of [begin, begin + bytes) room at once, as one request
// instead of one fault per page; only whole pages inside the range are touched. Advice only.
void PrepareRecordMemory(void* begin, std::size_t bytes) noexcept;

// The records of one kind in a list, in segments that never move: growing adds a segment twice
// the size of the last one and copies nothing, so a record is read straight into its place and
// stays there. Only records that were read take memory; the pages of a segment that no record has
// reached yet are not touched.
template <typename T> class TRecordArray {
    static constexpr unsigned kFirstShift = 4; // the first segment holds 16 records

public:
    using value_type = T;

    TRecordArray() = default;
    // Built on the default constructor, so that a copy failing part-way is destroyed as a whole
    // object: the records and segments made so far are released.
    TRecordArray(const TRecordArray& other) : TRecordArray() {
        for (const T& r : other)
            push_back(r);
    }
    TRecordArray(TRecordArray&& other) noexcept
        : segments_(std::move(other.segments_)), size_(std::exchange(other.size_, 0)),
          ready_(std::exchange(other.ready_, 0)) {
        other.segments_.clear();
    }
    TRecordArray& operator=(const TRecordArray& other) {
        if (this != &other) {
            TRecordArray copy(other);
            swap(copy);
        }
        return *this;
    }
    TRecordArray& operator=(TRecordArray&& other) noexcept {
        TRecordArray moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~TRecordArray() { release(); }
    void swap(TRecordArray& other) noexcept {
        segments_.swap(other.segments_);
        std::swap(size_, other.size_);
        std::swap(ready_, other.ready_);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    T& operator[](std::size_t i) { return *slot(i); }
    const T& operator[](std::size_t i) const { return *slot(i); }
    T& back() { return *slot(size_ - 1); }
    const T& back() const { return *slot(size_ - 1); }

    // A new record at the end, default-initialised: members without an initialiser keep whatever
    // the memory held, for the caller to fill.
    T& append() {
        if (size_ >= ready_) prepare();
        T* p = reserveNext();
        ::new (static_cast<void*>(p)) T;
        ++size_;
        return *p;
    }
    template <typename... A> T& emplace_back(A&&... args) {
        T* p = reserveNext();
        ::new (static_cast<void*>(p)) T(std::forward<A>(args)...);
        ++size_;
        return *p;
    }
    void push_back(const T& r) { emplace_back(r); }
    void push_back(T&& r) { emplace_back(std::move(r)); }
    void pop_back() { slot(--size_)->~T(); }

    void clear() { release(); }
    void resize(std::size_t n, const T& value = T{}) {
        while (size_ > n)
            pop_back();
        while (size_ < n)
            push_back(value);
    }
    void assign(std::size_t n, const T& value) {
        clear();
        resize(n, value);
    }
    void shrink_to_fit() {} // segments hold no more than the records they were given pages for

    template <typename A, typename R> class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = R*;
        using reference = R&;
        Iterator() = default;
        Iterator(A* array, std::size_t i) : array_(array), i_(i) {}
        R& operator*() const { return (*array_)[i_]; }
        R* operator->() const { return &(*array_)[i_]; }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        Iterator operator++(int) { return Iterator(array_, i_++); }
        bool operator==(const Iterator& o) const { return i_ == o.i_; }

    private:
        A* array_ = nullptr;
        std::size_t i_ = 0;
    };
    using iterator = Iterator<TRecordArray, T>;
    using const_iterator = Iterator<const TRecordArray, const T>;
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

private:
    static std::size_t segmentOf(std::size_t i) {
        return static_cast<std::size_t>(std::bit_width((i >> kFirstShift) + 1)) - 1;
    }
    // Index of the first record of segment k, and the segment's capacity.
    static std::size_t firstOf(std::size_t k) { return ((std::size_t{1} << k) - 1) << kFirstShift; }
    static std::size_t capacityOf(std::size_t k) { return std::size_t{1} << (k + kFirstShift); }

    T* slot(std::size_t i) const {
        const std::size_t k = segmentOf(i);
        return segments_[k] + (i - firstOf(k));
    }
    // The memory of the next records is prepared a window at a time ahead of the reading, so
    // that no more than a window beyond the last record is taken.
    static constexpr std::size_t kWindowBytes = 256 * 1024;
    void prepare() noexcept {
        const std::size_t k = segmentOf(size_);
        const std::size_t end = firstOf(k) + capacityOf(k);
        if (capacityOf(k) * sizeof(T) < 2 * kWindowBytes || k >= segments_.size()) {
            ready_ = k >= segments_.size() ? size_ + 1 : end; // small, or not there yet
            return;
        }
        ready_ = std::min(end, size_ + kWindowBytes / sizeof(T));
        PrepareRecordMemory(segments_[k] + (size_ - firstOf(k)), (ready_ - size_) * sizeof(T));
    }
    T* reserveNext() {
        const std::size_t k = segmentOf(size_);
        if (k == segments_.size()) {
            segments_.reserve(k + 1);
            segments_.push_back(static_cast<T*>(::operator new(capacityOf(k) * sizeof(T))));
        }
        return segments_[k] + (size_ - firstOf(k));
    }
    void release() noexcept {
        while (size_ > 0)
            slot(--size_)->~T();
        for (T* s : segments_)
            ::operator delete(static_cast<void*>(s));
        segments_.clear();
        segments_.shrink_to_fit();
        ready_ = 0;
    }

    std::vector<T*> segments_;
    std::size_t size_ = 0;
    std::size_t ready_ = 0; // records up to here have their memory prepared
};

// One stored list of entities: the main list of a drawing or the list of a block definition.
// Each array holds exactly its valid records; OrderList holds the stream order.
struct TEntityList {
    std::vector<TEntJwwOrderItem> OrderList;
    TRecordArray<TEntJwwLine> Lines;
    TRecordArray<TEntJwwArc> Arcs;
    TRecordArray<TEntJwwPoint> Points;
    TRecordArray<TEntJwwText> Texts;
    TRecordArray<TEntJwwDimension> Dimensions;
    TRecordArray<TEntJwwSolid> Solids;
    TRecordArray<TEntJwwBlockInsert> BlockInserts;

    std::int32_t LineCount() const { return static_cast<std::int32_t>(Lines.size()); }
    std::int32_t ArcCount() const { return static_cast<std::int32_t>(Arcs.size()); }
    std::int32_t PointCount() const { return static_cast<std::int32_t>(Points.size()); }
    std::int32_t TextCount() const { return static_cast<std::int32_t>(Texts.size()); }
    std::int32_t DimensionCount() const { return static_cast<std::int32_t>(Dimensions.size()); }
    std::int32_t SolidCount() const { return static_cast<std::int32_t>(Solids.size()); }
    std::int32_t BlockInsertCount() const { return static_cast<std::int32_t>(BlockInserts.size()); }
    // Number of valid records of all kinds.
    std::int64_t RecordCount() const {
        return static_cast<std::int64_t>(Lines.size()) + Arcs.size() + Points.size() +
               Texts.size() + Dimensions.size() + Solids.size() + BlockInserts.size();
    }
    void ClearEntities() { *this = TEntityList{}; }
};

struct TEntJwwBlockDef : TEntJwwBlockDefRecord, TEntityList {
    std::string Name;
    std::int32_t EntityCount = 0; // objects in the definition's list as stored
    bool Used = false;            // reachable from the drawing
    std::int32_t UsedIndex = -1;  // position among used definitions, -1 when not used
};

struct TEntJwwBlockTree {
    TEntJwwBase Base;
    std::int32_t Level;
    std::int32_t Parent;
    std::int32_t BlockNumber;
    std::int32_t BlockDefIndex;
    SharedName Name; // shared with every node of the same definition
    double X, Y;
    double M11, M12, M21, M22;
};

} // namespace qs::jww
