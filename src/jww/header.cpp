/*
 * Reads and writes the drawing's header through a single field walk, MapHeader, which takes either
 * HeaderReader or HeaderWriter. Both offer the same calls: the reader stores each value into the
 * document, and the writer emits it. Converters passed with a field work one way only: the reader
 * uses just the In function of i32Via, while the writer applies the Out function to each value
 * before writing it. ReadHeader sizes every table first because the reader's entry indexes without
 * checking bounds, whereas the writer fills a short table with default entries.
 */
#include "jww/document.h"
#include "jww/header_fields.h"
#include "jww/header_layout.h"
#include "text/func.h"

#include <algorithm>

namespace qs::jww {

namespace {

// Reads the header into the document, whose tables are already at their full lengths.
class HeaderReader : public HeaderStart {
public:
    explicit HeaderReader(InputFile& f) : HeaderStart(f) {}

    void i32(std::int32_t& x) { x = f_.i32(); }
    void u32(std::uint32_t& x) { x = f_.u32(); }
    void f64(double& x) { x = f_.f64(); }
    template <typename Out> void i32(std::int32_t& x, Out&&) { x = f_.i32(); }
    // The raw value goes through in into held, and the writer's converter is ignored.
    template <typename Held, typename In, typename Out> void i32Via(Held& held, In&& in, Out&&) {
        in(f_.i32(), held);
    }
    // Memos are read unfiltered and names through the filter, while the writer stores both the
    // same way.
    void memo(std::string& s) { s = TJwwData::ReadString(f_); }
    void name(std::string& s) { s = TJwwData::ReadFilteredString(f_); }
    template <typename Out> void name(std::string& s, Out&&) { name(s); }
    // Reserved bytes are skipped on reading and written as zeros.
    void reserved(std::size_t n) { f_.skip(n); }
    template <typename T> T& entry(std::vector<T>& table, std::size_t i) { return table[i]; }
    template <typename T, typename Out> T& entry(std::vector<T>& table, std::size_t i, Out&&) {
        return table[i];
    }
};

// Writes the document's header in the layout of one version.
class HeaderWriter {
public:
    HeaderWriter(OutputFile& f, std::int32_t v)
        : f_(f), version_(v), layout_(LayoutForVersion(std::max(v, kFirstLoadableVersion))) {}

    HeaderLayout layout() const { return layout_; }
    bool isDrawing() const { return true; }
    void signature(const std::string& s) {
        // Zero-filled, so a shorter signature is padded with zeros up to kSignatureSize bytes.
        std::uint8_t bytes[kSignatureSize] = {};
        CopyStrToBuf(bytes, s, kSignatureSize);
        f_.write(bytes, sizeof bytes);
    }
    void version(std::int32_t) { f_.i32(version_); }

    void i32(std::int32_t x) { f_.i32(x); }
    void u32(std::uint32_t x) { f_.u32(x); }
    void f64(double x) { f_.f64(x); }
    template <typename Out> void i32(std::int32_t x, Out&& out) { f_.i32(out(x)); }
    template <typename Held, typename In, typename Out>
    void i32Via(const Held& held, In&&, Out&& out) {
        f_.i32(out(held));
    }
    void memo(std::string_view s) { TJwwData::WriteString(f_, s); }
    void name(std::string_view s) { TJwwData::WriteString(f_, s); }
    template <typename Out> void name(std::string_view s, Out&& out) {
        TJwwData::WriteString(f_, out(s));
    }
    void reserved(std::size_t n) { f_.zeros(n); }
    // A table shorter than the layout is written with default entries for the rest.
    template <typename T> const T& entry(const std::vector<T>& table, std::size_t i) {
        // One default entry per entry type, shared by every call.
        static const T empty{};
        return i < table.size() ? table[i] : empty;
    }
    template <typename T, typename Out>
    T entry(const std::vector<T>& table, std::size_t i, Out&& out) {
        // Returns by value, because the converter may build a new entry from the stored one and
        // its index.
        return out(entry(table, i), i);
    }

private:
    OutputFile& f_;
    std::int32_t version_;
    HeaderLayout layout_;
};

} // namespace

void TJwwData::ReadHeader(InputFile& f) {
    // Every table is given its full length before reading, since the field walk fills entries by
    // index.
    LayerGroups.assign(kLayerGroupCount, {});
    Layers.assign(kLayerCount, {});
    Colors.assign(kColorCount, {});
    LineTypes.assign(kLineTypeCount, {});
    TableA.assign(kTableACount, {});
    TableB.assign(kTableBCount, {});
    TableC.assign(kTableCCount, {});
    ColorsEx.assign(kColorExCount, {});
    LineTypesEx.assign(kLineTypeExCount, {});
    HeaderReader io(f);
    MapHeader(io, *this);
}

void TJwwData::WriteHeader(OutputFile& f, std::int32_t v) const {
    HeaderWriter io(f, v);
    MapHeader(io, *this);
}

} // namespace qs::jww
