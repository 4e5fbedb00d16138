// The drawing header, field by field in file order: the one description of it that the reader
// (TJwwData::ReadHeader), the writer (TJwwData::WriteHeader) and the memo walk
// (TJwwData::ReadMemo) all run, each with an Io of its own. A new header field is added here, in
// its place in the file, and in TEntJwwHeader; which versions carry it goes in LayoutForVersion.
//
// What an Io offers to the description (HeaderReader and HeaderWriter in header.cpp,
// HeaderSkipper in memo.cpp):
//   signature(s), version(v)  the first twelve bytes; the writer stores the version it writes
//   isDrawing()               false where the first twelve bytes are no drawing the load reads:
//                             the description stops there
//   layout()                  the header's version layout (LayoutForVersion), once the version
//                             is known
//   i32(x), u32(x), f64(x)    a field stored as it is held
//   i32(x, out)               a field that the writer stores as out(x)
//   i32Via(held, in, out)     a word held in other fields: the reader hands the stored word to
//                             in(word, held), the writer stores out(held)
//   memo(s)                   a string read as stored
//   name(s), name(s, out)     a string read without control bytes; the writer stores s or out(s)
//   reserved(n)               n bytes passed over on reading and written as zeros
//   entry(table, i)           entry i of a header table (the writer's default entry where the
//   entry(table, i, out)      table is shorter); the writer stores out(entry, i) instead
// The reader and the memo walk hold the document mutable, the writer const: what only the
// reader does with a field (in) takes the held fields as a parameter of its own.
#pragma once

#include "jww/document.h"
#include "jww/header_layout.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qs::jww {

// Layer and group names as the writer stores them: without ^m pairs or control bytes.
std::string CleanName(std::string_view name);
// An extended colour or line type name as the writer stores it: cleaned, and prefix + index
// where nothing but spaces is left.
std::string TableName(std::string_view name, const char* prefix, std::size_t i);
// Extended line type i as the writer stores it: after the 17th, one of a kind other than 2, 4, 6
// or 8 is replaced by a fixed plain line type named LType_i.
TEntJwwLineTypeExNo LineTypeExAsWritten(const TEntJwwLineTypeExNo& t, std::size_t i);

// The first twelve bytes as the reader and the memo walk read them, and the layout they give.
class HeaderStart {
public:
    explicit HeaderStart(InputFile& f) : f_(f) {}

    void signature(std::string& s) {
        f_.read(signature_, sizeof signature_);
        s.assign(signature_, sizeof signature_);
    }
    void version(std::int32_t& v) {
        v = f_.i32();
        version_ = v;
        layout_ = LayoutForVersion(v);
    }
    bool isDrawing() const {
        return CheckDrawingStart(std::string_view(signature_, sizeof signature_), version_) ==
               DrawingStart::Drawing;
    }
    HeaderLayout layout() const { return layout_; }

protected:
    InputFile& f_;

private:
    char signature_[kSignatureSize] = {};
    std::int32_t version_ = 0;
    HeaderLayout layout_{};
};

inline constexpr std::size_t kLayersPerGroup = kLayerCount / kLayerGroupCount;
inline constexpr std::size_t kReservedBlockSize = 56;

// From the signature up to the end of the tail: as far as the memo walk goes. False, having
// read no further than the version, for a file that is no drawing the load reads.
template <typename Io, typename Doc> bool MapHeaderThroughTail(Io& io, Doc& d) {
    auto& h = d.Header;
    io.signature(h.Signature);
    io.version(h.Version);
    if (!io.isDrawing()) return false;
    const HeaderLayout layout = io.layout();

    io.memo(h.Memo);
    io.i32(h.PaperSize);
    io.i32(h.WriteLayerGroup);
    for (std::size_t g = 0; g < kLayerGroupCount; ++g) {
        auto&& group = io.entry(d.LayerGroups, g);
        io.i32(group.State);
        io.i32(group.WriteLayer);
        io.f64(group.Scale);
        io.i32(group.Protect);
        for (std::size_t j = 0; j < kLayersPerGroup; ++j) {
            auto&& layer = io.entry(d.Layers, kLayersPerGroup * g + j);
            io.i32(layer.State);
            io.i32(layer.Protect);
        }
    }
    io.reserved(kReservedBlockSize);

    // Block A; its sixth word is reserved.
    io.i32(h.HdrA1);
    io.i32(h.HdrA2);
    io.i32(h.HdrA3);
    io.i32(h.HdrA4);
    io.i32(h.HdrA5);
    io.reserved(4);
    io.i32(h.HdrA7,
           [&](std::int32_t a) { return layout.hdrA7FloorMinus101 && a < -101 ? -101 : a; });

    // Block B.
    io.f64(h.HdrB1);
    io.f64(h.HdrB2);
    io.f64(h.HdrB3);
    io.i32(h.HdrB4);
    io.i32(h.HdrB5);
    io.f64(h.HdrB6);
    io.f64(h.HdrB7);
    io.f64(h.HdrB8);
    io.f64(h.HdrB9);
    io.f64(h.HdrB10);

    for (std::size_t i = 0; i < kLayerCount; ++i)
        io.name(io.entry(d.Layers, i).Name, CleanName);
    for (std::size_t g = 0; g < kLayerGroupCount; ++g)
        io.name(io.entry(d.LayerGroups, g).Name, CleanName);

    // Block C.
    io.f64(h.HdrC1);
    io.f64(h.HdrC2);
    io.i32(h.HdrC3);
    io.f64(h.HdrC4);
    if (layout.longBlockC) {
        io.f64(h.HdrC5);
        io.f64(h.HdrC6);
    }

    // Block D.
    io.i32(h.HdrD1);
    io.f64(h.HdrD2);
    io.f64(h.HdrD3);
    io.f64(h.HdrD4);
    io.f64(h.HdrD5);
    io.f64(h.HdrD6);
    io.f64(h.HdrD7);

    // Block E.
    if (!layout.longBlockE) {
        for (std::size_t k = 0; k < 4; ++k) {
            io.f64(h.HdrE1[k]);
            io.f64(h.HdrE2[k]);
            io.f64(h.HdrE3[k]);
        }
    } else {
        for (std::size_t k = 0; k < 8; ++k) {
            io.f64(h.HdrE1[k]);
            io.f64(h.HdrE2[k]);
            io.f64(h.HdrE3[k]);
            io.i32(h.HdrE4[k]);
        }
        for (auto* e : {&h.HdrE9, &h.HdrE10}) {
            io.f64(e->A);
            io.f64(e->B);
            io.f64(e->C);
            io.i32(e->N);
        }
    }

    // Block F.
    for (auto& v : h.HdrF)
        io.f64(v);
    io.f64(h.HdrF11);

    for (std::size_t i = 0; i < kColorCount; ++i) {
        auto&& c = io.entry(d.Colors, i);
        io.i32(c.Color);
        io.i32(c.Width);
    }
    for (std::size_t i = 0; i < kColorCount; ++i) {
        auto&& c = io.entry(d.Colors, i);
        io.i32(c.PrintColor);
        io.i32(c.PrintWidth);
        io.f64(c.PointRadius);
    }
    for (std::size_t i = 0; i < kLineTypeCount; ++i) {
        auto&& t = io.entry(d.LineTypes, i);
        io.u32(t.Pattern);
        io.i32(t.UnitDots);
        io.i32(t.Pitch);
        io.i32(t.PrintPitch);
    }
    for (std::size_t i = 0; i < kTableACount; ++i) {
        auto&& t = io.entry(d.TableA, i);
        io.i32(t.V1);
        io.i32(t.V2);
        io.i32(t.V3);
        io.i32(t.V4);
        io.i32(t.V5);
    }
    for (std::size_t i = 0; i < kTableBCount; ++i) {
        auto&& t = io.entry(d.TableB, i);
        io.i32(t.V1);
        io.i32(t.V2);
        io.i32(t.V3);
        io.i32(t.V4);
    }

    // The tail.
    if (layout.tail >= HeaderTail::ThroughWord11) {
        for (auto& w : h.HdrG)
            io.i32(w);
        // Word 11 is held as its units and tens; with tens of 0 the writer takes them as 1.
        io.i32Via(
            h,
            [](std::int32_t w, auto& held) {
                held.HdrG11Units = w % 10;
                held.HdrG11Tens = w / 10;
            },
            [&](const TEntJwwHeader& held) {
                if (!layout.word11WithTens) return held.HdrG11Units;
                return held.HdrG11Units + 10 * (held.HdrG11Tens > 0 ? held.HdrG11Tens : 1);
            });
    }
    if (layout.tail >= HeaderTail::ThroughH5) {
        io.i32(h.EditTime);
        io.i32(h.HdrG13);
        io.i32(h.HdrG14);
        io.i32(h.HdrG15);
        io.i32(h.HdrG16);
        for (std::size_t i = 0; i < 5; ++i)
            io.f64(h.HdrH[i]);
    }
    if (layout.tail >= HeaderTail::ThroughH9)
        for (std::size_t i = 5; i < 9; ++i)
            io.f64(h.HdrH[i]);
    if (layout.tail >= HeaderTail::ThroughI2) {
        io.i32(h.HdrI1);
        io.i32(h.HdrI2);
    }
    return true;
}

// From the end of the tail to the end of the header.
template <typename Io, typename Doc> void MapHeaderAfterTail(Io& io, Doc& d) {
    auto& h = d.Header;
    const HeaderLayout layout = io.layout();

    if (layout.extendedTables) {
        for (std::size_t i = 0; i < kColorExCount; ++i) {
            auto&& c = io.entry(d.ColorsEx, i);
            io.i32(c.Color);
            io.i32(c.Width);
        }
        for (std::size_t i = 0; i < kColorExCount; ++i) {
            auto&& c = io.entry(d.ColorsEx, i);
            io.name(c.Name, [i](std::string_view n) { return TableName(n, "Color_", i); });
            // After the 17th, the colour itself is stored as its print colour.
            io.i32(c.PrintColor, [&](std::int32_t p) { return i <= 16 ? p : c.Color; });
            io.i32(c.PrintWidth);
            io.f64(c.PointRadius);
        }
        for (std::size_t i = 0; i < kLineTypeExCount; ++i) {
            auto&& t = io.entry(d.LineTypesEx, i, LineTypeExAsWritten);
            io.u32(t.Pattern);
            io.i32(t.UnitDots);
            io.i32(t.Pitch);
            io.i32(t.PrintPitch);
        }
        for (std::size_t i = 0; i < kLineTypeExCount; ++i) {
            auto&& t = io.entry(d.LineTypesEx, i, LineTypeExAsWritten);
            io.name(t.Name);
            io.i32(t.Kind);
            for (auto& p : t.Params)
                io.f64(p);
        }
    }

    for (std::size_t i = 0; i < kTableCCount; ++i) {
        auto&& t = io.entry(d.TableC, i);
        io.f64(t.R1);
        io.f64(t.R2);
        io.f64(t.R3);
        io.i32(t.N);
    }

    // Block K.
    io.f64(h.HdrK1);
    io.f64(h.HdrK2);
    io.f64(h.HdrK3);
    io.i32(h.HdrK4);
    io.i32(h.HdrK5);
    io.f64(h.HdrK6);
    io.f64(h.HdrK7);
    io.i32(h.HdrK8);
    for (auto& v : h.HdrK9to14)
        io.f64(v);
}

// The whole header. False for a file that is no drawing the load reads (see above).
template <typename Io, typename Doc> bool MapHeader(Io& io, Doc& d) {
    if (!MapHeaderThroughTail(io, d)) return false;
    MapHeaderAfterTail(io, d);
    return true;
}

} // namespace qs::jww
