// Records of the drawing format. Entity records are packed byte images of the stream records as
// they stand from version 351 on, so a record's fixed part moves in one transfer.
#pragma once

#include "jww/shared_name.h"

#include <cstdint>
#include <string>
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

// Texts are held whole (up to the 65535 bytes an archive string can carry).
struct TEntJwwText : TEntJwwTextRecord {
    std::string FontName;
    std::string Text;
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

// One stored list of entities: the main list of a drawing or the list of a block definition.
// Each array holds exactly its valid records; OrderList holds the stream order.
struct TEntityList {
    std::vector<TEntJwwOrderItem> OrderList;
    std::vector<TEntJwwLine> Lines;
    std::vector<TEntJwwArc> Arcs;
    std::vector<TEntJwwPoint> Points;
    std::vector<TEntJwwText> Texts;
    std::vector<TEntJwwDimension> Dimensions;
    std::vector<TEntJwwSolid> Solids;
    std::vector<TEntJwwBlockInsert> BlockInserts;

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
