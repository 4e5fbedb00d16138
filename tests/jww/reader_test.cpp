// The body reader: records of every kind in every layout, class tags and archive numbering, block
// definitions, damaged and cut files.
#include "file_result.h"
#include "fixture.h"

#include "jww/images.h"

#include <functional>

namespace jwwtest {
namespace {

using namespace qs::jww;

// Adds nothing to JwwTest. Each test writes its bytes with Put into the fixture's folder and loads
// them from there, so files of one test never meet another's.
class Reader : public JwwTest {};

TEST_F(Reader, EveryKindLoadsWithItsRecordsInEachVersion) {
    // The versions sit on both sides of the boundaries where the record layout changes, such as
    // 350 and 351, where the attribute block gains pen widths, and end at 700.
    for (std::int32_t v : {220, 223, 225, 230, 300, 350, 351, 419, 420, 600, 699, 700}) {
        SCOPED_TRACE("version " + std::to_string(v));
        const Drawing d = EveryKindDrawing(v);
        TJwwData doc;
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(Put("all.jww", DrawingBytes(d)))));
        ExpectHeaderEq(doc, AsLoaded(d.header));
        ExpectDrawingMatches(doc, d);
    }
}

TEST_F(Reader, OldAttributeBlockGivesTheSameRecordsButPenWidth) {
    TJwwData old, current;
    ASSERT_TRUE(old.LoadFromFile(Put("350.jww", DrawingBytes(EveryKindDrawing(350)))));
    ASSERT_TRUE(current.LoadFromFile(Put("351.jww", DrawingBytes(EveryKindDrawing(351)))));
    // The 351 drawing has pen widths; without them the two documents are the same.
    ASSERT_FALSE(current.Lines.empty());
    // Unary plus promotes the field to an arithmetic value, so gtest prints a number even if the
    // field is a one-byte type. A nonzero width here shows the 351 drawing really carries widths,
    // so the comparison below is not trivially true.
    EXPECT_NE(+current.Lines[0].Base.PenWidth, 0);
    // Zeroes PenWidth in every record list of an entity list. A dimension carries nine bases of
    // its own (its own, its line, its label and six SXF parts), and each must be cleared or the
    // comparison would fail on them.
    auto clearWidths = [](TEntityList& list) {
        for (auto& r : list.Lines)
            r.Base.PenWidth = 0;
        for (auto& r : list.Arcs)
            r.Base.PenWidth = 0;
        for (auto& r : list.Points)
            r.Base.PenWidth = 0;
        for (auto& r : list.Texts)
            r.Base.PenWidth = 0;
        for (auto& r : list.Solids)
            r.Base.PenWidth = 0;
        for (auto& r : list.BlockInserts)
            r.Base.PenWidth = 0;
        for (auto& r : list.Dimensions)
            for (auto* b :
                 {&r.Base, &r.Line.Base, &r.Label.Base, &r.SxfLine1.Base, &r.SxfLine2.Base,
                  &r.SxfPoint1.Base, &r.SxfPoint2.Base, &r.SxfPoint3.Base, &r.SxfPoint4.Base})
                b->PenWidth = 0;
    };
    clearWidths(current);
    // Block definitions carry a Base of their own and hold entity lists too, so both the
    // definition's width and its members' widths are cleared.
    for (auto& def : current.BlockDefs) {
        def.Base.PenWidth = 0;
        clearWidths(def);
    }
    ExpectSameBody(old, current);
}

// Each case changes only how the fixture encodes the stream, not what it holds, so the loaded
// document must still match the fixture drawing.
TEST_F(Reader, StreamVariationsReadTheSame) {
    struct Case {
        const char* name;
        std::function<void(Drawing&)> change;
    };
    const Case cases[] = {
        {"long class references", [](Drawing& d) { d.longRefs = true; }},
        {"escaped counts", [](Drawing& d) { d.escapeCounts = true; }},
        {"any schema number", [](Drawing& d) { d.schema = 0xABCD; }},
        {"time with its extension",
         [](Drawing& d) {
             // A time with its top bit set, such as 0x80001234, brings the 8-byte extension with
             // it. 0xFFFFFFFF also has the top bit set, so the reader must take its extension as
             // well.
             d.defs[0].time = 0x80001234u;
             d.defs[0].timeExtra = 0x1122334455667788u;
             d.defs[1].time = 0xFFFFFFFFu;
         }},
        {"unknown classes between objects",
         [](Drawing& d) {
             d.items.insert(d.items.begin() + 2, UnknownClass{"CDataFoo"});
             // The 2048-byte name sits exactly at the limit. DamagedCountsAndNamesFailTheLoad
             // rejects a name one byte longer.
             d.items.insert(d.items.begin(), UnknownClass{std::string(2048, 'Z')});
             d.defs[1].items.insert(d.defs[1].items.begin(), UnknownClass{"CDataList"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drawing d = EveryKindDrawing(600);
        c.change(d);
        TJwwData doc;
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(Put("v.jww", DrawingBytes(d)))));
        ExpectDrawingMatches(doc, d);
    }
}

TEST_F(Reader, UnknownClassTakesAnArchiveIndex) {
    // line (class 1, object 2), unknown class (3), arc (class 4, object 5), then a reference to
    // index 4 must be an arc and one to 1 a line.
    Drawing d;
    d.header = CanonicalHeader(600);
    // Each class tag 0xFFFF takes the next archive index, and its object takes the one after. The
    // unknown CDataXY takes only index 3, since it has no object.
    Bytes body;
    // The count of 4 covers only the two lines and two arcs. The unknown class's tag is not
    // counted, yet it adds one to UnreadObjectCount.
    body.u16(4);
    body.u16(0xFFFF), body.u16(600), body.u16(8), body.raw("CDataSen");
    PutAttr(body, {}, 600);
    for (int i = 0; i < 4; ++i)
        body.f64(i);
    body.u16(0xFFFF), body.u16(600), body.u16(7), body.raw("CDataXY");
    body.u16(0xFFFF), body.u16(600), body.u16(9), body.raw("CDataEnko");
    PutAttr(body, {}, 600);
    for (int i = 0; i < 7; ++i)
        body.f64(0);
    body.u32(0);
    // 0x8004 is a reference (high bit) to index 4, which holds CDataEnko. It must be read as a
    // second arc. Its trailing u32 of 1 comes out as FullCircle below.
    body.u16(0x8004);
    PutAttr(body, {}, 600);
    for (int i = 0; i < 7; ++i)
        body.f64(i + 1);
    body.u32(1);
    // 0x8001 refers back to CDataSen at index 1. Its four coordinates are all 9, which EndY shows
    // below.
    body.u16(0x8001);
    PutAttr(body, {}, 600);
    for (int i = 0; i < 4; ++i)
        body.f64(9);
    body.u16(0);
    TJwwData doc;
    const std::string path = Put("u.jww", HeaderBytes(d.header) + body.data());
    ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
    EXPECT_EQ(doc.UnreadObjectCount, 1);
    // The object of the unknown class cannot be written back: a save would lose it.
    const std::string before = ReadAll(path);
    // The save is refused before the file is touched. The bytes stay the same, and the single file
    // in the folder shows that no temporary file was left behind.
    EXPECT_FALSE(doc.SaveToFile(path, doc.Header.Version));
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(ListFolder(dir_).size(), 1u);
    EXPECT_EQ(doc.LineCount(), 2);
    EXPECT_EQ(doc.ArcCount(), 2);
    ASSERT_EQ(doc.Arcs.size(), 2u);
    EXPECT_EQ(+doc.Arcs[1].FullCircle, 1u);
    EXPECT_EQ(+doc.Lines[1].EndY, 9.0);
}

TEST_F(Reader, TagsNamingNoClassSkipTwoBytes) {
    // A reference to an index that no entity class holds (an object's index, a negative one)
    // reads nothing; the following two bytes are the next tag.
    Drawing d;
    d.header = CanonicalHeader(600);
    Bytes body;
    // The count of 2 covers the two lines only. Each of the four tags between them adds one to
    // UnreadObjectCount, which gives the 4 checked below.
    body.u16(2);
    body.u16(0xFFFF), body.u16(600), body.u16(8), body.raw("CDataSen");
    PutAttr(body, {}, 600);
    for (int i = 0; i < 4; ++i)
        body.f64(1);
    body.u16(0x8002);                        // object 2: no class
    body.u16(0x1234);                        // negative index
    body.u16(0x8000);                        // index 0
    // The 0x7FFF escape is followed by a 32-bit reference. Here that reference is to index 0x63,
    // which no class holds, so six bytes are passed over rather than two.
    body.u16(0x7FFF), body.u32(0x80000063u); // long form of an unused index
    body.u16(0x8001);
    PutAttr(body, {}, 600);
    for (int i = 0; i < 4; ++i)
        body.f64(2);
    body.u16(0);
    TJwwData doc;
    ASSERT_TRUE(Succeeded(doc.LoadFromFile(Put("t.jww", HeaderBytes(d.header) + body.data()))));
    EXPECT_EQ(doc.UnreadObjectCount, 4);
    ASSERT_EQ(doc.LineCount(), 2);
    // The second line's StartX of 2 shows that reading resumed exactly at its tag after the
    // skipped references.
    EXPECT_EQ(+doc.Lines[1].StartX, 2.0);
}

TEST_F(Reader, DamagedCountsAndNamesFailTheLoad) {
    const std::string header = HeaderBytes(CanonicalHeader(600));
    struct Case {
        const char* name;
        std::function<void(Bytes&)> body;
    };
    // Counts use 0xFFFF followed by a 32-bit value for their long form. A value with its top bit
    // set is negative, and a huge count backed by only a few bytes must fail too.
    const Case cases[] = {
        {"negative main count", [](Bytes& b) { b.u16(0xFFFF), b.u32(0x80000000u), b.u16(0); }},
        {"negative definition count",
         [](Bytes& b) { b.u16(0), b.u16(0xFFFF), b.u32(0xFFFFFFFFu); }},
        {"negative member count",
         [](Bytes& b) {
             b.u16(0), b.u16(1);
             b.u16(0xFFFF), b.u16(600), b.u16(9), b.raw("CDataList");
             PutAttr(b, {}, 600);
             b.i32(0), b.u32(0), b.u32(0);
             b.str("def");
             b.u16(0xFFFF), b.u32(0xFFFFFFF0u);
         }},
        {"class name over 2048 bytes",
         [](Bytes& b) {
             b.u16(1), b.u16(0xFFFF), b.u16(600), b.u16(2049);
             b.raw(std::string(2049, 'C'));
             b.zeros(100);
         }},
        {"huge count with little data",
         [](Bytes& b) { b.u16(0xFFFF), b.u32(0x7FFFFFFF), b.u16(0x8001); }},
        {"huge definition count", [](Bytes& b) { b.u16(0), b.u16(0xFFFF), b.u32(0x7FFFFFFF); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body;
        c.body(body);
        TJwwData doc;
        // Only failure is required here, not a particular FileFailure.
        EXPECT_FALSE(doc.LoadFromFile(Put("bad.jww", header + body.data())));
    }
}

TEST_F(Reader, EmptyDrawing) {
    for (std::int32_t v : {600, 700}) {
        Drawing d;
        d.header = CanonicalHeader(v);
        TJwwData doc;
        ASSERT_TRUE(doc.LoadFromFile(Put("e.jww", DrawingBytes(d))));
        EXPECT_EQ(doc.Header.EntityCount, 0);
        EXPECT_EQ(doc.Header.BlockDefCount, 0);
        EXPECT_TRUE(doc.OrderList.empty());
        EXPECT_TRUE(doc.BlockDefs.empty());
        // An empty body must also leave no bound images.
        EXPECT_EQ(doc.BindImageCount(), 0);
    }
}

TEST_F(Reader, LargeListsGrowAndEndAtTheirCounts) {
    Drawing d;
    d.header = CanonicalHeader(600);
    // The loaded lists must end exactly at 1001 lines and 501 definition texts, with nothing
    // dropped or added where the storage grows.
    for (int i = 0; i < 1001; ++i)
        d.items.push_back(MakeLine(i));
    BlockDef def;
    def.name = "many";
    for (int i = 0; i < 501; ++i)
        def.items.push_back(MakeText("t" + std::to_string(i), i));
    d.defs = {def};
    TJwwData doc;
    ASSERT_TRUE(doc.LoadFromFile(Put("big.jww", DrawingBytes(d))));
    ExpectDrawingMatches(doc, d);
}

// Texts are held inline up to 15 bytes and in a block of their own beyond; records sit in
// segments of 16, 32, 64... Lengths and counts on both sides of each limit load as stored, a copy
// of the document holds the same, and both write the stored bytes back.
TEST_F(Reader, TextsAroundTheInlineLimitAndListsAcrossSegmentsRoundTrip) {
    struct Case {
        std::string stored, loaded;
    };
    // This two-byte pair is a lead byte with its trail byte, which is kept. The lone lead byte at
    // the end of the next string is dropped: 2 + 14 + 1 = 17 bytes stored, 16 held.
    const std::string lead = "\x82\xa0";
    const Case texts[] = {
        {"", ""},
        {"a", "a"},
        {std::string(15, 'b'), std::string(15, 'b')},
        {std::string(16, 'c'), std::string(16, 'c')},
        {std::string(254, 'd'), std::string(254, 'd')},
        {std::string(255, 'e'), std::string(255, 'e')},
        {std::string(4000, 'f'), std::string(4000, 'f')},
        // Control bytes and a lone lead byte filtered away: 18 stored, 14 held.
        {"\x01g\x02" + std::string(13, 'h') + "\x1f\x82", "g" + std::string(13, 'h')},
        {lead + std::string(14, 'i') + "\x82", lead + std::string(14, 'i')},
    };
    // 15, 16 and 17 sit around the first segment of 16. 48 and 49 sit around 16 + 32 = 48. 113 is
    // 16 + 32 + 64 + 1, one record into the fourth segment.
    for (int count : {15, 16, 17, 48, 49, 113, 1000}) {
        SCOPED_TRACE(std::to_string(count) + " objects of each kind");
        Drawing d;
        d.header = CanonicalHeader(700);
        BlockDef def;
        def.name = "defined";
        for (int i = 0; i < count; ++i) {
            const Case& c = texts[static_cast<std::size_t>(i) % std::size(texts)];
            d.items.push_back(MakeText(c.stored, i));
            d.items.push_back(MakeLine(i));
            def.items.push_back(MakeText(c.stored, i));
            Dimension dim;
            dim.label = MakeText(c.stored, i);
            // The font takes the case three places on, so a label's text and its font differ in
            // length and filtering.
            dim.label.font = texts[static_cast<std::size_t>(i + 3) % std::size(texts)].stored;
            d.items.push_back(dim);
        }
        d.defs = {def};
        TJwwData doc;
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(Put("texts.jww", DrawingBytes(d)))));
        ASSERT_EQ(doc.TextCount(), count);
        ASSERT_EQ(doc.DimensionCount(), count);
        ASSERT_EQ(doc.LineCount(), count);
        for (int i = 0; i < count; ++i) {
            const auto k = static_cast<std::size_t>(i);
            EXPECT_EQ(doc.Texts[k].Text, texts[k % std::size(texts)].loaded) << i;
            EXPECT_EQ(doc.Dimensions[k].Label.FontName, texts[(k + 3) % std::size(texts)].loaded)
                << i;
            EXPECT_EQ(doc.BlockDefs[0].Texts[k].Text, texts[k % std::size(texts)].loaded) << i;
        }
        // The copy must hold the same records and write the same bytes, and rereading those bytes
        // after the header must give the same body again.
        const TJwwData copy = doc;
        ExpectSameBody(doc, copy);
        const std::string body = WrittenBody(doc, 700);
        EXPECT_EQ(WrittenBody(copy, 700), body);
        TJwwData again;
        ASSERT_TRUE(again.LoadFromFile(Put("again.jww", HeaderBytes(d.header) + body)));
        ExpectSameBody(doc, again);
    }
}

// Strings of 65,534 bytes and more are stored with a 32-bit length: a text and a layer name of
// the header (which the memo walk passes over) around that length are read, and written back
// byte for byte as the fixture encodes them; a 32-bit length beyond the file fails as damaged.
TEST_F(Reader, LongStringsRoundTripAndTheirLengthsAreBounded) {
    for (std::size_t n : {65533u, 65534u, 65535u, 70000u}) {
        SCOPED_TRACE(n);
        std::string text(n, 'a');
        for (std::size_t i = 0; i < n; ++i)
            text[i] = static_cast<char>('a' + i % 26);
        Drawing d;
        d.header = CanonicalHeader(700);
        d.header.memo = "memo";
        // The layer name reaches the header's 32-bit form too, so the memo walk must step over a
        // long name correctly to reach the end of the walk.
        d.header.layers[3].name = std::string(n, 'L');
        d.items.push_back(MakeText(text));
        d.items.push_back(MakeLine(1));
        const std::string bytes = DrawingBytes(d);
        const std::string path = Put("long.jww", bytes);
        TJwwData doc;
        ASSERT_TRUE(Succeeded(doc.ReadMemo(path)));
        EXPECT_EQ(doc.Header.Memo, "memo");
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
        ASSERT_EQ(doc.TextCount(), 1);
        EXPECT_TRUE(doc.Texts[0].Text == text);
        EXPECT_EQ(doc.Layers[3].Name.size(), n);
        EXPECT_EQ(doc.LineCount(), 1);
        ASSERT_TRUE(Succeeded(doc.SaveToFile(path, 700)));
        EXPECT_TRUE(ReadAll(path) == bytes);

        // Only lengths of 65534 and up have the 32-bit form that is damaged below.
        if (n < 65534) continue;
        // The text's length made larger than what follows it in the file.
        const std::string prefix = std::string("\xFF\xFF\xFF", 3);
        // The 32-bit form is three 0xFF bytes and a four-byte length, 7 bytes in all, directly
        // before the text.
        const std::size_t at = bytes.rfind(text) - 7;
        ASSERT_EQ(bytes.substr(at, 3), prefix);
        // The first length runs past the end of the file. 0xFFFFFFF0 is far beyond it. Both must
        // fail as Damaged.
        for (std::uint32_t stored : {static_cast<std::uint32_t>(bytes.size()), 0xFFFFFFF0u}) {
            std::string damaged = bytes;
            for (int i = 0; i < 4; ++i)
                damaged[at + 3 + static_cast<std::size_t>(i)] =
                    static_cast<char>((stored >> (8 * i)) & 0xFF);
            EXPECT_TRUE(
                FailedWith(doc.LoadFromFile(Put("damaged.jww", damaged)), FileFailure::Damaged));
        }
        // The layer name's length too: the memo walk fails where the full load does.
        std::string damaged = bytes;
        // The first 32-bit prefix in the file is the layer name's, and the assert checks that it
        // lies before the text's.
        const std::size_t name = bytes.find(prefix);
        ASSERT_LT(name, at);
        // Byte 6 of the form is the length's high byte. Setting it to 0x7F makes the length at
        // least 0x7F000000, far past the file's end.
        damaged[name + 6] = '\x7F';
        EXPECT_TRUE(FailedWith(doc.ReadMemo(Put("damaged.jww", damaged)), FileFailure::Damaged));
        EXPECT_TRUE(FailedWith(doc.LoadFromFile(Path("damaged.jww")), FileFailure::Damaged));
    }
}

TEST_F(Reader, CutInsideTheTenthLineKeepsNineLines) {
    Drawing d;
    d.header = CanonicalHeader(600);
    for (int i = 0; i < 20; ++i)
        d.items.push_back(MakeLine(i));
    const std::string bytes = DrawingBytes(d);
    const std::size_t body = HeaderBytes(d.header).size();
    // count 2, first line 14 + 47, later lines 2 + 47 each; cut 10 bytes into the tenth line.
    const std::size_t cut = body + 2 + 14 + 47 + 8 * 49 + 2 + 10;
    TJwwData doc;
    EXPECT_FALSE(doc.LoadFromFile(Put("cut.jww", bytes.substr(0, cut))));
    // The records read before the cut are kept. The ninth line, made from 8, has StartX 8.
    EXPECT_EQ(doc.LineCount(), 9);
    EXPECT_EQ(+doc.Lines.back().StartX, 8.0);
    // The order list may hold empty slots. Only entries whose Kind is not jkNone must match the
    // nine lines.
    std::size_t filled = 0;
    for (const auto& item : doc.OrderList)
        filled += item.Kind != jkNone;
    EXPECT_EQ(filled, 9u);
    EXPECT_EQ(doc.Header.Memo, d.header.memo);
}

TEST_F(Reader, CutInsideTheBodyKeepsTheTreeOfWhatWasRead) {
    Drawing d;
    d.header = CanonicalHeader(600);
    d.items = {Insert{{}, 1, 2, 1, 1, 0, 5}, MakeLine(1)};
    BlockDef def;
    def.number = 5;
    def.name = "five";
    def.items = {MakeLine(2), MakeLine(3)};
    d.defs = {def};
    const std::string bytes = DrawingBytes(d);
    TJwwData doc;
    // Dropping the last 5 bytes cuts inside the block definition. The insert, the line and the
    // partly read definition, with its tree entry and its used mark, stay.
    EXPECT_FALSE(doc.LoadFromFile(Put("cut.jww", bytes.substr(0, bytes.size() - 5))));
    EXPECT_EQ(doc.BlockInsertCount(), 1);
    EXPECT_EQ(doc.LineCount(), 1);
    ASSERT_EQ(doc.BlockDefs.size(), 1u);
    EXPECT_EQ(doc.BlockTreeCount(), 1);
    EXPECT_TRUE(doc.BlockDefs[0].Used);
}

TEST_F(Reader, DrawingCutAtEveryOffsetFailsCleanly) {
    Drawing d = EveryKindDrawing(700);
    // Short names keep the header small; the body is what matters here.
    for (auto& layer : d.header.layers)
        layer.name.clear();
    for (auto& c : d.header.colorsEx)
        c.name = "c";
    for (auto& t : d.header.lineTypesEx)
        t.name = "t";
    // The top bit set on the time adds the 8-byte extension, so the cut offsets also fall inside
    // it.
    d.defs[1].time = 0x80000001u; // with its 8-byte extension
    d.images[0].data.resize(3000);
    const std::string bytes = DrawingBytes(d);
    {
        TJwwData whole;
        // The whole drawing must load, so that each failure below comes from the cut alone.
        ASSERT_TRUE(Succeeded(whole.LoadFromFile(Put("whole.jww", bytes))));
    }
    const std::string path = Path("cut.jww");
    // One document is reused for every offset, so that each load also starts over from the failed
    // state left by the one before.
    TJwwData doc;
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        WriteAll(path, std::string_view(bytes).substr(0, cut));
        if (doc.LoadFromFile(path)) ADD_FAILURE() << "a drawing cut at " << cut << " loads";
    }
}

TEST_F(Reader, SecondLoadReplacesTheFirst) {
    const std::string full = Put("full.jww", DrawingBytes(EveryKindDrawing(600)));
    Drawing small;
    small.header = CanonicalHeader(300);
    small.items = {MakeLine(5)};
    TJwwData doc;
    ASSERT_TRUE(doc.LoadFromFile(full));
    ASSERT_TRUE(doc.LoadFromFile(Put("small.jww", DrawingBytes(small))));
    ExpectDrawingMatches(doc, small);
    EXPECT_EQ(doc.BlockTreeCount(), 0);
    ExpectHeaderEq(doc, AsLoaded(small.header));

    ASSERT_TRUE(doc.LoadFromFile(full));
    // A failed load of a missing file still clears the previous drawing: the version goes back to
    // 0 and every list is empty.
    EXPECT_FALSE(doc.LoadFromFile(Path("missing.jww")));
    EXPECT_EQ(doc.Header.Version, 0);
    EXPECT_TRUE(doc.Layers.empty());
    EXPECT_EQ(doc.LineCount(), 0);
    EXPECT_TRUE(doc.BlockDefs.empty());
    EXPECT_EQ(doc.BlockTreeCount(), 0);
    EXPECT_EQ(doc.UsedBlockDefCount, 0);
}

} // namespace
} // namespace jwwtest
