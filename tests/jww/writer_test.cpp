// The body writer: exact bytes of the object stream, attribute normalisation, string cleaning,
// block renumbering, and whole drawings written back.
#include "file_result.h"
#include "fixture.h"

#include "jww/images.h"

#include <functional>

namespace jwwtest {
namespace {

using namespace qs::jww;

// Fixture for the writer tests. Drawings go through the real reader first, so the writer sees
// records exactly as loading leaves them, and then the body it writes is compared byte for byte.
class Writer : public JwwTest {
protected:
    // The document a drawing loads into.
    void Load(TJwwData& doc, const Drawing& d) {
        // The drawing's bytes are written to in.jww in the test folder and read back into doc,
        // replacing whatever doc held.
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(Put("in.jww", DrawingBytes(d)))));
    }
    // WrittenBody returns only the object stream written for version v. A length mismatch dumps
    // both bodies in full; otherwise only the first differing offset is reported.
    void ExpectBody(const TJwwData& doc, std::int32_t v, const std::string& want) {
        const std::string got = WrittenBody(doc, v);
        ASSERT_EQ(got.size(), want.size()) << Hex(got) << "\ninstead of\n" << Hex(want);
        // Stops at the first difference, showing up to 16 bytes from each side. For example, a
        // mismatch at offset 10 prints bytes 10 to 25 of both.
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i] != want[i]) {
                ADD_FAILURE() << "first difference at body offset " << i << ": "
                              << Hex(got.substr(i, 16)) << " instead of "
                              << Hex(want.substr(i, 16));
                return;
            }
    }
};

// Expected bytes of one line record without its class tag: the attribute as PutAttr encodes it for
// version v, then four doubles in the order x1, y1, x2, y2.
std::string LineBytes(const Line& l, std::int32_t v) {
    Bytes b;
    PutAttr(b, l.attr, v);
    b.f64(l.x1), b.f64(l.y1), b.f64(l.x2), b.f64(l.y2);
    return b.data();
}

// The seed fills the two values right after the attribute, so arcs made from different seeds
// differ in their bytes.
Arc MakeArc(double seed) {
    return Arc{{}, seed, seed, 1, 0, 1, 0, 1, 0};
}

// Seven doubles, then the full flag as a 32-bit word, after the version-dependent attribute.
std::string ArcBytes(const Arc& a, std::int32_t v) {
    Bytes b;
    PutAttr(b, a.attr, v);
    for (double x : {a.cx, a.cy, a.radius, a.start, a.sweep, a.tilt, a.flatness})
        b.f64(x);
    b.u32(a.full);
    return b.data();
}

// Four position doubles, the kind as a 32-bit word, four size and angle doubles, then the font and
// the text through the fixture's string encoding.
std::string TextBytes(const Text& t, std::int32_t v) {
    Bytes b;
    PutAttr(b, t.attr, v);
    for (double x : {t.sx, t.sy, t.ex, t.ey})
        b.f64(x);
    b.u32(t.kind);
    for (double x : {t.sizeX, t.sizeY, t.spacing, t.angle})
        b.f64(x);
    b.str(t.font);
    b.str(t.text);
    return b.data();
}

// A new-class record is the 0xFFFF tag, the schema, the name length as 16 bits and the name
// without a terminator. NewClass("CDataSen", 600) is 2 + 2 + 2 + 8 = 14 bytes.
std::string NewClass(const char* name, std::uint16_t schema) {
    Bytes b;
    b.u16(0xFFFF), b.u16(schema), b.u16(static_cast<std::uint16_t>(std::strlen(name)));
    b.raw(name);
    return b.data();
}

// Little-endian, low byte first: U16(0x8001) gives the bytes 01 80.
std::string U16(std::uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// Low half first: U32(0x80007FFF) gives FF 7F 00 80.
std::string U32(std::uint32_t v) {
    return U16(static_cast<std::uint16_t>(v)) + U16(static_cast<std::uint16_t>(v >> 16));
}

// Each body starts with the object count. The first object of a class is preceded by a new-class
// record, and later ones by 0x8000 | the class's index. Indexes are handed out in stream order to
// class records and objects alike, and a trailing 16-bit definition count closes the stream.
TEST_F(Writer, StreamBytes) {
    struct Case {
        const char* name;
        std::int32_t version;
        std::function<Drawing()> drawing;
        std::function<std::string()> expected;
    };
    // Two distinct records of each kind, so the second of a kind shows the class reference instead
    // of a repeated class record.
    const Line l1 = MakeLine(1), l2 = MakeLine(2);
    const Text t1 = MakeText("one"), t2 = MakeText("two", 2);
    const Arc a1 = MakeArc(1), a2 = MakeArc(2);
    // CanonicalHeader fixes everything outside the body, so only the items and definitions vary
    // between cases.
    auto drawing = [](std::int32_t v, std::vector<Item> items, std::vector<BlockDef> defs = {}) {
        Drawing d;
        d.header = CanonicalHeader(v);
        d.items = std::move(items);
        d.defs = std::move(defs);
        return d;
    };
    const Case cases[] = {
        {"empty at 600", 600, [&] { return drawing(600, {}); },
         [] { return std::string(4, '\0'); }},
        {"empty at 700", 700, [&] { return drawing(700, {}); },
         [] { return std::string(8, '\0'); }},
        {"two lines at 600", 600,
         [&] {
             return drawing(600, {l1, l2});
         },
         [&] {
             return std::string("\x02\x00\xFF\xFF\x58\x02\x08\x00", 8) + "CDataSen" +
                    LineBytes(l1, 600) + std::string("\x01\x80", 2) + LineBytes(l2, 600) +
                    std::string(2, '\0');
         }},
        {"two lines at 350", 350,
         [&] {
             // At 350 the class record carries 350 as its schema, and the attribute is encoded for
             // 350.
             return drawing(350, {l1, l2});
         },
         [&] {
             return U16(2) + NewClass("CDataSen", 350) + LineBytes(l1, 350) + U16(0x8001) +
                    LineBytes(l2, 350) + U16(0);
         }},
        {"texts then arcs", 600,
         [&] {
             // Worked indexes: the text class is 1, t1 is 2 and t2 is 3. The arc class is 4, so a2
             // is preceded by 0x8004.
             return drawing(600, {t1, t2, a1, a2});
         },
         [&] {
             return U16(4) + NewClass("CDataMoji", 600) + TextBytes(t1, 600) + U16(0x8001) +
                    TextBytes(t2, 600) + NewClass("CDataEnko", 600) + ArcBytes(a1, 600) +
                    U16(0x8004) + ArcBytes(a2, 600) + U16(0);
         }},
        {"definitions share the class slots", 600,
         [&] {
             // d1 keeps the default number while d2 gets 1; both appear in the definition records
             // below.
             BlockDef d1, d2;
             d1.name = "one";
             d1.items = {l2, a1};
             d2.number = 1;
             d2.name = "two";
             d2.items = {a2};
             return drawing(600, {l1, t1}, {d1, d2});
         },
         [&] {
             // line: class 1 object 2; text: class 3 object 4; first definition: class 5,
             // object 6; its line: object 7; its arc: class 8, object 9; second definition:
             // object 10.
             Bytes def;
             PutAttr(def, {}, 600);
             // A definition record here: its attribute, its number as 32 bits, two zero words,
             // then the name prefixed by a one-byte length (3).
             const std::string one = def.data() + U32(0) + U32(0) + U32(0) +
                                     "\x03"
                                     "one";
             const std::string two = def.data() + U32(1) + U32(0) + U32(0) +
                                     "\x03"
                                     "two";
             // After the two main objects, U16(2) is the definition count, and each definition is
             // followed by the count of its own items.
             return U16(2) + NewClass("CDataSen", 600) + LineBytes(l1, 600) +
                    NewClass("CDataMoji", 600) + TextBytes(t1, 600) + U16(2) +
                    NewClass("CDataList", 600) + one + U16(2) + U16(0x8001) + LineBytes(l2, 600) +
                    NewClass("CDataEnko", 600) + ArcBytes(a1, 600) + U16(0x8005) + two + U16(1) +
                    U16(0x8008) + ArcBytes(a2, 600);
         }},
    };
    // Each case loads into a fresh document so no records carry over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TJwwData doc;
        Load(doc, c.drawing());
        ExpectBody(doc, c.version, c.expected());
    }
}

// A main list of n lines followed by two arcs, built in memory.
void LinesThenArcs(TJwwData& doc, std::size_t lines) {
    // Pen style and colour 1 are values the writer leaves as they are; zero would be rewritten to
    // 1, as the normalisation cases show.
    TEntJwwLine line{};
    line.Base.PenStyle = 1;
    line.Base.PenColor = 1;
    doc.Lines.assign(lines, line);
    TEntJwwArc arc{};
    arc.Base.PenStyle = 1;
    arc.Base.PenColor = 1;
    doc.Arcs.assign(2, arc);
    // The order list names every line by index, then both arcs. EntityCount is set to the list's
    // length.
    for (std::size_t i = 0; i < lines; ++i)
        doc.OrderList.push_back({jkLine, static_cast<std::int32_t>(i)});
    doc.OrderList.push_back({jkArc, 0});
    doc.OrderList.push_back({jkArc, 1});
    doc.Header.EntityCount = static_cast<std::int32_t>(doc.OrderList.size());
}

// With n lines, the line class is index 1 and the lines are 2 to n + 1, so the arc class is n + 2.
// For 0x7FFC lines that gives 0x7FFE and the short tag 0xFFFE. For 0x7FFD the index is 0x7FFF,
// whose short tag would equal the 0xFFFF new-class mark, so 0x7FFF is written followed by the
// 32-bit 0x80000000 | index. For 0x7FFE the index is 0x8000 and takes the same long form.
TEST_F(Writer, LongClassTagFromIndex7FFF) {
    struct Case {
        std::size_t lines;
        std::string secondArcTag;
    };
    // The arc class takes index lines + 2.
    const Case cases[] = {
        {0x7FFC, U16(0xFFFE)},
        {0x7FFD, U16(0x7FFF) + U32(0x80007FFFu)},
        {0x7FFE, U16(0x7FFF) + U32(0x80008000u)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        TJwwData doc;
        LinesThenArcs(doc, c.lines);
        // Attributes as in-memory records produce them: first field 0, style 1, colour 1, the rest
        // 0.
        Line zero{{0, 1, 1, 0, 0, 0, 0}, 0, 0, 0, 0};
        Arc arc{{0, 1, 1, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, 0};
        // The object count lines + 2 stays below 0xFFFF here, so it is written in 16 bits.
        std::string want = U16(static_cast<std::uint16_t>(c.lines + 2)) +
                           NewClass("CDataSen", 600) + LineBytes(zero, 600);
        for (std::size_t i = 1; i < c.lines; ++i)
            want += U16(0x8001) + LineBytes(zero, 600);
        want += NewClass("CDataEnko", 600) + ArcBytes(arc, 600) + c.secondArcTag +
                ArcBytes(arc, 600) + U16(0);
        ExpectBody(doc, 600, want);
        // And the reader takes it back.
        const std::string path = Path("long.jww");
        doc.LayerGroups.resize(16);
        // Saving a whole file and reading it back checks that the reader accepts the long tag and
        // ends up with the same counts.
        ASSERT_TRUE(Succeeded(doc.SaveToFile(path, 600)));
        TJwwData back;
        ASSERT_TRUE(Succeeded(back.LoadFromFile(path)));
        EXPECT_EQ(back.ArcCount(), 2);
        EXPECT_EQ(back.LineCount(), static_cast<std::int32_t>(c.lines));
    }
}

// Counts below 65535 are written as 16 bits. At 65535 and above, 0xFFFF is followed by the count
// as 32 bits: n = 65535 gives FF FF FF FF 00 00.
TEST_F(Writer, CountEscapeFrom65535) {
    for (std::size_t n : {std::size_t{65534}, std::size_t{65535}, std::size_t{65536}}) {
        SCOPED_TRACE(n);
        TJwwData doc;
        TEntJwwPoint p{};
        p.Base.PenStyle = 1;
        doc.Points.assign(n, p);
        for (std::size_t i = 0; i < n; ++i)
            doc.OrderList.push_back({jkPoint, static_cast<std::int32_t>(i)});
        doc.Header.EntityCount = static_cast<std::int32_t>(n);
        const std::string body = WrittenBody(doc, 600);
        // Body size for n = 65534: 2 + 14 + 35 × 65534 + 2 × 65533 + 2 bytes; the escaped counts
        // add 4 more.
        const std::string count = n < 65535 ? U16(static_cast<std::uint16_t>(n))
                                            : U16(0xFFFF) + U32(static_cast<std::uint32_t>(n));
        EXPECT_EQ(body.substr(0, count.size()), count);
        // count, class, n points of 35 bytes, n - 1 references, definition count
        EXPECT_EQ(body.size(), count.size() + 6 + 8 + 35 * n + 2 * (n - 1) + 2);
    }
}

TEST_F(Writer, CountIsThatOfTheObjectsWritten) {
    // Order items that name nothing write nothing and are not counted; records no item names are
    // not written.
    TJwwData doc;
    Load(doc, [] {
        Drawing d;
        d.header = CanonicalHeader(600);
        d.items = {MakeLine(1), MakeLine(2), MakeLine(3)};
        return d;
    }());
    doc.OrderList = {{jkLine, 2}, {jkNone, 0}, {jkLine, 7}, {99, 0}, {jkLine, -1}, {jkLine, 0}};
    doc.Header.EntityCount = 6;
    Line l1 = MakeLine(1), l3 = MakeLine(3);
    ExpectBody(doc, 600,
               U16(2) + NewClass("CDataSen", 600) + LineBytes(l3, 600) + U16(0x8001) +
                   LineBytes(l1, 600) + U16(0));
}

// The first and last attribute fields are the same in every input and expected value, so the cases
// vary only style, colour, width, layer and layer group.
Attr A(std::uint8_t style, std::uint16_t color, std::uint16_t width = 0, std::uint16_t layer = 0,
       std::uint16_t layerGroup = 0) {
    return Attr{0x01020304, style, color, width, layer, layerGroup, 0xBEEF};
}

// Kind codes follow the Case comment below; any other code, 7 included, gives an insert. Kind 8 is
// handled by the test itself.
Item WithAttr(int kind, Attr a) {
    switch (kind) {
    case 1:
        return MakeLine(1, a);
    case 2:
        return Arc{a, 1, 2, 3, 4, 5, 6, 7, 1};
    case 3:
        return Point{a, 1, 2, 0, 9, 0.5, 2};
    case 4:
        return MakeText("t", 1, a);
    case 6:
        return Solid{a, {1, 2, 3, 4, 5, 6, 7, 8}, 0x00ABCDEF};
    default:
        return Insert{a, 1, 2, 1, 1, 0, 0};
    }
}

// Worked examples from the table. A line of style 44 becomes 17 at 300 but stays at 420, and
// colour 107 becomes 1 at 419 but stays at 420. At 300, colour 101 becomes 2 and 110 becomes 8.
// Width 30001 with layer 16 and group 17 resets width, layer and group to 0, while at 350 width
// 500 drops to 0 and layer 3, group 4 stay. Inserts and definitions keep style 200 and colour 500
// but lose layer 16 and group 16.
TEST_F(Writer, AttributeNormalisation) {
    struct Case {
        int kind; // 1 line, 2 arc, 3 point, 4 text, 6 solid, 7 insert, 8 definition
        std::int32_t version;
        Attr in, out;
    };
    const Case cases[] = {
        {1, 300, A(44, 1), A(17, 1)},
        {1, 420, A(44, 1), A(44, 1)},
        {1, 300, A(50, 1), A(1, 1)},
        {1, 420, A(50, 1), A(50, 1)},
        {1, 419, A(31, 1), A(1, 1)},
        {1, 419, A(32, 1), A(4, 1)},
        {1, 419, A(45, 1), A(17, 1)},
        {1, 300, A(62, 1), A(1, 1)},
        {1, 600, A(63, 1), A(1, 1)},
        {2, 300, A(33, 1), A(3, 1)},
        {2, 300, A(37, 1), A(2, 1)},
        {1, 600, A(10, 1), A(1, 1)},
        {1, 300, A(10, 1), A(1, 1)},
        {1, 600, A(0, 1), A(1, 1)},
        {1, 600, A(19, 1), A(19, 1)},
        {1, 600, A(20, 1), A(1, 1)},
        {1, 419, A(1, 107), A(1, 1)},
        {1, 420, A(1, 107), A(1, 107)},
        {1, 300, A(1, 101), A(1, 2)},
        {1, 300, A(1, 116), A(1, 2)},
        {1, 300, A(1, 110), A(1, 8)},
        {1, 300, A(1, 117), A(1, 1)},
        {1, 300, A(1, 356), A(1, 1)},
        {1, 420, A(1, 356), A(1, 356)},
        {1, 420, A(1, 357), A(1, 1)},
        {1, 600, A(1, 10), A(1, 1)},
        {1, 600, A(1, 0), A(1, 1)},
        {3, 600, A(7, 1), A(1, 1)},
        {3, 600, A(100, 1), A(100, 1)},
        {3, 600, A(100, 500), A(100, 1)},
        {3, 300, A(44, 105), A(1, 4)},
        {4, 600, A(12, 1), A(1, 1)},
        {4, 600, A(9, 9), A(9, 9)},
        {4, 600, A(1, 200), A(1, 200)},
        {4, 300, A(1, 200), A(1, 1)},
        {6, 600, A(1, 10), A(1, 10)},
        {6, 300, A(1, 10), A(1, 10)},
        {6, 600, A(1, 11), A(1, 1)},
        {6, 300, A(1, 101), A(1, 2)},
        {6, 600, A(200, 9), A(200, 9)},
        {7, 600, A(200, 500), A(200, 500)},
        {7, 300, A(44, 107), A(44, 107)},
        {7, 600, A(200, 500, 0, 16, 16), A(200, 500, 0, 0, 0)},
        {8, 600, A(200, 500, 0, 16, 16), A(200, 500, 0, 0, 0)},
        {8, 300, A(33, 101, 0, 15, 15), A(33, 101, 0, 15, 15)},
        {1, 600, A(1, 1, 30000, 15, 15), A(1, 1, 30000, 15, 15)},
        {1, 600, A(1, 1, 30001, 16, 17), A(1, 1, 0, 0, 0)},
        {2, 600, A(1, 1, 65535, 0xFFFF, 0xFFFF), A(1, 1, 0, 0, 0)},
        {1, 350, A(1, 1, 500, 3, 4), A(1, 1, 0, 3, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " at " + std::to_string(c.version) +
                     " style " + std::to_string(c.in.style) + " colour " +
                     std::to_string(c.in.color) + " width " + std::to_string(c.in.width));
        Drawing in, out;
        in.header = out.header = CanonicalHeader(c.version);
        // A definition's own attribute is checked through the definition list, not through an
        // item.
        if (c.kind == 8) {
            BlockDef def;
            def.name = "d";
            def.attr = c.in;
            in.defs = {def};
            def.attr = c.out;
            out.defs = {def};
        } else {
            in.items = {WithAttr(c.kind, c.in)};
            out.items = {WithAttr(c.kind, c.out)};
        }
        TJwwData doc;
        Load(doc, in);
        // The expected body is the fixture's encoding of the same drawing with the expected
        // attributes, so every other field must come through unchanged too.
        ExpectBody(doc, c.version, BodyBytes(out));
    }
}

// At 420 the base colour 0 becomes 1, the line's style 10 becomes 1 and the label's style 12
// becomes 1, as for plain lines and texts. At 300 the line's style 44 becomes 17 and the label's
// colour 107 becomes 1. The sxf line keeps style 50 and the sxf points keep style 7 at both
// versions, although a plain line of style 50 at 300 becomes 1.
TEST_F(Writer, DimensionMembersAreNormalisedByTheirOwnKind) {
    auto make = [](Attr base, Attr line, Attr label, Attr sxfLine, Attr sxfPoint) {
        Dimension d;
        d.attr = base;
        d.line = MakeLine(1, line);
        d.label = MakeText("12.5", 2, label);
        d.sxfMode = 2;
        d.sxfLine1 = MakeLine(3, sxfLine);
        d.sxfLine2 = MakeLine(4, sxfLine);
        d.sxfPoints = {Point{sxfPoint, 1, 1, 0, 5, 1, 1}, Point{A(100, 1), 2, 2, 0, 6, 2, 2},
                       Point{sxfPoint, 3, 3, 0, 0, 0, 0}, Point{A(1, 1), 4, 4, 1, 0, 0, 0}};
        return d;
    };
    struct Case {
        std::int32_t version;
        Dimension in, out;
    };
    const Case cases[] = {
        {420, make(A(77, 0), A(10, 1), A(12, 1), A(50, 1), A(7, 1)),
         make(A(77, 1), A(1, 1), A(1, 1), A(50, 1), A(1, 1))},
        {300, make(A(77, 105), A(44, 1), A(12, 107), A(50, 1), A(7, 1)),
         make(A(77, 4), A(17, 1), A(1, 1), A(50, 1), A(7, 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        Drawing in, out;
        in.header = out.header = CanonicalHeader(c.version);
        in.items = {c.in};
        out.items = {c.out};
        TJwwData doc;
        Load(doc, in);
        ExpectBody(doc, c.version, BodyBytes(out));
    }
}

TEST_F(Writer, PresenceOfExtraFieldsFollowsTheValueInMemory) {
    // A point whose symbol fields are set but whose style is not 100 writes none of them; a solid
    // whose colour is set but whose pen colour is not 10 writes none.
    Drawing in;
    in.header = CanonicalHeader(600);
    in.items = {Point{A(1, 1), 1, 2, 0, 0, 0, 0}, Solid{A(1, 9), {}, 0}};
    TJwwData doc;
    Load(doc, in);
    doc.Points[0].Code = 77;
    doc.Points[0].Rotation = 1;
    doc.Solids[0].Color = 0x123456;
    // The expected bytes come from the unchanged input, so the Code, Rotation and Color set after
    // loading must not appear.
    Drawing out = in;
    ExpectBody(doc, 600, BodyBytes(out));
}

// A "^m" pair inside text is dropped. Control bytes are dropped. A non-empty string that cleans
// down to nothing becomes one space, while an empty string stays empty. Lengths past 255, up to
// 65535, come through whole.
TEST_F(Writer, StringsAreCleaned) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a^mb", "ab"},
        {"\x01\x02", " "},
        {"^m", " "},
        {"", ""},
        {"\x82^m\x82\x0A", "\x82^m\x82\x0A"}, // pairs stay whole
        {std::string(300, 'y'), std::string(300, 'y')},
        {std::string(65535, 'z'), std::string(65535, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.in, 16));
        Drawing in;
        in.header = CanonicalHeader(600);
        Dimension dim;
        dim.label = MakeText("label");
        in.items = {MakeText("x"), dim};
        BlockDef def;
        def.name = "n";
        in.defs = {def};
        TJwwData doc;
        Load(doc, in);
        // The same input goes into the text, its font, the dimension's label and the definition's
        // name, and all four are expected to be cleaned alike.
        doc.Texts[0].Text = c.in;
        doc.Texts[0].FontName = c.in;
        doc.Dimensions[0].Label.Text = c.in;
        doc.BlockDefs[0].Name = c.in;
        Drawing out = in;
        std::get<Text>(out.items[0]).text = c.out;
        std::get<Text>(out.items[0]).font = c.out;
        std::get<Dimension>(out.items[1]).label.text = c.out;
        out.defs[0].name = c.out;
        ExpectBody(doc, 600, BodyBytes(out));
    }
}

// Saving at 300, 600 and 700 in turn must leave every record and the header as loaded, even where
// the written bytes were normalised, cleaned or renumbered.
TEST_F(Writer, RecordsInMemoryAreUnchangedBySaving) {
    Drawing d = EveryKindDrawing(700);
    TJwwData doc;
    Load(doc, d);
    // Values the writer normalises or cleans on the way out.
    doc.Lines[0].Base.PenStyle = 10;
    doc.Lines[0].Base.Layer = 20;
    doc.Lines[0].Base.PenWidth = 40000;
    doc.Points[0].Base.PenStyle = 7;
    doc.Points[0].Code = 5;
    doc.Texts[0].Base.PenStyle = 12;
    doc.Texts[1].Text = "a^mb\x01";
    doc.Dimensions[0].Line.Base.PenColor = 0;
    doc.BlockDefs[0].Name = "^m";
    // A definition's insert with a number no definition has; any renumbering on save happens only
    // in the written file.
    doc.BlockDefs[0].BlockInserts[0].BlockNumber = 999;
    const TJwwData copy = doc;
    for (std::int32_t v : {300, 600, 700}) {
        ASSERT_TRUE(Succeeded(doc.SaveToFile(Path("out.jww"), v)));
        ExpectSameBody(doc, copy);
        ExpectHeaderEq(doc, AsLoaded(d.header));
    }
}

TEST_F(Writer, EveryVersionIsWrittenBackByteForByte) {
    // The list includes versions such as 350, 419 and 699 next to those the test drawings use.
    // Each is saved at the version read from the file.
    for (std::int32_t v : {220, 223, 225, 230, 300, 350, 351, 419, 420, 600, 699, 700}) {
        SCOPED_TRACE("version " + std::to_string(v));
        const std::string bytes = DrawingBytes(EveryKindDrawing(v));
        const std::string path = Put("all.jww", bytes);
        TJwwData doc;
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
        ASSERT_TRUE(Succeeded(doc.SaveToFile(path, doc.Header.Version)));
        const std::string after = ReadAll(path);
        // Sizes are compared first. The whole contents are then compared through EXPECT_TRUE, so a
        // failure prints no byte dump.
        ASSERT_EQ(after.size(), bytes.size());
        EXPECT_TRUE(after == bytes);
    }
}

// Definitions reached from the main list are numbered first in the order they are reached: D1
// becomes 0 through insert 60, then D3 becomes 1 through D1. The unreached D0 and D2 follow in
// list order as 2 and 3. The namesake, which repeats number 60, takes D1's new 0. Insert 999
// becomes 4, one above the highest.
TEST_F(Writer, UnreachedDefinitionsAreKeptAndInsertsNameTheSameDefinitions) {
    Drawing d;
    d.header = CanonicalHeader(600);
    d.items = {Insert{{}, 0, 0, 1, 1, 0, 60}, Insert{{}, 0, 0, 1, 1, 0, 999}};
    auto def = [](std::int32_t number, std::string name, std::vector<Item> items) {
        BlockDef b;
        b.number = number;
        b.name = std::move(name);
        b.items = std::move(items);
        return b;
    };
    d.defs = {
        def(50, "D0 unreached", {Insert{{}, 0, 0, 1, 1, 0, 70}, Insert{{}, 0, 0, 1, 1, 0, 80}}),
        def(60, "D1 used", {Insert{{}, 0, 0, 1, 1, 0, 80}}),
        def(70, "D2 reached from D0 only", {Insert{{}, 0, 0, 1, 1, 0, 50}}),
        def(80, "D3 used", {MakeLine(1)}), def(60, "D1 namesake", {})};
    TJwwData doc;
    Load(doc, d);
    const std::string path = Path("out.jww");
    ASSERT_TRUE(Succeeded(doc.SaveToFile(path, 600)));
    TJwwData back;
    ASSERT_TRUE(Succeeded(back.LoadFromFile(path)));
    ASSERT_EQ(back.Header.BlockDefCount, 5);
    const std::int32_t numbers[] = {2, 0, 3, 1, 0};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(back.BlockDefs[i].Name, d.defs[i].name);
        // Unary plus promotes a narrow integer field so it compares and prints as a number.
        EXPECT_EQ(+back.BlockDefs[i].Number, numbers[i]) << i;
    }
    // Every insert names the definition (by name) it named before; an unknown number becomes one
    // above every definition's, so it still names none.
    auto nameOf = [](const TJwwData& x, std::int32_t number) {
        for (const auto& b : x.BlockDefs)
            if (b.Number == number) return b.Name;
        return std::string("(none)");
    };
    EXPECT_EQ(+back.BlockInserts[1].BlockNumber, 4);
    EXPECT_EQ(nameOf(back, back.BlockInserts[1].BlockNumber), "(none)");
    EXPECT_EQ(nameOf(back, back.BlockInserts[0].BlockNumber), "D1 used");
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j < doc.BlockDefs[i].BlockInserts.size(); ++j)
            EXPECT_EQ(nameOf(back, back.BlockDefs[i].BlockInserts[j].BlockNumber),
                      nameOf(doc, doc.BlockDefs[i].BlockInserts[j].BlockNumber))
                << i << " " << j;
    // Only D1 and D3 are reached from the main list.
    EXPECT_EQ(back.UsedBlockDefCount, 2);
}

// The drawing carries values the writer normalises, cleans or renumbers. The first save must
// differ from the input, and loading and saving that result again must reproduce it exactly.
TEST_F(Writer, SecondSaveOfANormalisedDrawingIsIdentical) {
    Drawing d = EveryKindDrawing(700);
    std::get<Line>(d.items[0]).attr = A(44, 300, 40000, 20, 30);
    std::get<Text>(d.items[1]).attr.style = 0;
    std::get<Text>(d.items[11]).text = "x^my";
    d.defs[0].name = "^mname";
    d.defs[0].time = 0x80000000u;
    d.defs[1].number = 500;
    std::get<Insert>(d.defs[0].items[1]).number = 500;
    d.defs.push_back(d.defs[1]);
    d.defs.back().number = 77;
    d.header.g11 = 3;
    d.header.a[5] = 4;
    d.header.colorsEx[20].printColor = 1;
    d.header.lineTypesEx[25].kind = 1;
    d.images.push_back(Image{"unused.png", "zzz", {}});
    for (std::int32_t v : {300, 600, 700}) {
        SCOPED_TRACE(v);
        // The header version decides the version DrawingBytes writes the input at.
        d.header.version = v;
        const std::string path = Put("n.jww", DrawingBytes(d));
        TJwwData doc;
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
        ASSERT_TRUE(Succeeded(doc.SaveToFile(path, v)));
        const std::string first = ReadAll(path);
        EXPECT_FALSE(first == DrawingBytes(d)) << "the sample is not normalised";
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
        ASSERT_TRUE(Succeeded(doc.SaveToFile(path, v)));
        EXPECT_TRUE(ReadAll(path) == first);
    }
}

} // namespace
} // namespace jwwtest
