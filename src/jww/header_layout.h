// The version-dependent sizes of the header, shared by the memo walk, the header reader and the
// header writer so that all three agree for every version.
#pragma once

#include <cstdint>
#include <string_view>

#include "jww/jwwtype.h"

namespace qs::jww {

// The first eight bytes of every drawing.
inline constexpr std::string_view kSignature = "JwwData.";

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

// Fixed sizes of the header blocks that do not depend on the version.
inline constexpr int kSignatureSize = 8;
inline constexpr int kLayerGroupBlockSize = 148; // one of 16
inline constexpr int kReservedBlockSize = 56;
inline constexpr int kBlockASize = 28;
inline constexpr int kBlockBSize = 72;
inline constexpr int kBlockDSize = 52;
inline constexpr int kBlockFSize = 168;
inline constexpr int kBlockGSize = 160;
inline constexpr int kLineTypeBlockSize = 128;
inline constexpr int kTablesABSize = 164;
inline constexpr int kTableCSize = 280;
inline constexpr int kBlockKSize = 100;

// Tail sizes by the fields they end with.
inline constexpr int kTailWord11End = 44;
inline constexpr int kTailH5End = 104;
inline constexpr int kTailH9End = 136;
inline constexpr int kTailI2End = 144;

struct HeaderLayout {
    int blockC;          // 28, or 44 with HdrC5 and HdrC6
    int blockE;          // 96 (four short entries) or 280 (eight entries, E9, E10)
    int tail;            // 0, 44, 104, 136 or 144
    bool extendedTables; // extended colours and line types
};

// The layout of a header of version v. The tail exists only at the versions that define one
// (220, 223, 225 and from 230 on); versions in between carry none, which is also how the memo
// walk treats them.
constexpr HeaderLayout LayoutForVersion(std::int32_t v) {
    HeaderLayout l{};
    l.blockC = v > 230 ? 44 : 28;
    l.blockE = v > 230 ? 280 : 96;
    l.tail = v >= 230   ? kTailI2End
             : v == 225 ? kTailH9End
             : v == 223 ? kTailH5End
             : v == 220 ? kTailWord11End
                        : 0;
    l.extendedTables = v >= 420;
    return l;
}

} // namespace qs::jww
