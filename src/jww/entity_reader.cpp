#include "jww/document.h"
#include "jww/entity_stream.h"
#include "jww/images.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qs::jww {

namespace {

// The fewest bytes one object of a list takes in the file: a class reference and the smallest
// fixed part, that of a point before pen widths were stored.
constexpr std::uint64_t kSmallestObjectSize = 2 + kPointFixedSize - kOldBaseShrink;

class BodyReader {
public:
    BodyReader(InputFile& f, std::int32_t version, std::int32_t& unread)
        : f_(f), version_(version), unread_(unread) {}

    std::int32_t ReadCount() {
        std::uint32_t n = f_.u16();
        if (n == kCountEscape) n = f_.u32();
        return static_cast<std::int32_t>(n);
    }

    // A count that sizes a list; a negative one means the file is damaged.
    std::int32_t ReadListCount(const char* what) {
        const std::int32_t n = ReadCount();
        if (n < 0) throw IoError::Corrupt(std::string("negative ") + what + " count");
        return n;
    }

    // Reads one class tag and answers the entity kind it announces, or jkNone for a class that
    // is none of the seven (or an index that names no registered class). A new class takes an
    // archive index; it is registered only when register_ is true.
    TEntJwwKind ReadClassTag(bool registerClass) {
        const std::uint16_t tag = f_.u16();
        std::int64_t index;
        if (tag == kNewClassTag) {
            f_.u16(); // schema
            const std::uint16_t n = f_.u16();
            if (n > kMaxClassNameLength)
                throw IoError::Corrupt("class name longer than 2048 bytes");
            char name[kMaxClassNameLength];
            f_.read(name, n);
            const std::string_view className(name, n);
            TEntJwwKind kind = jkNone;
            if (registerClass) {
                for (int k = jkLine; k <= jkBlockInsert; ++k) {
                    if (className == kEntityClassNames[k]) {
                        kind = static_cast<TEntJwwKind>(k);
                        classIndex_[k] = archiveIndex_;
                        break;
                    }
                }
            }
            ++archiveIndex_;
            return kind;
        }
        if (tag == kLongClassTag)
            index = f_.u32() & ~kLongClassTagFlag;
        else
            index = static_cast<std::int64_t>(tag) - kClassTagBase;
        for (int k = jkLine; k <= jkBlockInsert; ++k)
            if (classIndex_[k] != 0 && classIndex_[k] == index) return static_cast<TEntJwwKind>(k);
        return jkNone;
    }

    // Reads a fixed part of fullSize bytes (the size from version 351 on) into record, widening
    // the attribute block of older files.
    void ReadFixed(void* record, std::size_t fullSize) {
        auto* out = static_cast<unsigned char*>(record);
        if (version_ >= kPenWidthVersion) {
            f_.read(out, fullSize);
            return;
        }
        unsigned char buf[128];
        const std::size_t n = fullSize - kOldBaseShrink;
        f_.read(buf, n);
        std::memcpy(out, buf, kPenWidthOffset);
        out[kPenWidthOffset] = out[kPenWidthOffset + 1] = 0;
        std::memcpy(out + kPenWidthOffset + kOldBaseShrink, buf + kPenWidthOffset,
                    n - kPenWidthOffset);
    }

    void ReadPoint(TEntJwwPoint& p) {
        ReadFixed(&p, kPointFixedSize);
        if (p.Base.PenStyle == kPointSymbolStyle) {
            p.Code = f_.u32();
            p.Rotation = f_.f64();
            p.Scale = f_.f64();
        } else {
            p.Code = 0;
            p.Rotation = p.Scale = 0.0;
        }
    }

    void ReadText(TEntJwwText& t) {
        ReadFixed(static_cast<TEntJwwTextRecord*>(&t), sizeof(TEntJwwTextRecord));
        TJwwData::ReadFilteredString(f_, t.FontName);
        TJwwData::ReadFilteredString(f_, t.Text);
    }

    void ReadDimension(TEntJwwDimension& d) {
        ReadFixed(&d.Base, sizeof d.Base);
        ReadFixed(&d.Line, sizeof d.Line);
        ReadText(d.Label);
        if (version_ >= kExtendedVersion) {
            d.SxfMode = f_.u16();
            ReadFixed(&d.SxfLine1, sizeof d.SxfLine1);
            ReadFixed(&d.SxfLine2, sizeof d.SxfLine2);
            for (auto* p : {&d.SxfPoint1, &d.SxfPoint2, &d.SxfPoint3, &d.SxfPoint4})
                ReadPoint(*p);
            return;
        }
        d.SxfMode = 0;
        for (auto* l : {&d.SxfLine1, &d.SxfLine2}) {
            *l = TEntJwwLine{};
            l->Base = d.Base;
        }
        for (auto* p : {&d.SxfPoint1, &d.SxfPoint2, &d.SxfPoint3, &d.SxfPoint4}) {
            *p = TEntJwwPoint{};
            p->Base = d.Base;
            p->Base.PenStyle = 0;
        }
    }

    // The record is read straight into its place at the end of records; one that cannot be
    // read whole is taken back.
    template <typename T, typename F>
    static void Append(TRecordArray<T>& records, TEntityList& list, TEntJwwKind kind, F&& read) {
        T& record = records.append();
        try {
            read(record);
            list.OrderList.push_back({kind, static_cast<std::int32_t>(records.size() - 1)});
        } catch (...) {
            records.pop_back();
            throw;
        }
    }

    // Reads the body of one entity of the given kind into list. A body that cannot be read whole
    // fails the whole read: after a short read or a read the system refused, the file's position
    // no longer lies at the start of the next object, and nothing after it can be trusted. The
    // partly read record is taken back, so that the lists hold only whole objects.
    void ReadEntityObject(TEntityList& list, TEntJwwKind kind) {
        switch (kind) {
        case jkLine:
            Append(list.Lines, list, kind, [&](TEntJwwLine& r) { ReadFixed(&r, sizeof r); });
            break;
        case jkArc:
            Append(list.Arcs, list, kind, [&](TEntJwwArc& r) { ReadFixed(&r, sizeof r); });
            break;
        case jkPoint:
            Append(list.Points, list, kind, [&](TEntJwwPoint& r) { ReadPoint(r); });
            break;
        case jkText:
            Append(list.Texts, list, kind, [&](TEntJwwText& r) { ReadText(r); });
            break;
        case jkDimension:
            Append(list.Dimensions, list, kind, [&](TEntJwwDimension& r) { ReadDimension(r); });
            break;
        case jkSolid:
            Append(list.Solids, list, kind, [&](TEntJwwSolid& r) {
                ReadFixed(&r, kSolidFixedSize);
                r.Color = r.Base.PenColor == kSolidOwnColor ? f_.u32() : 0;
            });
            break;
        case jkBlockInsert:
            Append(list.BlockInserts, list, kind,
                   [&](TEntJwwBlockInsert& r) { ReadFixed(&r, sizeof r); });
            break;
        case jkNone:
            break;
        }
    }

    // Reads `count` objects into list and pads its order list to count with empty slots.
    void ReadList(TEntityList& list, std::int32_t count) {
        // Room for the order list once, as far as the rest of the file can hold objects.
        list.OrderList.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
            static_cast<std::uint64_t>(count), f_.remaining() / kSmallestObjectSize)));
        for (std::int32_t read = 0; read < count;) {
            const TEntJwwKind kind = ReadClassTag(true);
            if (kind == jkNone) { // an unknown class: nothing of the object is read
                ++unread_;
                continue;
            }
            ReadEntityObject(list, kind);
            ++read;
            ++archiveIndex_;
        }
        list.OrderList.resize(static_cast<std::size_t>(count), TEntJwwOrderItem{jkNone, 0});
        Trim(list);
    }

    // The record arrays never hold spare records; the order list was sized for its count and
    // should not have grown past it.
    static void Trim(TEntityList& list) {
        if (list.OrderList.capacity() != list.OrderList.size()) list.OrderList.shrink_to_fit();
    }

    void ReadBlockDef(TEntJwwBlockDef& def, std::int32_t position) {
        ReadClassTag(false); // taken to be a block definition whatever its class
        ReadFixed(static_cast<TEntJwwBlockDefRecord*>(&def), sizeof(TEntJwwBlockDefRecord));
        if (def.Time & kBlockDefTimeExtended) {
            f_.skip(8);
            def.Time = static_cast<std::uint32_t>(position);
        }
        def.Name = TJwwData::ReadFilteredString(f_);
        def.EntityCount = ReadListCount("block member");
        ++archiveIndex_;
        ReadList(def, def.EntityCount);
    }

private:
    InputFile& f_;
    std::int32_t version_;
    std::int32_t& unread_;
    std::int32_t archiveIndex_ = 1;
    std::array<std::int64_t, 8> classIndex_{}; // 0: not registered (indexes start at 1)
};

} // namespace

void TJwwData::ReadEntities(InputFile& f, bool extractImages) {
    BodyReader reader(f, Header.Version, UnreadObjectCount);
    Header.EntityCount = reader.ReadListCount("entity");
    reader.ReadList(*this, Header.EntityCount);

    Header.BlockDefCount = 0;
    const std::int32_t defCount = reader.ReadListCount("block definition");
    if (defCount > 0) {
        Header.BlockDefCount = defCount;
        for (std::int32_t i = 0; i < defCount; ++i) {
            // Built in place so that a failure leaves the definitions read so far.
            BlockDefs.emplace_back();
            reader.ReadBlockDef(BlockDefs.back(), i + 1);
        }
    }
    if (Header.Version >= kImageVersion) {
        images_ = std::make_shared<TBindImageList>();
        ReadImageSection(f, *images_, extractImages);
    }
}

} // namespace qs::jww
