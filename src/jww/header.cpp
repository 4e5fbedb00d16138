#include "jww/document.h"
#include "jww/header_layout.h"
#include "text/func.h"

#include <algorithm>

namespace qs::jww {

namespace {

template <typename T> const T& EntryOrDefault(const std::vector<T>& table, std::size_t i) {
    static const T empty{};
    return i < table.size() ? table[i] : empty;
}

bool IsIrregularLineTypeEx(std::size_t i, std::int32_t kind) {
    return i >= 17 && kind != 2 && kind != 4 && kind != 6 && kind != 8;
}

// A name as written into a drawing, replaced by prefix + index when nothing but spaces is left.
std::string TableName(std::string_view name, const char* prefix, std::size_t i) {
    std::string cleaned = name.empty() ? std::string() : StripCaretM(name);
    if (StripSpaces(cleaned).empty()) cleaned = prefix + std::to_string(i);
    return cleaned;
}

std::string CleanName(std::string_view name) {
    return name.empty() ? std::string() : StripCaretM(name);
}

} // namespace

void TJwwData::ReadHeader(InputFile& f) {
    LayerGroups.assign(kLayerGroupCount, {});
    Layers.assign(kLayerCount, {});
    Colors.assign(kColorCount, {});
    LineTypes.assign(kLineTypeCount, {});
    TableA.assign(kTableACount, {});
    TableB.assign(kTableBCount, {});
    TableC.assign(kTableCCount, {});
    ColorsEx.assign(kColorExCount, {});
    LineTypesEx.assign(kLineTypeExCount, {});

    auto& h = Header;
    char signature[kSignatureSize];
    f.read(signature, sizeof signature);
    h.Signature.assign(signature, sizeof signature);
    h.Version = f.i32();
    if (CheckDrawingStart(h.Signature, h.Version) != DrawingStart::Drawing) return;
    const HeaderLayout layout = LayoutForVersion(h.Version);

    h.Memo = ReadString(f);
    h.PaperSize = f.i32();
    h.WriteLayerGroup = f.i32();
    for (std::size_t g = 0; g < kLayerGroupCount; ++g) {
        auto& group = LayerGroups[g];
        group.State = f.i32();
        group.WriteLayer = f.i32();
        group.Scale = f.f64();
        group.Protect = f.i32();
        for (std::size_t j = 0; j < 16; ++j) {
            Layers[16 * g + j].State = f.i32();
            Layers[16 * g + j].Protect = f.i32();
        }
    }
    f.skip(kReservedBlockSize);
    h.HdrA1 = f.i32();
    h.HdrA2 = f.i32();
    h.HdrA3 = f.i32();
    h.HdrA4 = f.i32();
    h.HdrA5 = f.i32();
    f.skip(4);
    h.HdrA7 = f.i32();
    h.HdrB1 = f.f64();
    h.HdrB2 = f.f64();
    h.HdrB3 = f.f64();
    h.HdrB4 = f.i32();
    h.HdrB5 = f.i32();
    h.HdrB6 = f.f64();
    h.HdrB7 = f.f64();
    h.HdrB8 = f.f64();
    h.HdrB9 = f.f64();
    h.HdrB10 = f.f64();
    for (auto& layer : Layers)
        layer.Name = ReadFilteredString(f);
    for (auto& group : LayerGroups)
        group.Name = ReadFilteredString(f);

    h.HdrC1 = f.f64();
    h.HdrC2 = f.f64();
    h.HdrC3 = f.i32();
    h.HdrC4 = f.f64();
    if (layout.blockC == 44) {
        h.HdrC5 = f.f64();
        h.HdrC6 = f.f64();
    }
    h.HdrD1 = f.i32();
    h.HdrD2 = f.f64();
    h.HdrD3 = f.f64();
    h.HdrD4 = f.f64();
    h.HdrD5 = f.f64();
    h.HdrD6 = f.f64();
    h.HdrD7 = f.f64();
    if (layout.blockE == 96) {
        for (std::size_t k = 0; k < 4; ++k) {
            h.HdrE1[k] = f.f64();
            h.HdrE2[k] = f.f64();
            h.HdrE3[k] = f.f64();
        }
    } else {
        for (std::size_t k = 0; k < 8; ++k) {
            h.HdrE1[k] = f.f64();
            h.HdrE2[k] = f.f64();
            h.HdrE3[k] = f.f64();
            h.HdrE4[k] = f.i32();
        }
        for (auto* e : {&h.HdrE9, &h.HdrE10}) {
            e->A = f.f64();
            e->B = f.f64();
            e->C = f.f64();
            e->N = f.i32();
        }
    }
    for (auto& v : h.HdrF)
        v = f.f64();
    h.HdrF11 = f.f64();
    for (auto& c : Colors) {
        c.Color = f.i32();
        c.Width = f.i32();
    }
    for (auto& c : Colors) {
        c.PrintColor = f.i32();
        c.PrintWidth = f.i32();
        c.PointRadius = f.f64();
    }
    for (auto& t : LineTypes) {
        t.Pattern = f.u32();
        t.UnitDots = f.i32();
        t.Pitch = f.i32();
        t.PrintPitch = f.i32();
    }
    for (auto& t : TableA) {
        t.V1 = f.i32();
        t.V2 = f.i32();
        t.V3 = f.i32();
        t.V4 = f.i32();
        t.V5 = f.i32();
    }
    for (auto& t : TableB) {
        t.V1 = f.i32();
        t.V2 = f.i32();
        t.V3 = f.i32();
        t.V4 = f.i32();
    }

    if (layout.tail >= kTailWord11End) {
        for (auto& w : h.HdrG)
            w = f.i32();
        const std::int32_t w11 = f.i32();
        h.HdrG11Units = w11 % 10;
        h.HdrG11Tens = w11 / 10;
    }
    if (layout.tail >= kTailH5End) {
        h.EditTime = f.i32();
        h.HdrG13 = f.i32();
        h.HdrG14 = f.i32();
        h.HdrG15 = f.i32();
        h.HdrG16 = f.i32();
        for (std::size_t i = 0; i < 5; ++i)
            h.HdrH[i] = f.f64();
    }
    if (layout.tail >= kTailH9End)
        for (std::size_t i = 5; i < 9; ++i)
            h.HdrH[i] = f.f64();
    if (layout.tail >= kTailI2End) {
        h.HdrI1 = f.i32();
        h.HdrI2 = f.i32();
    }

    if (layout.extendedTables) {
        for (auto& c : ColorsEx) {
            c.Color = f.i32();
            c.Width = f.i32();
        }
        for (auto& c : ColorsEx) {
            c.Name = ReadFilteredString(f);
            c.PrintColor = f.i32();
            c.PrintWidth = f.i32();
            c.PointRadius = f.f64();
        }
        for (auto& t : LineTypesEx) {
            t.Pattern = f.u32();
            t.UnitDots = f.i32();
            t.Pitch = f.i32();
            t.PrintPitch = f.i32();
        }
        for (auto& t : LineTypesEx) {
            t.Name = ReadFilteredString(f);
            t.Kind = f.i32();
            for (auto& p : t.Params)
                p = f.f64();
        }
    }

    for (auto& t : TableC) {
        t.R1 = f.f64();
        t.R2 = f.f64();
        t.R3 = f.f64();
        t.N = f.i32();
    }
    h.HdrK1 = f.f64();
    h.HdrK2 = f.f64();
    h.HdrK3 = f.f64();
    h.HdrK4 = f.i32();
    h.HdrK5 = f.i32();
    h.HdrK6 = f.f64();
    h.HdrK7 = f.f64();
    h.HdrK8 = f.i32();
    for (auto& v : h.HdrK9to14)
        v = f.f64();
}

void TJwwData::WriteHeader(OutputFile& f, std::int32_t v) const {
    // Versions below the oldest one written are laid out like it.
    const HeaderLayout layout = LayoutForVersion(std::max(v, kFirstLoadableVersion));
    const auto& h = Header;

    std::uint8_t signature[kSignatureSize] = {};
    CopyStrToBuf(signature, h.Signature, kSignatureSize);
    f.write(signature, sizeof signature);
    f.i32(v);
    WriteString(f, h.Memo);
    f.i32(h.PaperSize);
    f.i32(h.WriteLayerGroup);
    for (std::size_t g = 0; g < kLayerGroupCount; ++g) {
        const auto& group = EntryOrDefault(LayerGroups, g);
        f.i32(group.State);
        f.i32(group.WriteLayer);
        f.f64(group.Scale);
        f.i32(group.Protect);
        for (std::size_t j = 0; j < 16; ++j) {
            const auto& layer = EntryOrDefault(Layers, 16 * g + j);
            f.i32(layer.State);
            f.i32(layer.Protect);
        }
    }
    f.zeros(kReservedBlockSize);
    f.i32(h.HdrA1);
    f.i32(h.HdrA2);
    f.i32(h.HdrA3);
    f.i32(h.HdrA4);
    f.i32(h.HdrA5);
    f.i32(0);
    f.i32(v <= kExtendedVersion && h.HdrA7 < -101 ? -101 : h.HdrA7);
    f.f64(h.HdrB1);
    f.f64(h.HdrB2);
    f.f64(h.HdrB3);
    f.i32(h.HdrB4);
    f.i32(h.HdrB5);
    f.f64(h.HdrB6);
    f.f64(h.HdrB7);
    f.f64(h.HdrB8);
    f.f64(h.HdrB9);
    f.f64(h.HdrB10);
    for (std::size_t i = 0; i < kLayerCount; ++i)
        WriteString(f, CleanName(EntryOrDefault(Layers, i).Name));
    for (std::size_t g = 0; g < kLayerGroupCount; ++g)
        WriteString(f, CleanName(EntryOrDefault(LayerGroups, g).Name));

    f.f64(h.HdrC1);
    f.f64(h.HdrC2);
    f.i32(h.HdrC3);
    f.f64(h.HdrC4);
    if (layout.blockC == 44) {
        f.f64(h.HdrC5);
        f.f64(h.HdrC6);
    }
    f.i32(h.HdrD1);
    f.f64(h.HdrD2);
    f.f64(h.HdrD3);
    f.f64(h.HdrD4);
    f.f64(h.HdrD5);
    f.f64(h.HdrD6);
    f.f64(h.HdrD7);
    if (layout.blockE == 96) {
        for (std::size_t k = 0; k < 4; ++k) {
            f.f64(h.HdrE1[k]);
            f.f64(h.HdrE2[k]);
            f.f64(h.HdrE3[k]);
        }
    } else {
        for (std::size_t k = 0; k < 8; ++k) {
            f.f64(h.HdrE1[k]);
            f.f64(h.HdrE2[k]);
            f.f64(h.HdrE3[k]);
            f.i32(h.HdrE4[k]);
        }
        for (const auto* e : {&h.HdrE9, &h.HdrE10}) {
            f.f64(e->A);
            f.f64(e->B);
            f.f64(e->C);
            f.i32(e->N);
        }
    }
    for (double d : h.HdrF)
        f.f64(d);
    f.f64(h.HdrF11);
    for (std::size_t i = 0; i < kColorCount; ++i) {
        f.i32(EntryOrDefault(Colors, i).Color);
        f.i32(EntryOrDefault(Colors, i).Width);
    }
    for (std::size_t i = 0; i < kColorCount; ++i) {
        const auto& c = EntryOrDefault(Colors, i);
        f.i32(c.PrintColor);
        f.i32(c.PrintWidth);
        f.f64(c.PointRadius);
    }
    for (std::size_t i = 0; i < kLineTypeCount; ++i) {
        const auto& t = EntryOrDefault(LineTypes, i);
        f.u32(t.Pattern);
        f.i32(t.UnitDots);
        f.i32(t.Pitch);
        f.i32(t.PrintPitch);
    }
    for (std::size_t i = 0; i < kTableACount; ++i) {
        const auto& t = EntryOrDefault(TableA, i);
        for (std::int32_t x : {t.V1, t.V2, t.V3, t.V4, t.V5})
            f.i32(x);
    }
    for (std::size_t i = 0; i < kTableBCount; ++i) {
        const auto& t = EntryOrDefault(TableB, i);
        for (std::int32_t x : {t.V1, t.V2, t.V3, t.V4})
            f.i32(x);
    }

    if (layout.tail >= kTailWord11End) {
        for (std::int32_t w : h.HdrG)
            f.i32(w);
        std::int32_t w11 = h.HdrG11Units;
        if (v >= kTailWord11Version)
            w11 = h.HdrG11Tens > 0 ? h.HdrG11Units + 10 * h.HdrG11Tens : h.HdrG11Units + 10;
        f.i32(w11);
    }
    if (layout.tail >= kTailH5End) {
        f.i32(h.EditTime);
        f.i32(h.HdrG13);
        f.i32(h.HdrG14);
        f.i32(h.HdrG15);
        f.i32(h.HdrG16);
        for (std::size_t i = 0; i < 5; ++i)
            f.f64(h.HdrH[i]);
    }
    if (layout.tail >= kTailH9End)
        for (std::size_t i = 5; i < 9; ++i)
            f.f64(h.HdrH[i]);
    if (layout.tail >= kTailI2End) {
        f.i32(h.HdrI1);
        f.i32(h.HdrI2);
    }

    if (layout.extendedTables) {
        for (std::size_t i = 0; i < kColorExCount; ++i) {
            f.i32(EntryOrDefault(ColorsEx, i).Color);
            f.i32(EntryOrDefault(ColorsEx, i).Width);
        }
        for (std::size_t i = 0; i < kColorExCount; ++i) {
            const auto& c = EntryOrDefault(ColorsEx, i);
            WriteString(f, TableName(c.Name, "Color_", i));
            f.i32(i <= 16 ? c.PrintColor : c.Color);
            f.i32(c.PrintWidth);
            f.f64(c.PointRadius);
        }
        for (std::size_t i = 0; i < kLineTypeExCount; ++i) {
            const auto& t = EntryOrDefault(LineTypesEx, i);
            if (IsIrregularLineTypeEx(i, t.Kind)) {
                for (std::uint32_t x : {0xC3C3C3C3u, 8u, 1u, 8u})
                    f.u32(x);
                continue;
            }
            f.u32(t.Pattern == 0 ? 0xFFFFFFFFu : t.Pattern);
            f.i32(t.UnitDots);
            f.i32(t.Pitch);
            f.i32(t.PrintPitch);
        }
        for (std::size_t i = 0; i < kLineTypeExCount; ++i) {
            const auto& t = EntryOrDefault(LineTypesEx, i);
            if (IsIrregularLineTypeEx(i, t.Kind)) {
                WriteString(f, "LType_" + std::to_string(i));
                f.i32(2);
                f.f64(1.0);
                f.f64(1.0);
                for (int k = 0; k < 8; ++k)
                    f.f64(0.0);
                continue;
            }
            WriteString(f, TableName(t.Name, "LType_", i));
            f.i32(t.Kind);
            for (double p : t.Params)
                f.f64(p);
        }
    }

    for (std::size_t i = 0; i < kTableCCount; ++i) {
        const auto& t = EntryOrDefault(TableC, i);
        f.f64(t.R1);
        f.f64(t.R2);
        f.f64(t.R3);
        f.i32(t.N);
    }
    f.f64(h.HdrK1);
    f.f64(h.HdrK2);
    f.f64(h.HdrK3);
    f.i32(h.HdrK4);
    f.i32(h.HdrK5);
    f.f64(h.HdrK6);
    f.f64(h.HdrK7);
    f.i32(h.HdrK8);
    for (double d : h.HdrK9to14)
        f.f64(d);
}

} // namespace qs::jww
