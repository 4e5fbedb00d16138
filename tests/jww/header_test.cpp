// The header: every field read for each layout, the rewriting rules of the writer, old and
// in-between versions.
#include "file_result.h"
#include "fixture.h"

#include <functional>

namespace jwwtest {
namespace {

using namespace qs::jww;

// Fixture helper shared by every test here: it writes header h followed by the empty body that
// DrawingBytes gives a Drawing with no items, definitions or images, so any difference a test sees
// comes from the header.
class Header : public JwwTest {
protected:
    // Loads a drawing made of header h and an empty body.
    std::string PutEmpty(const HeaderValues& h, const std::string& name = "h.jww") {
        Drawing d;
        d.header = h;
        return Put(name, DrawingBytes(d));
    }
};

TEST_F(Header, EveryFieldIsReadForEachLayout) {
    // ExpectHeaderEq compares with AsLoaded(h) rather than h, because fields a version does not
    // store keep their initial values after the load. An ASSERT failure inside this loop returns
    // from the whole test, so the remaining versions are not tried.
    for (std::int32_t v : {220, 223, 225, 230, 300, 420, 600, 700}) {
        SCOPED_TRACE("version " + std::to_string(v));
        const HeaderValues h = CanonicalHeader(v);
        TJwwData doc;
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(PutEmpty(h))));
        ExpectHeaderEq(doc, AsLoaded(h));
    }
}

// CanonicalHeader picks values the writer's rewriting rules leave alone, so loading and then
// saving at the same version must reproduce the file byte for byte.
TEST_F(Header, LoadAndSaveReproducesCanonicalHeaders) {
    // Also the versions between the ones that change the layout: reader and writer agree on them.
    for (std::int32_t v : {220, 221, 222, 223, 224, 225, 226, 229, 230, 231, 250, 299,
                           300, 350, 351, 419, 420, 421, 500, 599, 600, 699, 700, 701}) {
        SCOPED_TRACE("version " + std::to_string(v));
        const HeaderValues h = CanonicalHeader(v);
        const std::string path = PutEmpty(h);
        // The original bytes are captured before the load because SaveToFile later overwrites the
        // same path.
        const std::string before = ReadAll(path);
        TJwwData doc;
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
        ExpectHeaderEq(doc, AsLoaded(h));
        ASSERT_TRUE(Succeeded(doc.SaveToFile(path, v)));
        const std::string after = ReadAll(path);
        // The size check gives a readable number when a block was dropped or added. The ==
        // comparison sits in EXPECT_TRUE, so a failure prints no dump of either buffer.
        EXPECT_EQ(after.size(), before.size());
        EXPECT_TRUE(after == before);
    }
}

// Each case applies stored to a copy of CanonicalHeader(version) before writing the file, applies
// inMemory to the loaded document, and applies expected to a second copy. The save must then equal
// DrawingBytes of that second copy.
TEST_F(Header, WritingRules) {
    struct Case {
        const char* name;
        std::int32_t version;
        std::function<void(HeaderValues&)> stored;   // the file read
        std::function<void(TJwwData&)> inMemory;     // changes after the load
        std::function<void(HeaderValues&)> expected; // the file written, from the canonical one
    };
    // A generic lambda, so one no-op fits both the HeaderValues& and the TJwwData& std::function
    // slots.
    auto none = [](auto&) {};
    const Case cases[] = {
        {"signature is rewritten", 600, none,
         [](TJwwData& doc) { doc.Header.Signature = "ABCDEFGH"; }, none},
        {"reserved words come out as zeros", 600,
         [](HeaderValues& h) {
             // The expected side stays canonical here, so the writer must write back what
             // CanonicalHeader holds in these words, whatever the file carried.
             h.reserved.fill(-5);
             h.a[5] = 99;
         },
         none, none},
        {"HdrA7 -150 at 420 becomes -101", 420, [](HeaderValues& h) { h.a[6] = -150; }, none,
         [](HeaderValues& h) { h.a[6] = -101; }},
        {"HdrA7 -150 at 421 is kept", 421, [](HeaderValues& h) { h.a[6] = -150; }, none,
         [](HeaderValues& h) { h.a[6] = -150; }},
        {"HdrA7 -102 at 300 becomes -101", 300, [](HeaderValues& h) { h.a[6] = -102; }, none,
         [](HeaderValues& h) { h.a[6] = -101; }},
        {"HdrA7 -101 at 300 is kept", 300, [](HeaderValues& h) { h.a[6] = -101; }, none,
         [](HeaderValues& h) { h.a[6] = -101; }},
        {"HdrA7 -100 at 420 is kept", 420, [](HeaderValues& h) { h.a[6] = -100; }, none,
         [](HeaderValues& h) { h.a[6] = -100; }},
        {"tail word 11 of 23 at 500 is written as 3", 500, [](HeaderValues& h) { h.g11 = 23; },
         none, [](HeaderValues& h) { h.g11 = 3; }},
        {"tail word 11 of 23 at 220 is written as 3", 220, [](HeaderValues& h) { h.g11 = 23; },
         none, [](HeaderValues& h) { h.g11 = 3; }},
        {"tail word 11 of -7 at 500 is kept", 500, [](HeaderValues& h) { h.g11 = -7; }, none,
         [](HeaderValues& h) { h.g11 = -7; }},
        {"tail word 11 of 23 at 600 is kept", 600, [](HeaderValues& h) { h.g11 = 23; }, none,
         [](HeaderValues& h) { h.g11 = 23; }},
        {"tail word 11 of -23 at 600 is written as 7", 600, [](HeaderValues& h) { h.g11 = -23; },
         none, [](HeaderValues& h) { h.g11 = 7; }},
        {"tail word 11 of 0 at 600 is written as 10", 600, [](HeaderValues& h) { h.g11 = 0; }, none,
         [](HeaderValues& h) { h.g11 = 10; }},
        {"tail word 11 of 9 at 700 is written as 19", 700, [](HeaderValues& h) { h.g11 = 9; }, none,
         [](HeaderValues& h) { h.g11 = 19; }},
        {"caret-m pairs leave the names", 600,
         [](HeaderValues& h) {
             // Each "^m" pair is removed wherever it occurs: "a^mb^m" becomes "ab" and "^m^mG"
             // becomes "G". The rule applies to layer, group, extended colour and extended line
             // type names alike.
             h.layers[3].name = "a^mb^m";
             h.groups[2].name = "^m^mG";
             h.colorsEx[40].name = "c^m1";
             h.lineTypesEx[5].name = "^mt";
         },
         none,
         [](HeaderValues& h) {
             h.layers[3].name = "ab";
             h.groups[2].name = "G";
             h.colorsEx[40].name = "c1";
             h.lineTypesEx[5].name = "t";
         }},
        {"a name of controls only is read empty and written empty", 600,
         [](HeaderValues& h) { h.layers[9].name = "\t\t"; }, none,
         [](HeaderValues& h) { h.layers[9].name.clear(); }},
        {"a tab-only name in memory is written as one space", 600, none,
         [](TJwwData& doc) {
             // These edits are made after the load. A lone tab and a lone "^m" are each written as
             // one space, while an empty name stays empty.
             doc.Layers[17].Name = "\t";
             doc.LayerGroups[4].Name = "^m";
             doc.Layers[18].Name = "";
         },
         [](HeaderValues& h) {
             h.layers[17].name = " ";
             h.groups[4].name = " ";
             h.layers[18].name.clear();
         }},
        {"empty or blank extended names get generated ones", 420,
         [](HeaderValues& h) {
             // Empty names and all-space names, together with the two-byte name at index 201, are
             // replaced on save.
             h.colorsEx[7].name = "";
             h.colorsEx[200].name = "  ";
             h.colorsEx[201].name = "\x81\x40";
             h.lineTypesEx[5].name = "";
             h.lineTypesEx[32].name = " ";
         },
         none,
         [](HeaderValues& h) {
             // Each generated name is the table's prefix plus the entry's index, for example
             // colorsEx[200] becomes "Color_200".
             h.colorsEx[7].name = "Color_7";
             h.colorsEx[200].name = "Color_200";
             h.colorsEx[201].name = "Color_201";
             h.lineTypesEx[5].name = "LType_5";
             h.lineTypesEx[32].name = "LType_32";
         }},
        {"print colour of extended colours from 17 is the display colour", 600,
         [](HeaderValues& h) {
             // Index 16 keeps its print colour of 5. For indexes 17 through 256, the writer
             // replaces the print colour with the entry's display colour.
             h.colorsEx[16].printColor = 5;
             h.colorsEx[17].printColor = 6;
             h.colorsEx[256].printColor = 7;
         },
         none,
         [](HeaderValues& h) {
             h.colorsEx[16].printColor = 5;
             h.colorsEx[17].printColor = h.colorsEx[17].color;
             h.colorsEx[256].printColor = h.colorsEx[256].color;
         }},
        {"zero extended pattern becomes all ones", 600,
         [](HeaderValues& h) {
             // A zero pattern is written as 0xFFFFFFFF at index 0 as well as at 20.
             h.lineTypesEx[0].t.pattern = 0;
             h.lineTypesEx[20].t.pattern = 0;
         },
         none,
         [](HeaderValues& h) {
             h.lineTypesEx[0].t.pattern = 0xFFFFFFFF;
             h.lineTypesEx[20].t.pattern = 0xFFFFFFFF;
         }},
        {"irregular extended line types are normalised", 600,
         [](HeaderValues& h) {
             // Kind 3 at index 17, and kind 0 with a zero pattern at index 32, count as irregular.
             // Each such entry is replaced whole, including its name.
             h.lineTypesEx[16].kind = 3; // below 17: kept
             h.lineTypesEx[17].kind = 3;
             h.lineTypesEx[32].kind = 0;
             h.lineTypesEx[32].t.pattern = 0;
             h.lineTypesEx[20].kind = 8; // regular: kept
         },
         none,
         [](HeaderValues& h) {
             h.lineTypesEx[16].kind = 3;
             h.lineTypesEx[20].kind = 8;
             for (std::size_t i : {17u, 32u}) {
                 auto& t = h.lineTypesEx[i];
                 // By the field order of LineTypeValues, these are the pattern, unitDots 8, pitch
                 // 1 and printPitch 8.
                 t.t = {0xC3C3C3C3u, 8, 1, 8};
                 t.name = "LType_" + std::to_string(i);
                 t.kind = 2;
                 t.params = {1.0, 1.0, 0, 0, 0, 0, 0, 0, 0, 0};
             }
         }},
        {"memo bytes are carried unchanged", 600,
         [](HeaderValues& h) { h.memo = std::string("a\x01^m\tb\r\n\x82", 10); }, none,
         [](HeaderValues& h) { h.memo = std::string("a\x01^m\tb\r\n\x82", 10); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both headers start from the same canonical values, so the compared bytes differ only by
        // the case's edits.
        HeaderValues stored = CanonicalHeader(c.version);
        HeaderValues expected = stored;
        c.stored(stored);
        c.expected(expected);
        const std::string path = PutEmpty(stored);
        TJwwData doc;
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
        c.inMemory(doc);
        ASSERT_TRUE(Succeeded(doc.SaveToFile(path, c.version)));
        Drawing d;
        d.header = expected;
        const std::string want = DrawingBytes(d);
        const std::string got = ReadAll(path);
        // ASSERT_EQ returns from the whole test, so a size mismatch skips the cases after this
        // one.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i] != want[i]) {
                // Only the first differing offset is reported, with up to 16 bytes from each side,
                // and then the loop stops.
                ADD_FAILURE() << "first difference at offset " << i << ": "
                              << Hex(got.substr(i, 16)) << " instead of "
                              << Hex(want.substr(i, 16));
                break;
            }
    }
}

// The reader takes the 8-byte signature and the 4-byte version, then refuses the file. The two
// 0xFF bytes after them are never reached.
TEST_F(Header, VersionBelow220IsRefusedAfterTwelveBytes) {
    HeaderValues h = CanonicalHeader(219);
    h.signature = "OldData.";
    // Whatever follows the version is not read; make it unreadable as a header.
    const std::string path = Put("old.jww", HeaderBytes(h) + "\xFF\xFF");
    TJwwData doc;
    EXPECT_FALSE(doc.LoadFromFile(path));
    // The signature and version just read are kept even though the load fails. Every table keeps
    // its fixed size with initial contents.
    EXPECT_EQ(doc.Header.Version, 219);
    EXPECT_EQ(doc.Header.Signature, "OldData.");
    EXPECT_TRUE(doc.Header.Memo.empty());
    EXPECT_EQ(doc.LayerGroups.size(), 16u);
    EXPECT_EQ(doc.Layers.size(), 256u);
    EXPECT_EQ(doc.Colors.size(), 10u);
    EXPECT_EQ(doc.LineTypes.size(), 8u);
    EXPECT_EQ(doc.TableA.size(), 5u);
    EXPECT_EQ(doc.TableB.size(), 4u);
    EXPECT_EQ(doc.ColorsEx.size(), 257u);
    EXPECT_EQ(doc.LineTypesEx.size(), 33u);
    EXPECT_EQ(doc.TableC.size(), 10u);
    EXPECT_TRUE(doc.Layers[100].Name.empty());
    // HdrB3 holds 1.0, the same initial value as b3 in HeaderValues, which shows the header was
    // not read past the version.
    EXPECT_EQ(doc.Header.HdrB3, 1.0);
    EXPECT_EQ(doc.BlockTreeCount(), 0);
}

// A version 300 file stores no extended colours or line types. Both tables still have their full
// sizes, with every entry zero or empty.
TEST_F(Header, OlderTablesAreZeroAndSizedAfterLoadingVersion300) {
    TJwwData doc;
    ASSERT_TRUE(doc.LoadFromFile(PutEmpty(CanonicalHeader(300))));
    ASSERT_EQ(doc.ColorsEx.size(), 257u);
    ASSERT_EQ(doc.LineTypesEx.size(), 33u);
    for (const auto& c : doc.ColorsEx)
        EXPECT_TRUE(c.Name.empty() && c.Color == 0 && c.PrintColor == 0);
    for (const auto& t : doc.LineTypesEx)
        EXPECT_TRUE(t.Name.empty() && t.Pattern == 0 && t.Kind == 0);
    // Index 16 * 3 + 5 is layer 53, and its expected name ends in that number.
    EXPECT_EQ(doc.Layers[16 * 3 + 5].Name, "\x83\x8c\x83\x43\x83\x84 53");
}

// A save at version 200 stores 200 as the version but lays the blocks out as version 220 does,
// which is what HeaderBytes(expected, 220) builds.
TEST_F(Header, WritingBelow220UsesThe220Layout) {
    const HeaderValues h = CanonicalHeader(220);
    TJwwData doc;
    ASSERT_TRUE(doc.LoadFromFile(PutEmpty(h)));
    const std::string out = Path("out.jww");
    ASSERT_TRUE(Succeeded(doc.SaveToFile(out, 200)));
    HeaderValues expected = h;
    expected.version = 200;
    Drawing d;
    d.header = expected;
    // An empty body is the same at every version below 700.
    EXPECT_TRUE(ReadAll(out) == HeaderBytes(expected, 220) + BodyBytes(d));
}

TEST_F(Header, CutInsideTheHeaderFailsWithAnEmptyTree) {
    // The cut offsets are measured on the bytes of CanonicalHeader(600) alone.
    const std::string bytes = DrawingBytes(EveryKindDrawing(600));
    const std::string header = HeaderBytes(CanonicalHeader(600));
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{11}, std::size_t{13}, header.size() / 2, header.size() - 1}) {
        SCOPED_TRACE(cut);
        TJwwData doc;
        EXPECT_FALSE(doc.LoadFromFile(Put("cut.jww", bytes.substr(0, cut))));
        // Every failed load must leave no block tree, no entity count and no definitions behind.
        EXPECT_EQ(doc.BlockTreeCount(), 0);
        EXPECT_EQ(doc.Header.EntityCount, 0);
        EXPECT_TRUE(doc.BlockDefs.empty());
    }
}

} // namespace
} // namespace jwwtest
