// The start of a drawing and the header's one table of what each format version carries. The
// fields themselves are described once, in header_fields.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "jww/jwwtype.h"

namespace qs::jww {

// The first eight bytes of every drawing.
inline constexpr std::string_view kSignature = "JwwData.";
inline constexpr int kSignatureSize = 8;

// What the first twelve bytes of a file (its signature and its format version) make of it.
enum class DrawingStart { Drawing, NotADrawing, OldVersion };

// The one test of what is a drawing, made by the memo walk and by the full load before they read
// anything further, so that the export and the import agree on it: the signature, and a format
// version that the load reads.
constexpr DrawingStart CheckDrawingStart(std::string_view signature, std::int32_t version) {
    if (signature != kSignature) return DrawingStart::NotADrawing;
    if (version < kFirstLoadableVersion) return DrawingStart::OldVersion;
    return DrawingStart::Drawing;
}

// How far the tail after table B goes; each step holds the fields of the one before.
enum class HeaderTail {
    None,
    ThroughWord11, // HdrG[1..10] and word 11
    ThroughH5,     // EditTime, HdrG13..G16, HdrH1..H5
    ThroughH9,     // HdrH6..H9
    ThroughI2,     // HdrI1, HdrI2
};

// The parts of a header that depend on its version.
struct HeaderLayout {
    bool longBlockC; // HdrC5 and HdrC6 after HdrC4
    bool longBlockE; // eight entries of E1..E4, then E9 and E10, instead of four of E1..E3
    HeaderTail tail;
    bool extendedTables; // extended colours and line types after the tail
    // How the writer stores two values: HdrA7 no lower than -101, and tail word 11 as its units
    // and tens (units + 10 x tens) rather than its units alone.
    bool hdrA7FloorMinus101;
    bool word11WithTens;
};

// The layout of a header of version v: every version condition of the header is here. The tail
// exists only at the versions that define one (220, 223, 225 and from 230 on); versions in
// between carry none. A version below 220 is written in the layout of 220.
constexpr HeaderLayout LayoutForVersion(std::int32_t v) {
    HeaderLayout l{};
    l.longBlockC = v > 230;
    l.longBlockE = v > 230;
    l.tail = v >= 230   ? HeaderTail::ThroughI2
             : v == 225 ? HeaderTail::ThroughH9
             : v == 223 ? HeaderTail::ThroughH5
             : v == 220 ? HeaderTail::ThroughWord11
                        : HeaderTail::None;
    l.extendedTables = v >= kExtendedVersion;
    l.hdrA7FloorMinus101 = v <= kExtendedVersion;
    l.word11WithTens = v >= kTailWord11Version;
    return l;
}

} // namespace qs::jww
