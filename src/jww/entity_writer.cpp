/*
 * Writes the drawing's body as a stream of objects: the entity list, then the block definitions,
 * then the image section for newer versions. BodyWriter writes a class's full name the first time
 * the class appears and a short index tag after that. One archive index counts both classes and
 * objects, so its numbers must grow in the same order as the reader's. Each attribute block passes
 * through NormalisedBase, which replaces values the target version or kind cannot hold and leaves
 * the document unchanged. Block numbers are renumbered through a BlockNumberMap built from the
 * whole document.
 */
#include "jww/block_numbers.h"
#include "jww/document.h"
#include "jww/entity_stream.h"
#include "jww/images.h"
#include "text/func.h"

#include <array>
#include <cstring>

namespace qs::jww {

namespace {

// Pen styles 31..45 and pen colours 101..116 as written for versions without extended ones.
constexpr std::uint8_t kOldPenStyle[15] = {1, 4, 3, 6, 8, 8, 2, 5, 7, 6, 6, 8, 8, 17, 17};
constexpr std::uint16_t kOldPenColor[16] = {2, 8, 3, 6, 4, 5, 1, 2, 5, 8, 4, 3, 6, 5, 2, 2};

// Both bounds are inclusive, so InRange(45, 31, 45) is true.
bool InRange(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

} // namespace

// The attribute block as written for a record of the given kind (8 for a block definition).
TEntJwwBase NormalisedBase(TEntJwwBase b, std::int32_t version, std::int32_t kind) {
    const bool extended = version >= kExtendedVersion;
    // Older versions lack pen styles 31..62 for lines and arcs. Styles 31..45 map through
    // kOldPenStyle, so 35 becomes kOldPenStyle[4], which is 8. Styles 46..62 fall back to the
    // default line type.
    if (!extended && (kind == jkLine || kind == jkArc)) {
        if (InRange(b.PenStyle, 31, 45))
            b.PenStyle = kOldPenStyle[b.PenStyle - 31];
        else if (InRange(b.PenStyle, 46, 62))
            b.PenStyle = DefaultLineType;
    }
    // Colours 101..356 are likewise out of reach for older versions. Colours 101..116 map through
    // kOldPenColor, so 103 becomes kOldPenColor[2], which is 3. The rest take the default line
    // colour.
    if (!extended && InRange(kind, jkLine, jkSolid)) {
        if (InRange(b.PenColor, 101, 116))
            b.PenColor = kOldPenColor[b.PenColor - 101];
        else if (InRange(b.PenColor, 117, 356))
            b.PenColor = DefaultLineColor;
    }
    // These checks run after the mapping above, whose styles 1..8 and 17 pass them. Anything still
    // outside the ranges a kind allows is replaced.
    const int style = b.PenStyle;
    if (kind == jkLine || kind == jkArc) {
        if (!(InRange(style, 1, 9) || InRange(style, 11, 19) || InRange(style, 31, 62)))
            b.PenStyle = DefaultLineType;
    } else if (kind == jkPoint) {
        // A point keeps only style 1 or the symbol style, which is the one that makes WritePoint
        // add the symbol fields.
        if (style != 1 && style != kPointSymbolStyle) b.PenStyle = 1;
    } else if (kind == jkText) {
        if (!InRange(style, 1, 9)) b.PenStyle = 1;
    }
    const int color = b.PenColor;
    // Solids also allow colour 10. Kinds not named here keep their colour unchecked.
    if (InRange(kind, jkLine, jkDimension)) {
        if (!(InRange(color, 1, 9) || InRange(color, 101, 356))) b.PenColor = DefaultLineColor;
    } else if (kind == jkSolid) {
        if (!(InRange(color, 1, 10) || InRange(color, 101, 356))) b.PenColor = DefaultLineColor;
    }
    // For every kind, block definitions included, a layer or layer group above 15 and a pen width
    // above 30000 are reset to 0.
    if (b.Layer > 15) b.Layer = 0;
    if (b.LayerGroup > 15) b.LayerGroup = 0;
    if (b.PenWidth > 30000) b.PenWidth = 0;
    return b;
}

namespace {

class BodyWriter {
public:
    BodyWriter(OutputFile& f, std::int32_t version, const TJwwData& doc)
        : f_(f), version_(version), blockNumbers_(doc) {}

    // Counts below 0xFFFF take two bytes. Because 0xFFFF itself marks the long form, 65535 is
    // written as 0xFFFF followed by a four-byte 65535, which is what ReadCount expects. Negative
    // counts and counts above INT32_MAX fail the write.
    void WriteCount(std::int64_t n) {
        if (n < 0) throw IoError::Corrupt("negative count");
        if (n < kCountEscape) {
            f_.u16(static_cast<std::uint16_t>(n));
        } else {
            if (n > INT32_MAX) throw IoError::Corrupt("too many objects for one list");
            f_.u16(kCountEscape);
            f_.u32(static_cast<std::uint32_t>(n));
        }
    }

    // Index 3 becomes the two bytes 0x8003. From 0x7FFF on, the tag 0x7FFF is followed by the
    // index with its top bit set, and the reader masks that bit off.
    void WriteClassTag(std::int32_t index) {
        if (index < kLongClassTagIndex) {
            f_.u16(static_cast<std::uint16_t>(kClassTagBase + index));
        } else {
            f_.u16(kLongClassTag);
            f_.u32(kLongClassTagFlag + static_cast<std::uint32_t>(index));
        }
    }

    // slot: 1..7 for the entity classes, 0 for block definitions.
    void WriteObjectHeader(int slot) {
        // The first object of a slot writes the class name, with the version as its schema, and
        // registers the slot. Every later object refers back to it by the registered index.
        std::int32_t& registered = classSlots_[static_cast<std::size_t>(slot)];
        if (registered != 0) {
            WriteClassTag(registered);
            return;
        }
        const char* name = slot == 0 ? kBlockDefClass : kEntityClassNames[slot];
        const auto length = static_cast<std::uint16_t>(std::strlen(name));
        f_.u16(kNewClassTag);
        f_.u16(static_cast<std::uint16_t>(version_));
        f_.u16(length);
        f_.write(name, length);
        // The class itself uses up one archive index, just as ReadClassTag counts a new class on
        // reading.
        registered = archiveIndex_++;
    }

    void WriteEntityBase(const TEntJwwBase& base, std::int32_t kind) {
        const TEntJwwBase b = NormalisedBase(base, version_, kind);
        unsigned char out[kBaseSize];
        std::memcpy(out, &b, kBaseSize);
        // Before kPenWidthVersion the two pen-width bytes at offset 7 are left out, so bytes 0..6
        // and 9..14 are written, 13 in all. ReadFixed widens these back with the widths zeroed.
        if (version_ >= kPenWidthVersion) {
            f_.write(out, kBaseSize);
        } else {
            f_.write(out, kPenWidthOffset);
            f_.write(out + kPenWidthOffset + kOldBaseShrink,
                     kBaseSize - kPenWidthOffset - kOldBaseShrink);
        }
    }

    // A record's fixed part: its attribute block through WriteEntityBase, the rest as it is.
    template <typename T>
    void WriteFixed(const T& record, std::size_t fixedSize, std::int32_t kind) {
        // Relies on the record's first kBaseSize bytes being its Base. fixedSize is the full
        // newer-version size, and WriteEntityBase drops the width bytes on its own.
        WriteEntityBase(record.Base, kind);
        f_.write(reinterpret_cast<const unsigned char*>(&record) + kBaseSize,
                 fixedSize - kBaseSize);
    }

    void WritePoint(const TEntJwwPoint& p) {
        WriteFixed(p, kPointFixedSize, jkPoint);
        // The symbol fields follow only for the symbol style, tested on the record's own style.
        // Normalising keeps that style for points, so the style written agrees with the fields
        // that follow.
        if (p.Base.PenStyle == kPointSymbolStyle) {
            f_.u32(p.Code);
            f_.f64(p.Rotation);
            f_.f64(p.Scale);
        }
    }

    void WriteText(const TEntJwwText& t) {
        WriteFixed(static_cast<const TEntJwwTextRecord&>(t), sizeof(TEntJwwTextRecord), jkText);
        WriteCleanString(t.FontName);
        WriteCleanString(t.Text);
    }

    void WriteDimension(const TEntJwwDimension& d) {
        WriteEntityBase(d.Base, jkDimension);
        WriteFixed(d.Line, sizeof d.Line, jkLine);
        WriteText(d.Label);
        // Older versions end the dimension after its label, and the reader rebuilds the SXF parts
        // from the base.
        if (version_ < kExtendedVersion) return;
        f_.u16(d.SxfMode);
        WriteFixed(d.SxfLine1, sizeof d.SxfLine1, jkLine);
        WriteFixed(d.SxfLine2, sizeof d.SxfLine2, jkLine);
        for (const auto* p : {&d.SxfPoint1, &d.SxfPoint2, &d.SxfPoint3, &d.SxfPoint4})
            WritePoint(*p);
    }

    void WriteEntity(const TEntityList& list, const TEntJwwOrderItem& item) {
        // An item with no entity kind, a negative index or an index past the end of its array is
        // skipped whole. No header is written for it and no archive index is used.
        if (item.Kind < jkLine || item.Kind > jkBlockInsert || item.Index < 0) return;
        const auto i = static_cast<std::size_t>(item.Index);
        auto exists = [&](const auto& records) { return i < records.size(); };
        switch (item.Kind) {
        case jkLine:
            if (!exists(list.Lines)) return;
            WriteObjectHeader(jkLine);
            WriteFixed(list.Lines[i], sizeof(TEntJwwLine), jkLine);
            break;
        case jkArc:
            if (!exists(list.Arcs)) return;
            WriteObjectHeader(jkArc);
            WriteFixed(list.Arcs[i], sizeof(TEntJwwArc), jkArc);
            break;
        case jkPoint:
            if (!exists(list.Points)) return;
            WriteObjectHeader(jkPoint);
            WritePoint(list.Points[i]);
            break;
        case jkText:
            if (!exists(list.Texts)) return;
            WriteObjectHeader(jkText);
            WriteText(list.Texts[i]);
            break;
        case jkDimension:
            if (!exists(list.Dimensions)) return;
            WriteObjectHeader(jkDimension);
            WriteDimension(list.Dimensions[i]);
            break;
        case jkSolid: {
            if (!exists(list.Solids)) return;
            const auto& s = list.Solids[i];
            WriteObjectHeader(jkSolid);
            WriteFixed(s, kSolidFixedSize, jkSolid);
            if (s.Base.PenColor == kSolidOwnColor) f_.u32(s.Color);
            break;
        }
        case jkBlockInsert: {
            if (!exists(list.BlockInserts)) return;
            // The record is copied so that its block number can be renumbered for the file without
            // changing the document.
            TEntJwwBlockInsert b = list.BlockInserts[i];
            b.BlockNumber = blockNumbers_(b.BlockNumber);
            WriteObjectHeader(jkBlockInsert);
            WriteFixed(b, sizeof b, jkBlockInsert);
            break;
        }
        default:
            return;
        }
        // Each written object takes one archive index, as the reader counts one per object read.
        ++archiveIndex_;
    }

    // Objects of a list in stored order. The count written is that of the objects that follow.
    void WriteList(const TEntityList& list, std::int32_t storedCount) {
        // A stored count above the order list's length is cut to that length, and a negative one
        // becomes 0.
        const std::size_t n =
            std::min(list.OrderList.size(), static_cast<std::size_t>(std::max(storedCount, 0)));
        // The count must equal what WriteItems writes. With storedCount 5 and four order items,
        // one of them an empty slot, n is 4 and 3 is written.
        WriteCount(CountWritten(list, n));
        WriteItems(list, n);
    }

    // Applies the same skip rules as WriteEntity. The last branch covers block inserts, because
    // the range test has already excluded every kind outside line through block insert.
    static std::int64_t CountWritten(const TEntityList& list, std::size_t n) {
        std::int64_t count = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const auto& item = list.OrderList[k];
            if (item.Kind < jkLine || item.Kind > jkBlockInsert || item.Index < 0) continue;
            const auto i = static_cast<std::size_t>(item.Index);
            const std::size_t size = item.Kind == jkLine        ? list.Lines.size()
                                     : item.Kind == jkArc       ? list.Arcs.size()
                                     : item.Kind == jkPoint     ? list.Points.size()
                                     : item.Kind == jkText      ? list.Texts.size()
                                     : item.Kind == jkDimension ? list.Dimensions.size()
                                     : item.Kind == jkSolid     ? list.Solids.size()
                                                                : list.BlockInserts.size();
            if (i < size) ++count;
        }
        return count;
    }

    void WriteItems(const TEntityList& list, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k)
            WriteEntity(list, list.OrderList[k]);
    }

    void WriteBlockDefs(const std::vector<TEntJwwBlockDef>& defs) {
        WriteCount(static_cast<std::int64_t>(defs.size()));
        for (const auto& def : defs) {
            WriteObjectHeader(0);
            WriteEntityBase(def.Base, kBlockDefAttributeKind);
            // Definition numbers go through the same map as the block numbers of inserts, so
            // references still match in the file.
            f_.i32(blockNumbers_(def.Number));
            f_.u32(def.Referenced);
            f_.u32(def.Time);
            WriteCleanString(def.Name);
            const std::size_t n = std::min(def.OrderList.size(),
                                           static_cast<std::size_t>(std::max(def.EntityCount, 0)));
            WriteCount(CountWritten(def, n));
            // The definition takes its archive index after its header and count and before its
            // members, the same order ReadBlockDef follows.
            ++archiveIndex_;
            WriteItems(def, n);
        }
    }

    // A string after StripCaretM, through one buffer that every string reuses.
    void WriteCleanString(std::string_view s) {
        StripCaretM(s, clean_);
        TJwwData::WriteString(f_, clean_);
    }

private:
    OutputFile& f_;
    std::int32_t version_;
    BlockNumberMap blockNumbers_;
    // Shared by class tags and objects. It starts at 1 so that 0 in classSlots_ marks a class not
    // yet written.
    std::int32_t archiveIndex_ = 1;
    std::array<std::int32_t, 8> classSlots_{}; // 0: block definitions, 1..7: entity kinds
    std::string clean_;
};

} // namespace

void TJwwData::WriteEntities(OutputFile& f, std::int32_t v) const {
    BodyWriter writer(f, v, *this);
    writer.WriteList(*this, Header.EntityCount);
    writer.WriteBlockDefs(BlockDefs);
    // The image section is written only from kImageVersion on.
    if (v >= kImageVersion) WriteImageSection(f, *this);
}

} // namespace qs::jww
