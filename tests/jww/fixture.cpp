/*
 * Builds drawing bytes by hand for the tests and checks what a load makes of them. A Bytes buffer
 * gives the archive's integer, double and string forms; the header is laid out by version, the
 * object stream assigns class registrations and object indexes as it writes, and a writer spills
 * the same stream to a file in 1 MiB blocks for large drawings. Loaded documents are checked field
 * by field against the Drawing description that wrote them, or compared record by record with
 * another loaded document. A sample drawing with every entity kind, file helpers over the platform
 * layer, and the JwwTest fixture's private temporary folders complete the shared test support.
 */
#include "fixture.h"

#include "jww/images.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace jwwtest {

using namespace qs::jww;

// The double's bit pattern is copied whole into a 64-bit integer, so its byte order is that of
// u64.
void Bytes::f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    u64(bits);
}

void Bytes::str(std::string_view s) {
    // Up to 254 bytes the length fits one byte; 255 and over take the long form, since 0xFF as the
    // first byte introduces it.
    if (s.size() <= 254) {
        u8(static_cast<std::uint8_t>(s.size()));
        raw(s);
    } else {
        longStr(s);
    }
}

void Bytes::longStr(std::string_view s) {
    u8(0xFF);
    // A 16-bit length is written below 0xFFFE: 300 gives FF 2C 01 and then the 300 bytes; from
    // 65,534 on the 32-bit form follows.
    if (s.size() < 0xFFFE) {
        u16(static_cast<std::uint16_t>(s.size()));
    } else { // 0xFFFE would mark a wide string: 0xFFFF and a 32-bit length
        u16(0xFFFF);
        u32(static_cast<std::uint32_t>(s.size()));
    }
    raw(s);
}

// ---------------------------------------------------------------------------------------------
// Header

Layout LayoutOf(std::int32_t v) {
    // Which optional header parts a version writes: the longer C and E blocks above 230, the
    // extended colour and line type tables from 420, and a tail whose length in bytes depends on
    // the version.
    Layout l{};
    l.longC = v > 230;
    l.longE = v > 230;
    // The tail sizes add up from its parts: 11 four-byte words give 44, five more words and five
    // doubles give 104, four more doubles 136, and two words 144; a version below 230 not named
    // here, such as 224, gets no tail.
    if (v == 220)
        l.tail = 44;
    else if (v == 223)
        l.tail = 104;
    else if (v == 225)
        l.tail = 136;
    else if (v >= 230)
        l.tail = 144;
    else
        l.tail = 0;
    l.extended = v >= 420;
    return l;
}

namespace {

// Distinct numbers for every field.
struct Seq {
    // i and d share one counter, so calls in turn give 1013, then 0.5 + 1.25 x 2 = 3.0, then 1039.
    int n = 1;
    std::int32_t i() { return 1000 + 13 * n++; }
    double d() { return 0.5 + 1.25 * n++; }
};

} // namespace

// Every value comes from the shared sequence in call order, so moving or adding an assignment
// shifts each value after it.
HeaderValues CanonicalHeader(std::int32_t version) {
    HeaderValues h;
    Seq s;
    h.version = version;
    h.memo = "upper memo\r\nlower \x82\xa0 memo";
    h.paperSize = s.i();
    h.writeLayerGroup = s.i();
    for (std::size_t g = 0; g < 16; ++g) {
        auto& grp = h.groups[g];
        grp.state = s.i();
        grp.writeLayer = s.i();
        grp.scale = s.d();
        grp.protect = s.i();
        // Groups 4, 9 and 14 get an empty name.
        grp.name = g % 5 == 4 ? std::string() : "group " + std::to_string(g);
        for (std::size_t j = 0; j < 16; ++j) {
            auto& layer = h.layers[16 * g + j];
            layer.state = s.i();
            layer.protect = s.i();
            // Some empty, some double-byte, one long one.
            if ((16 * g + j) % 7 == 3)
                layer.name.clear();
            else if (j == 5)
                layer.name = "\x83\x8c\x83\x43\x83\x84 " + std::to_string(16 * g + j);
            else
                layer.name = "layer " + std::to_string(16 * g + j);
        }
    }
    // A 300-byte name makes sure the long string form appears in the layer names.
    h.layers[200].name = std::string(300, 'L');
    for (std::size_t i = 0; i < 7; ++i)
        h.a[i] = i == 5 ? 0 : s.i();
    h.b1 = s.d(), h.b2 = s.d(), h.b3 = s.d();
    h.b4 = s.i(), h.b5 = s.i();
    h.b6 = s.d(), h.b7 = s.d(), h.b8 = s.d(), h.b9 = s.d(), h.b10 = s.d();
    h.c1 = s.d(), h.c2 = s.d();
    h.c3 = s.i();
    h.c4 = s.d(), h.c5 = s.d(), h.c6 = s.d();
    h.d1 = s.i();
    h.d2 = s.d(), h.d3 = s.d(), h.d4 = s.d(), h.d5 = s.d(), h.d6 = s.d(), h.d7 = s.d();
    for (std::size_t k = 0; k < 8; ++k) {
        h.e1[k] = s.d();
        h.e2[k] = s.d();
        h.e3[k] = s.d();
        h.e4[k] = s.i();
    }
    h.e9 = {s.d(), s.d(), s.d(), s.i()};
    h.e10 = {s.d(), s.d(), s.d(), s.i()};
    for (auto& v : h.f)
        v = s.d();
    h.f11 = s.d();
    for (auto& c : h.colors)
        c = {s.i(), s.i(), s.i(), s.i(), s.d()};
    for (auto& t : h.lineTypes)
        t = {static_cast<std::uint32_t>(s.i()) | 0x80000000u, s.i(), s.i(), s.i()};
    for (auto& row : h.tableA)
        for (auto& v : row)
            v = s.i();
    for (auto& row : h.tableB)
        for (auto& v : row)
            v = s.i();
    for (auto& v : h.g)
        v = s.i();
    // Tail word 11 comes back unchanged only as units (< 600) or as units + 10 x tens (>= 600).
    h.g11 = version >= 600 ? 37 : 7;
    h.editTime = s.i();
    h.g13 = s.i(), h.g14 = s.i(), h.g15 = s.i(), h.g16 = s.i();
    for (auto& v : h.h)
        v = s.d();
    h.i1 = s.i(), h.i2 = s.i();
    for (std::size_t i = 0; i < 257; ++i) {
        auto& c = h.colorsEx[i];
        c.color = s.i();
        c.width = s.i();
        c.name = "colour " + std::to_string(i);
        // From index 17 on the print colour equals the colour.
        c.printColor = i <= 16 ? s.i() : c.color;
        c.printWidth = s.i();
        c.pointRadius = s.d();
    }
    for (std::size_t i = 0; i < 33; ++i) {
        auto& t = h.lineTypesEx[i];
        // The pattern repeats one byte four times: index 1 gives 0x02020202.
        t.t = {0x01010101u * static_cast<std::uint32_t>(i + 1), s.i(), s.i(), s.i()};
        t.name = "type " + std::to_string(i);
        // From 17 on the kind cycles through 2, 4, 6, 8 by i % 4: index 17 gives 4 and index 20
        // gives 2.
        t.kind = i >= 17 ? 2 * static_cast<std::int32_t>(1 + i % 4) : s.i();
        for (auto& p : t.params)
            p = s.d();
    }
    for (auto& t : h.tableC)
        t = {s.d(), s.d(), s.d(), s.i()};
    h.k1 = s.d(), h.k2 = s.d(), h.k3 = s.d();
    h.k4 = s.i(), h.k5 = s.i();
    h.k6 = s.d(), h.k7 = s.d();
    h.k8 = s.i();
    for (auto& v : h.k9to14)
        v = s.d();
    return h;
}

// The header a load gives back from bytes written for in.version: the parts that version's layout
// leaves out are reset, some to zero and the E entries from 4 on to a default HeaderValues'
// values.
HeaderValues AsLoaded(const HeaderValues& in) {
    HeaderValues h = in;
    const HeaderValues fresh;
    const Layout l = LayoutOf(h.version);
    if (!l.longC) h.c5 = h.c6 = 0;
    if (!l.longE) {
        for (std::size_t k = 4; k < 8; ++k) {
            h.e1[k] = fresh.e1[k];
            h.e2[k] = fresh.e2[k];
            h.e3[k] = fresh.e3[k];
        }
        h.e4 = fresh.e4;
        h.e9 = h.e10 = {};
    }
    // With no tail at all, the ten tail words and word 11 come back zero.
    if (l.tail < 44) {
        h.g = {};
        h.g11 = 0;
    }
    if (l.tail < 104) {
        h.editTime = h.g13 = h.g14 = h.g15 = h.g16 = 0;
        for (std::size_t i = 0; i < 5; ++i)
            h.h[i] = 0;
    }
    if (l.tail < 136)
        for (std::size_t i = 5; i < 9; ++i)
            h.h[i] = 0;
    if (l.tail < 144) h.i1 = h.i2 = 0;
    if (!l.extended) {
        h.colorsEx = {};
        h.lineTypesEx = {};
    }
    return h;
}

// layoutVersion lets the header carry one version number while its fields follow another version's
// layout.
std::string HeaderBytes(const HeaderValues& h, std::optional<std::int32_t> layoutVersion) {
    Bytes b;
    std::string sig = h.signature;
    // The signature is padded with zero bytes or cut to exactly 8 bytes.
    sig.resize(8, '\0');
    b.raw(sig);
    b.i32(h.version);
    const std::int32_t lv = layoutVersion.value_or(h.version);
    // Below 220 only the signature and the version are written: 12 bytes in all.
    if (lv < 220) return b.data();
    const Layout l = LayoutOf(lv);
    // The memo begins at byte 12, right after the signature and the version.
    b.str(h.memo);
    b.i32(h.paperSize);
    b.i32(h.writeLayerGroup);
    for (std::size_t g = 0; g < 16; ++g) {
        b.i32(h.groups[g].state);
        b.i32(h.groups[g].writeLayer);
        b.f64(h.groups[g].scale);
        b.i32(h.groups[g].protect);
        for (std::size_t j = 0; j < 16; ++j) {
            b.i32(h.layers[16 * g + j].state);
            b.i32(h.layers[16 * g + j].protect);
        }
    }
    for (auto v : h.reserved)
        b.i32(v);
    for (auto v : h.a)
        b.i32(v);
    b.f64(h.b1), b.f64(h.b2), b.f64(h.b3);
    b.i32(h.b4), b.i32(h.b5);
    b.f64(h.b6), b.f64(h.b7), b.f64(h.b8), b.f64(h.b9), b.f64(h.b10);
    // All 256 layer names, then all 16 group names, come after the numeric fields rather than
    // beside each layer's state.
    for (const auto& layer : h.layers)
        b.str(layer.name);
    for (const auto& g : h.groups)
        b.str(g.name);
    b.f64(h.c1), b.f64(h.c2);
    b.i32(h.c3);
    b.f64(h.c4);
    if (l.longC) b.f64(h.c5), b.f64(h.c6);
    b.i32(h.d1);
    b.f64(h.d2), b.f64(h.d3), b.f64(h.d4), b.f64(h.d5), b.f64(h.d6), b.f64(h.d7);
    // Before the long layout, four entries of three doubles; after it, eight entries, each with a
    // fourth word.
    for (std::size_t k = 0; k < (l.longE ? 8u : 4u); ++k) {
        b.f64(h.e1[k]), b.f64(h.e2[k]), b.f64(h.e3[k]);
        if (l.longE) b.i32(h.e4[k]);
    }
    if (l.longE)
        for (const auto* e : {&h.e9, &h.e10})
            b.f64(e->a), b.f64(e->b), b.f64(e->c), b.i32(e->n);
    for (auto v : h.f)
        b.f64(v);
    b.f64(h.f11);
    // Colours go in two passes: colour and width of all ten first, then the print values of all
    // ten.
    for (const auto& c : h.colors)
        b.i32(c.color), b.i32(c.width);
    for (const auto& c : h.colors)
        b.i32(c.printColor), b.i32(c.printWidth), b.f64(c.pointRadius);
    for (const auto& t : h.lineTypes)
        b.u32(t.pattern), b.i32(t.unitDots), b.i32(t.pitch), b.i32(t.printPitch);
    for (const auto& row : h.tableA)
        for (auto v : row)
            b.i32(v);
    for (const auto& row : h.tableB)
        for (auto v : row)
            b.i32(v);
    // The tail parts are written only in order, each on top of the last, which gives the sizes 44,
    // 104, 136 and 144 that LayoutOf names.
    if (l.tail >= 44) {
        for (auto v : h.g)
            b.i32(v);
        b.i32(h.g11);
    }
    if (l.tail >= 104) {
        b.i32(h.editTime), b.i32(h.g13), b.i32(h.g14), b.i32(h.g15), b.i32(h.g16);
        for (std::size_t i = 0; i < 5; ++i)
            b.f64(h.h[i]);
    }
    if (l.tail >= 136)
        for (std::size_t i = 5; i < 9; ++i)
            b.f64(h.h[i]);
    if (l.tail >= 144) b.i32(h.i1), b.i32(h.i2);
    if (l.extended) {
        for (const auto& c : h.colorsEx)
            b.i32(c.color), b.i32(c.width);
        // Each extended colour's name is written with its print values, in a second pass after all
        // colours and widths.
        for (const auto& c : h.colorsEx) {
            b.str(c.name);
            b.i32(c.printColor), b.i32(c.printWidth), b.f64(c.pointRadius);
        }
        for (const auto& t : h.lineTypesEx)
            b.u32(t.t.pattern), b.i32(t.t.unitDots), b.i32(t.t.pitch), b.i32(t.t.printPitch);
        for (const auto& t : h.lineTypesEx) {
            b.str(t.name);
            b.i32(t.kind);
            for (auto p : t.params)
                b.f64(p);
        }
    }
    // Table C and the K values end every header from 220 on, whatever the layout.
    for (const auto& t : h.tableC)
        b.f64(t.r1), b.f64(t.r2), b.f64(t.r3), b.i32(t.n);
    b.f64(h.k1), b.f64(h.k2), b.f64(h.k3);
    b.i32(h.k4), b.i32(h.k5);
    b.f64(h.k6), b.f64(h.k7);
    b.i32(h.k8);
    for (auto v : h.k9to14)
        b.f64(v);
    return b.data();
}

// Compares each field with e as given, so for an older version e must already hold what that
// layout drops, as AsLoaded gives it.
void ExpectHeaderEq(const TJwwData& doc, const HeaderValues& e) {
    const auto& h = doc.Header;
    EXPECT_EQ(h.Signature, e.signature);
    EXPECT_EQ(h.Version, e.version);
    EXPECT_EQ(h.Memo, e.memo);
    EXPECT_EQ(h.PaperSize, e.paperSize);
    EXPECT_EQ(h.WriteLayerGroup, e.writeLayerGroup);
    // The sizes are asserted first, so the indexed loops below never run past a table.
    ASSERT_EQ(doc.LayerGroups.size(), 16u);
    ASSERT_EQ(doc.Layers.size(), 256u);
    ASSERT_EQ(doc.Colors.size(), 10u);
    ASSERT_EQ(doc.LineTypes.size(), 8u);
    ASSERT_EQ(doc.TableA.size(), 5u);
    ASSERT_EQ(doc.TableB.size(), 4u);
    ASSERT_EQ(doc.ColorsEx.size(), 257u);
    ASSERT_EQ(doc.LineTypesEx.size(), 33u);
    ASSERT_EQ(doc.TableC.size(), 10u);
    for (std::size_t g = 0; g < 16; ++g) {
        SCOPED_TRACE("layer group " + std::to_string(g));
        EXPECT_EQ(doc.LayerGroups[g].State, e.groups[g].state);
        EXPECT_EQ(doc.LayerGroups[g].WriteLayer, e.groups[g].writeLayer);
        EXPECT_EQ(doc.LayerGroups[g].Scale, e.groups[g].scale);
        EXPECT_EQ(doc.LayerGroups[g].Protect, e.groups[g].protect);
        EXPECT_EQ(doc.LayerGroups[g].Name, e.groups[g].name);
    }
    for (std::size_t i = 0; i < 256; ++i) {
        SCOPED_TRACE("layer " + std::to_string(i));
        EXPECT_EQ(doc.Layers[i].State, e.layers[i].state);
        EXPECT_EQ(doc.Layers[i].Protect, e.layers[i].protect);
        EXPECT_EQ(doc.Layers[i].Name, e.layers[i].name);
    }
    EXPECT_EQ(h.HdrA1, e.a[0]);
    EXPECT_EQ(h.HdrA2, e.a[1]);
    EXPECT_EQ(h.HdrA3, e.a[2]);
    EXPECT_EQ(h.HdrA4, e.a[3]);
    EXPECT_EQ(h.HdrA5, e.a[4]);
    EXPECT_EQ(h.HdrA7, e.a[6]);
    EXPECT_EQ(h.HdrB1, e.b1);
    EXPECT_EQ(h.HdrB2, e.b2);
    EXPECT_EQ(h.HdrB3, e.b3);
    EXPECT_EQ(h.HdrB4, e.b4);
    EXPECT_EQ(h.HdrB5, e.b5);
    EXPECT_EQ(h.HdrB6, e.b6);
    EXPECT_EQ(h.HdrB7, e.b7);
    EXPECT_EQ(h.HdrB8, e.b8);
    EXPECT_EQ(h.HdrB9, e.b9);
    EXPECT_EQ(h.HdrB10, e.b10);
    EXPECT_EQ(h.HdrC1, e.c1);
    EXPECT_EQ(h.HdrC2, e.c2);
    EXPECT_EQ(h.HdrC3, e.c3);
    EXPECT_EQ(h.HdrC4, e.c4);
    EXPECT_EQ(h.HdrC5, e.c5);
    EXPECT_EQ(h.HdrC6, e.c6);
    EXPECT_EQ(h.HdrD1, e.d1);
    EXPECT_EQ(h.HdrD2, e.d2);
    EXPECT_EQ(h.HdrD3, e.d3);
    EXPECT_EQ(h.HdrD4, e.d4);
    EXPECT_EQ(h.HdrD5, e.d5);
    EXPECT_EQ(h.HdrD6, e.d6);
    EXPECT_EQ(h.HdrD7, e.d7);
    for (std::size_t k = 0; k < 8; ++k) {
        SCOPED_TRACE("block E entry " + std::to_string(k + 1));
        EXPECT_EQ(h.HdrE1[k], e.e1[k]);
        EXPECT_EQ(h.HdrE2[k], e.e2[k]);
        EXPECT_EQ(h.HdrE3[k], e.e3[k]);
        EXPECT_EQ(h.HdrE4[k], e.e4[k]);
    }
    EXPECT_EQ(h.HdrE9.A, e.e9.a);
    EXPECT_EQ(h.HdrE9.B, e.e9.b);
    EXPECT_EQ(h.HdrE9.C, e.e9.c);
    EXPECT_EQ(h.HdrE9.N, e.e9.n);
    EXPECT_EQ(h.HdrE10.A, e.e10.a);
    EXPECT_EQ(h.HdrE10.B, e.e10.b);
    EXPECT_EQ(h.HdrE10.C, e.e10.c);
    EXPECT_EQ(h.HdrE10.N, e.e10.n);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(h.HdrF[i], e.f[i]) << "HdrF " << i + 1;
    EXPECT_EQ(h.HdrF11, e.f11);
    for (std::size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE("colour " + std::to_string(i));
        EXPECT_EQ(doc.Colors[i].Color, e.colors[i].color);
        EXPECT_EQ(doc.Colors[i].Width, e.colors[i].width);
        EXPECT_EQ(doc.Colors[i].PrintColor, e.colors[i].printColor);
        EXPECT_EQ(doc.Colors[i].PrintWidth, e.colors[i].printWidth);
        EXPECT_EQ(doc.Colors[i].PointRadius, e.colors[i].pointRadius);
    }
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE("line type " + std::to_string(i));
        EXPECT_EQ(doc.LineTypes[i].Pattern, e.lineTypes[i].pattern);
        EXPECT_EQ(doc.LineTypes[i].UnitDots, e.lineTypes[i].unitDots);
        EXPECT_EQ(doc.LineTypes[i].Pitch, e.lineTypes[i].pitch);
        EXPECT_EQ(doc.LineTypes[i].PrintPitch, e.lineTypes[i].printPitch);
    }
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& t = doc.TableA[i];
        EXPECT_EQ((std::array<std::int32_t, 5>{t.V1, t.V2, t.V3, t.V4, t.V5}), e.tableA[i]) << i;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& t = doc.TableB[i];
        EXPECT_EQ((std::array<std::int32_t, 4>{t.V1, t.V2, t.V3, t.V4}), e.tableB[i]) << i;
    }
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(h.HdrG[i], e.g[i]) << "tail word " << i + 1;
    // Word 11 is checked split in two: 37 gives units 7 and tens 3.
    EXPECT_EQ(h.HdrG11Units, e.g11 % 10);
    EXPECT_EQ(h.HdrG11Tens, e.g11 / 10);
    EXPECT_EQ(h.EditTime, e.editTime);
    EXPECT_EQ(h.HdrG13, e.g13);
    EXPECT_EQ(h.HdrG14, e.g14);
    EXPECT_EQ(h.HdrG15, e.g15);
    EXPECT_EQ(h.HdrG16, e.g16);
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(h.HdrH[i], e.h[i]) << "HdrH" << i + 1;
    EXPECT_EQ(h.HdrI1, e.i1);
    EXPECT_EQ(h.HdrI2, e.i2);
    for (std::size_t i = 0; i < 257; ++i) {
        SCOPED_TRACE("extended colour " + std::to_string(i));
        const auto& c = doc.ColorsEx[i];
        const auto& x = e.colorsEx[i];
        EXPECT_EQ(c.Color, x.color);
        EXPECT_EQ(c.Width, x.width);
        EXPECT_EQ(c.Name, x.name);
        EXPECT_EQ(c.PrintColor, x.printColor);
        EXPECT_EQ(c.PrintWidth, x.printWidth);
        EXPECT_EQ(c.PointRadius, x.pointRadius);
    }
    for (std::size_t i = 0; i < 33; ++i) {
        SCOPED_TRACE("extended line type " + std::to_string(i));
        const auto& t = doc.LineTypesEx[i];
        const auto& x = e.lineTypesEx[i];
        EXPECT_EQ(t.Pattern, x.t.pattern);
        EXPECT_EQ(t.UnitDots, x.t.unitDots);
        EXPECT_EQ(t.Pitch, x.t.pitch);
        EXPECT_EQ(t.PrintPitch, x.t.printPitch);
        EXPECT_EQ(t.Name, x.name);
        EXPECT_EQ(t.Kind, x.kind);
        EXPECT_EQ(t.Params, x.params);
    }
    for (std::size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE("table C " + std::to_string(i));
        EXPECT_EQ(doc.TableC[i].R1, e.tableC[i].r1);
        EXPECT_EQ(doc.TableC[i].R2, e.tableC[i].r2);
        EXPECT_EQ(doc.TableC[i].R3, e.tableC[i].r3);
        EXPECT_EQ(doc.TableC[i].N, e.tableC[i].n);
    }
    EXPECT_EQ(h.HdrK1, e.k1);
    EXPECT_EQ(h.HdrK2, e.k2);
    EXPECT_EQ(h.HdrK3, e.k3);
    EXPECT_EQ(h.HdrK4, e.k4);
    EXPECT_EQ(h.HdrK5, e.k5);
    EXPECT_EQ(h.HdrK6, e.k6);
    EXPECT_EQ(h.HdrK7, e.k7);
    EXPECT_EQ(h.HdrK8, e.k8);
    EXPECT_EQ(h.HdrK9to14, e.k9to14);
}

// ---------------------------------------------------------------------------------------------
// Body

void PutAttr(Bytes& b, const Attr& a, std::int32_t version) {
    b.u32(a.group);
    b.u8(a.style);
    b.u16(a.color);
    // The width exists only from 351 on, so an older attribute takes 13 bytes rather than 15.
    if (version >= 351) b.u16(a.width);
    b.u16(a.layer);
    b.u16(a.layerGroup);
    b.u16(a.flags);
}

namespace {

void PutLine(Bytes& b, const Line& l, std::int32_t v) {
    PutAttr(b, l.attr, v);
    b.f64(l.x1), b.f64(l.y1), b.f64(l.x2), b.f64(l.y2);
}

void PutPoint(Bytes& b, const Point& p, std::int32_t v) {
    PutAttr(b, p.attr, v);
    b.f64(p.x), b.f64(p.y);
    b.u32(p.temporary);
    // Only a point of pen style 100 carries a code, a rotation and a scale.
    if (p.attr.style == 100) {
        b.u32(p.code);
        b.f64(p.rotation), b.f64(p.scale);
    }
}

void PutText(Bytes& b, const Text& t, std::int32_t v) {
    PutAttr(b, t.attr, v);
    b.f64(t.sx), b.f64(t.sy), b.f64(t.ex), b.f64(t.ey);
    b.u32(t.kind);
    b.f64(t.sizeX), b.f64(t.sizeY), b.f64(t.spacing), b.f64(t.angle);
    b.str(t.font);
    b.str(t.text);
}

// The table is indexed by the item's alternative, so its seven names follow Item's alternative
// order.
const char* ClassOf(const Item& item) {
    static const char* const names[] = {"CDataSen",    "CDataEnko",  "CDataTen",  "CDataMoji",
                                        "CDataSunpou", "CDataSolid", "CDataBlock"};
    return names[item.index()];
}

// The object stream with its class registrations and running archive index.
class Stream {
public:
    // v_ is the header's version; it picks the attribute form and the dimension extras, and serves
    // as the class schema.
    Stream(Bytes& b, const Drawing& d) : b_(b), d_(d), v_(d.header.version) {}

    void Count(std::int64_t n) {
        // Below 0xFFFF a count takes 16 bits: 12 gives 0C 00; otherwise, or when escapeCounts is
        // set, 0xFFFF and 32 bits follow: 70000 gives FF FF 70 11 01 00.
        if (n < 0xFFFF && !d_.escapeCounts) {
            b_.u16(static_cast<std::uint16_t>(n));
        } else {
            b_.u16(0xFFFF);
            b_.u32(static_cast<std::uint32_t>(n));
        }
    }

    void Header(const std::string& cls) {
        // A class met for the first time is registered: the 0xFFFF tag, the schema (the version
        // unless schema is set), the name's length and the name.
        auto it = classes_.find(cls);
        if (it == classes_.end()) {
            b_.u16(0xFFFF);
            b_.u16(d_.schema.value_or(static_cast<std::uint16_t>(v_)));
            b_.u16(static_cast<std::uint16_t>(cls.size()));
            b_.raw(cls);
            // The registration takes the current index; the object itself takes the next one, in
            // Object after its body.
            classes_[cls] = index_++;
            return;
        }
        // A known class is referred to as 0x8000 plus its index in 16 bits, so with registrations
        // starting at 1 the first class is 0x8001; from 0x7FFF on, or with longRefs, 0x7FFF is
        // followed by 0x80000000 plus the index.
        if (it->second < 0x7FFF && !d_.longRefs) {
            b_.u16(static_cast<std::uint16_t>(0x8000 + it->second));
        } else {
            b_.u16(0x7FFF);
            b_.u32(0x80000000u + static_cast<std::uint32_t>(it->second));
        }
    }

    void List(const std::vector<Item>& items) {
        // The count leaves out UnknownClass items, although Object still writes their class
        // registrations into the list.
        std::int64_t n = 0;
        for (const auto& item : items)
            n += !std::holds_alternative<UnknownClass>(item);
        Count(n);
        for (const auto& item : items)
            Object(item);
    }

    void Object(const Item& item) {
        if (const auto* u = std::get_if<UnknownClass>(&item)) {
            b_.u16(0xFFFF);
            b_.u16(static_cast<std::uint16_t>(v_));
            b_.u16(static_cast<std::uint16_t>(u->name.size()));
            b_.raw(u->name);
            ++index_; // the class takes an index, no object follows
            return;
        }
        Header(ClassOf(item));
        // The body overload is picked by the item's alternative.
        std::visit([&](const auto& e) { Body(e); }, item);
        ++index_;
    }

    void Body(const Line& l) { PutLine(b_, l, v_); }
    void Body(const Arc& a) {
        PutAttr(b_, a.attr, v_);
        for (double x : {a.cx, a.cy, a.radius, a.start, a.sweep, a.tilt, a.flatness})
            b_.f64(x);
        b_.u32(a.full);
    }
    void Body(const Point& p) { PutPoint(b_, p, v_); }
    void Body(const Text& t) { PutText(b_, t, v_); }
    void Body(const Dimension& d) {
        PutAttr(b_, d.attr, v_);
        PutLine(b_, d.line, v_);
        PutText(b_, d.label, v_);
        // Before 420 a dimension ends after its label.
        if (v_ < 420) return;
        b_.u16(d.sxfMode);
        PutLine(b_, d.sxfLine1, v_);
        PutLine(b_, d.sxfLine2, v_);
        for (const auto& p : d.sxfPoints)
            PutPoint(b_, p, v_);
    }
    void Body(const Solid& s) {
        PutAttr(b_, s.attr, v_);
        for (double x : s.xy)
            b_.f64(x);
        // A solid's own colour word follows only when its pen colour is 10.
        if (s.attr.color == 10) b_.u32(s.color);
    }
    void Body(const Insert& i) {
        PutAttr(b_, i.attr, v_);
        for (double x : {i.x, i.y, i.scaleX, i.scaleY, i.rotation})
            b_.f64(x);
        b_.i32(i.number);
    }
    void Body(const UnknownClass&) {}

    void Def(const BlockDef& def) {
        // The definition is an object of its own class with attributes, number, referenced mark,
        // time, name and a member count; its members follow it.
        Header("CDataList");
        PutAttr(b_, def.attr, v_);
        b_.i32(def.number);
        b_.u32(def.referenced);
        b_.u32(def.time);
        // A time with the top bit set carries 8 more bytes.
        if (def.time & 0x80000000u) b_.u64(def.timeExtra);
        b_.str(def.name);
        std::int64_t n = 0;
        for (const auto& item : def.items)
            n += !std::holds_alternative<UnknownClass>(item);
        Count(n);
        // The definition's own index is taken before its members, so they are numbered after it.
        ++index_;
        for (const auto& item : def.items)
            Object(item);
    }

private:
    Bytes& b_;
    const Drawing& d_;
    std::int32_t v_;
    // Index 0 goes unused: the first registration takes 1.
    std::int32_t index_ = 1;
    std::map<std::string, std::int32_t> classes_;
};

} // namespace

namespace {

// count, when set, replaces the real number of images, and each storedSize replaces its declared
// size, while the image data is always written as it is.
void PutImages(Bytes& b, const std::vector<Image>& images, std::optional<std::int32_t> count) {
    b.i32(count.value_or(static_cast<std::int32_t>(images.size())));
    for (const auto& image : images) {
        b.str(image.name);
        b.u32(image.storedSize.value_or(static_cast<std::uint32_t>(image.data.size())));
        b.raw(image.data);
    }
}

} // namespace

// The main list, then the count of definitions and each definition, all in one stream, so class
// registrations and indexes carry over from the list into the definitions.
std::string BodyBytes(const Drawing& d) {
    Bytes b;
    Stream s(b, d);
    s.List(d.items);
    s.Count(static_cast<std::int64_t>(d.defs.size()));
    for (const auto& def : d.defs)
        s.Def(def);
    // Images follow the objects only from version 700 on.
    if (d.header.version >= 700) PutImages(b, d.images, d.imageCount);
    return b.data();
}

struct DrawingFileWriter::Impl {
    // settings copies the header and the stream options but leaves items, definitions and images
    // empty; the header bytes are buffered first, and a failed open leaves the writer failed.
    Impl(const std::string& path, const Drawing& d)
        : settings{d.header, {}, {}, {}, d.longRefs, d.escapeCounts, d.schema, d.imageCount},
          stream(bytes, settings), file(std::fopen(path.c_str(), "wb")) {
        failed = file == nullptr;
        bytes.raw(HeaderBytes(settings.header));
    }
    // Hands the bytes gathered so far to the file once they fill a block.
    void Spill(bool all = false) {
        // Bytes gather until 1 MiB unless all is asked; a missing file or a short write marks the
        // writer failed, and the buffer is emptied either way.
        if (bytes.size() < (1u << 20) && !all) return;
        if (!file || std::fwrite(bytes.data().data(), 1, bytes.size(), file) != bytes.size())
            failed = true;
        bytes.clear();
    }
    // The stream is built from bytes and settings, so both must be declared before it.
    Drawing settings;
    Bytes bytes;
    Stream stream;
    std::FILE* file;
    bool failed = false;
};

DrawingFileWriter::DrawingFileWriter(const std::string& path, const Drawing& d)
    : impl_(std::make_unique<Impl>(path, d)) {}

DrawingFileWriter::~DrawingFileWriter() {
    Close();
}

void DrawingFileWriter::Count(std::int64_t n) {
    impl_->stream.Count(n);
}

void DrawingFileWriter::Object(const Item& item) {
    impl_->stream.Object(item);
    // Each object may spill a block; Count and Images only add to the buffer, which Close writes
    // out.
    impl_->Spill();
}

void DrawingFileWriter::Def(const BlockDef& def) {
    impl_->stream.Def(def);
    impl_->Spill();
}

void DrawingFileWriter::Images(const std::vector<Image>& images) {
    // The images stay in the buffer until Close.
    PutImages(impl_->bytes, images, impl_->settings.imageCount);
}

bool DrawingFileWriter::Close() {
    // With no file open, as after an earlier Close or a failed open, it only reports the result so
    // far; the destructor calls it too.
    if (!impl_->file) return !impl_->failed;
    impl_->Spill(true);
    if (std::fclose(impl_->file) != 0) impl_->failed = true;
    impl_->file = nullptr;
    return !impl_->failed;
}

// The whole file in one string: the header for its own version, then the body.
std::string DrawingBytes(const Drawing& d) {
    return HeaderBytes(d.header) + BodyBytes(d);
}

// ---------------------------------------------------------------------------------------------
// Expectations on loaded records

namespace {

void ExpectBase(const TEntJwwBase& b, const Attr& a, std::int32_t v) {
    EXPECT_EQ(+b.Group, a.group);
    EXPECT_EQ(+b.PenStyle, a.style);
    EXPECT_EQ(+b.PenColor, a.color);
    // Before 351 no width is stored, so the load gives 0.
    EXPECT_EQ(+b.PenWidth, v >= 351 ? a.width : 0);
    EXPECT_EQ(+b.Layer, a.layer);
    EXPECT_EQ(+b.LayerGroup, a.layerGroup);
    EXPECT_EQ(+b.Flags, a.flags);
}

void ExpectLine(const TEntJwwLine& r, const Line& l, std::int32_t v) {
    ExpectBase(r.Base, l.attr, v);
    EXPECT_EQ(+r.StartX, l.x1);
    EXPECT_EQ(+r.StartY, l.y1);
    EXPECT_EQ(+r.EndX, l.x2);
    EXPECT_EQ(+r.EndY, l.y2);
}

void ExpectPoint(const TEntJwwPoint& r, const Point& p, std::int32_t v) {
    ExpectBase(r.Base, p.attr, v);
    EXPECT_EQ(+r.X, p.x);
    EXPECT_EQ(+r.Y, p.y);
    EXPECT_EQ(+r.Temporary, p.temporary);
    if (p.attr.style == 100) {
        EXPECT_EQ(+r.Code, p.code);
        EXPECT_EQ(+r.Rotation, p.rotation);
        EXPECT_EQ(+r.Scale, p.scale);
    }
}

void ExpectText(const TEntJwwText& r, const Text& t, std::int32_t v) {
    ExpectBase(r.Base, t.attr, v);
    EXPECT_EQ(+r.StartX, t.sx);
    EXPECT_EQ(+r.StartY, t.sy);
    EXPECT_EQ(+r.EndX, t.ex);
    EXPECT_EQ(+r.EndY, t.ey);
    EXPECT_EQ(+r.TextKind, t.kind);
    EXPECT_EQ(+r.SizeX, t.sizeX);
    EXPECT_EQ(+r.SizeY, t.sizeY);
    EXPECT_EQ(+r.Spacing, t.spacing);
    EXPECT_EQ(+r.Angle, t.angle);
    EXPECT_EQ(r.FontName, t.font);
    EXPECT_EQ(r.Text, t.text);
}

struct ListChecker {
    const TEntityList& list;
    std::int32_t v;
    std::array<std::int32_t, 8> next{};

    // next counts the records of each kind taken so far; the k-th order entry must name this kind
    // at that running index, and the record is returned only when it exists.
    template <typename T>
    const T* Take(const TRecordArray<T>& records, TEntJwwKind kind, std::size_t k) {
        const std::int32_t i = next[kind]++;
        EXPECT_LT(k, list.OrderList.size());
        if (k < list.OrderList.size()) {
            EXPECT_EQ(list.OrderList[k].Kind, kind) << "order item " << k;
            EXPECT_EQ(list.OrderList[k].Index, i) << "order item " << k;
        }
        EXPECT_LT(static_cast<std::size_t>(i), records.size()) << "kind " << kind;
        return static_cast<std::size_t>(i) < records.size() ? &records[static_cast<std::size_t>(i)]
                                                            : nullptr;
    }

    void Check(const Line& l, std::size_t k) {
        if (const auto* r = Take(list.Lines, jkLine, k)) ExpectLine(*r, l, v);
    }
    // An arc record's fields are compared with the written ones, one by one.
    void Check(const Arc& a, std::size_t k) {
        const auto* r = Take(list.Arcs, jkArc, k);
        if (!r) return;
        ExpectBase(r->Base, a.attr, v);
        EXPECT_EQ(+r->CenterX, a.cx);
        EXPECT_EQ(+r->CenterY, a.cy);
        EXPECT_EQ(+r->Radius, a.radius);
        EXPECT_EQ(+r->StartAngle, a.start);
        EXPECT_EQ(+r->ArcAngle, a.sweep);
        EXPECT_EQ(+r->TiltAngle, a.tilt);
        EXPECT_EQ(+r->Flatness, a.flatness);
        EXPECT_EQ(+r->FullCircle, a.full);
    }
    void Check(const Point& p, std::size_t k) {
        if (const auto* r = Take(list.Points, jkPoint, k)) ExpectPoint(*r, p, v);
    }
    void Check(const Text& t, std::size_t k) {
        if (const auto* r = Take(list.Texts, jkText, k)) ExpectText(*r, t, v);
    }
    void Check(const Dimension& d, std::size_t k) {
        const auto* r = Take(list.Dimensions, jkDimension, k);
        if (!r) return;
        ExpectBase(r->Base, d.attr, v);
        ExpectLine(r->Line, d.line, v);
        ExpectText(r->Label, d.label, v);
        if (v >= 420) {
            EXPECT_EQ(+r->SxfMode, d.sxfMode);
            ExpectLine(r->SxfLine1, d.sxfLine1, v);
            ExpectLine(r->SxfLine2, d.sxfLine2, v);
            ExpectPoint(r->SxfPoint1, d.sxfPoints[0], v);
            ExpectPoint(r->SxfPoint2, d.sxfPoints[1], v);
            ExpectPoint(r->SxfPoint3, d.sxfPoints[2], v);
            ExpectPoint(r->SxfPoint4, d.sxfPoints[3], v);
            return;
        }
        // Before 420: each member carries the dimension's attributes and zero geometry; the
        // points have pen style 0 and zero extras.
        EXPECT_EQ(+r->SxfMode, 0);
        for (const auto* l : {&r->SxfLine1, &r->SxfLine2})
            ExpectLine(*l, Line{d.attr, 0, 0, 0, 0}, v);
        Attr pointAttr = d.attr;
        pointAttr.style = 0;
        for (const auto* p : {&r->SxfPoint1, &r->SxfPoint2, &r->SxfPoint3, &r->SxfPoint4}) {
            ExpectPoint(*p, Point{pointAttr, 0, 0, 0, 0, 0, 0}, v);
            EXPECT_EQ(+p->Code, 0u);
            EXPECT_EQ(+p->Rotation, 0.0);
            EXPECT_EQ(+p->Scale, 0.0);
        }
    }
    void Check(const Solid& s, std::size_t k) {
        const auto* r = Take(list.Solids, jkSolid, k);
        if (!r) return;
        ExpectBase(r->Base, s.attr, v);
        EXPECT_EQ((std::array<double, 8>{r->X1, r->Y1, r->X2, r->Y2, r->X3, r->Y3, r->X4, r->Y4}),
                  s.xy);
        // Only a solid of pen colour 10 carries its own colour; any other loads as 0.
        EXPECT_EQ(+r->Color, s.attr.color == 10 ? s.color : 0u);
    }
    void Check(const Insert& i, std::size_t k) {
        const auto* r = Take(list.BlockInserts, jkBlockInsert, k);
        if (!r) return;
        ExpectBase(r->Base, i.attr, v);
        EXPECT_EQ(+r->X, i.x);
        EXPECT_EQ(+r->Y, i.y);
        EXPECT_EQ(+r->ScaleX, i.scaleX);
        EXPECT_EQ(+r->ScaleY, i.scaleY);
        EXPECT_EQ(+r->Rotation, i.rotation);
        EXPECT_EQ(+r->BlockNumber, i.number);
    }
};

} // namespace

// k counts only known objects, as the order list has no entries for UnknownClass items.
void ExpectListMatches(const TEntityList& list, const std::vector<Item>& items, std::int32_t v) {
    ListChecker c{list, v};
    std::size_t k = 0;
    for (const auto& item : items) {
        if (std::holds_alternative<UnknownClass>(item)) continue;
        SCOPED_TRACE("object " + std::to_string(k));
        std::visit(
            [&](const auto& e) {
                // if constexpr keeps Check from being named for UnknownClass, for which it has no
                // overload.
                if constexpr (!std::is_same_v<std::decay_t<decltype(e)>, UnknownClass>)
                    c.Check(e, k);
            },
            item);
        ++k;
    }
    // After the walk, the order list's size and each kind's record count must equal what the items
    // produced.
    EXPECT_EQ(list.OrderList.size(), k);
    EXPECT_EQ(list.LineCount(), c.next[jkLine]);
    EXPECT_EQ(list.ArcCount(), c.next[jkArc]);
    EXPECT_EQ(list.PointCount(), c.next[jkPoint]);
    EXPECT_EQ(list.TextCount(), c.next[jkText]);
    EXPECT_EQ(list.DimensionCount(), c.next[jkDimension]);
    EXPECT_EQ(list.SolidCount(), c.next[jkSolid]);
    EXPECT_EQ(list.BlockInsertCount(), c.next[jkBlockInsert]);
}

void ExpectDrawingMatches(const TJwwData& doc, const Drawing& d) {
    const std::int32_t v = d.header.version;
    {
        SCOPED_TRACE("main list");
        ExpectListMatches(doc, d.items, v);
    }
    std::int32_t n = 0;
    for (const auto& item : d.items)
        n += !std::holds_alternative<UnknownClass>(item);
    // The header's entity count leaves out UnknownClass items.
    EXPECT_EQ(doc.Header.EntityCount, n);
    EXPECT_EQ(doc.Header.BlockDefCount, static_cast<std::int32_t>(d.defs.size()));
    ASSERT_EQ(doc.BlockDefs.size(), d.defs.size());
    for (std::size_t i = 0; i < d.defs.size(); ++i) {
        SCOPED_TRACE("block definition " + std::to_string(i));
        const auto& r = doc.BlockDefs[i];
        const auto& e = d.defs[i];
        ExpectBase(r.Base, e.attr, v);
        EXPECT_EQ(+r.Number, e.number);
        EXPECT_EQ(+r.Referenced, e.referenced);
        // A time written with the top bit set is expected back as the definition's position plus
        // one: 1 for the first definition.
        EXPECT_EQ(+r.Time, e.time & 0x80000000u ? static_cast<std::uint32_t>(i + 1) : e.time);
        EXPECT_EQ(r.Name, e.name);
        std::int32_t members = 0;
        for (const auto& item : e.items)
            members += !std::holds_alternative<UnknownClass>(item);
        EXPECT_EQ(+r.EntityCount, members);
        ExpectListMatches(r, e.items, v);
    }
}

namespace {

// The objects are compared as raw bytes over their whole size.
template <typename T> bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool SameText(const TEntJwwText& a, const TEntJwwText& b) {
    // A text is compared as the bytes of its fixed record part and then its two strings, which are
    // compared as strings.
    return SameBytes<TEntJwwTextRecord>(a, b) && a.FontName == b.FontName && a.Text == b.Text;
}

// ASSERT_EQ on the sizes returns from this helper only, so the caller goes on to its next list.
template <typename T, typename Eq>
void ExpectSameRecords(const TRecordArray<T>& a, const TRecordArray<T>& b, const char* what,
                       Eq eq) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE(eq(a[i], b[i])) << what << " " << i;
}

} // namespace

void ExpectSameList(const TEntityList& a, const TEntityList& b) {
    ASSERT_EQ(a.OrderList.size(), b.OrderList.size());
    for (std::size_t i = 0; i < a.OrderList.size(); ++i) {
        EXPECT_EQ(a.OrderList[i].Kind, b.OrderList[i].Kind) << i;
        EXPECT_EQ(a.OrderList[i].Index, b.OrderList[i].Index) << i;
    }
    auto bytes = [](const auto& x, const auto& y) { return SameBytes(x, y); };
    ExpectSameRecords(a.Lines, b.Lines, "line", bytes);
    ExpectSameRecords(a.Arcs, b.Arcs, "arc", bytes);
    ExpectSameRecords(a.Points, b.Points, "point", bytes);
    ExpectSameRecords(a.Texts, b.Texts, "text", SameText);
    ExpectSameRecords(a.Solids, b.Solids, "solid", bytes);
    ExpectSameRecords(a.BlockInserts, b.BlockInserts, "insert", bytes);
    // A dimension holds a text label, so it is compared member by member, the label through
    // SameText.
    ExpectSameRecords(
        a.Dimensions, b.Dimensions, "dimension",
        [](const TEntJwwDimension& x, const TEntJwwDimension& y) {
            return SameBytes(x.Base, y.Base) && SameBytes(x.Line, y.Line) &&
                   SameText(x.Label, y.Label) && x.SxfMode == y.SxfMode &&
                   SameBytes(x.SxfLine1, y.SxfLine1) && SameBytes(x.SxfLine2, y.SxfLine2) &&
                   SameBytes(x.SxfPoint1, y.SxfPoint1) && SameBytes(x.SxfPoint2, y.SxfPoint2) &&
                   SameBytes(x.SxfPoint3, y.SxfPoint3) && SameBytes(x.SxfPoint4, y.SxfPoint4);
        });
}

// Two loaded documents are compared: counts, the main list, each definition with its used marks
// and list, and the tree's size.
void ExpectSameBody(const TJwwData& a, const TJwwData& b) {
    EXPECT_EQ(a.Header.EntityCount, b.Header.EntityCount);
    EXPECT_EQ(a.Header.BlockDefCount, b.Header.BlockDefCount);
    {
        SCOPED_TRACE("main list");
        ExpectSameList(a, b);
    }
    ASSERT_EQ(a.BlockDefs.size(), b.BlockDefs.size());
    for (std::size_t i = 0; i < a.BlockDefs.size(); ++i) {
        SCOPED_TRACE("block definition " + std::to_string(i));
        const auto& x = a.BlockDefs[i];
        const auto& y = b.BlockDefs[i];
        EXPECT_TRUE(SameBytes<TEntJwwBlockDefRecord>(x, y));
        EXPECT_EQ(x.Name, y.Name);
        EXPECT_EQ(x.EntityCount, y.EntityCount);
        EXPECT_EQ(x.Used, y.Used);
        EXPECT_EQ(x.UsedIndex, y.UsedIndex);
        ExpectSameList(x, y);
    }
    EXPECT_EQ(a.UsedBlockDefCount, b.UsedBlockDefCount);
    EXPECT_EQ(a.BlockTreeCount(), b.BlockTreeCount());
}

// ---------------------------------------------------------------------------------------------
// Sample drawing

Line MakeLine(double seed, Attr attr) {
    // Every coordinate comes from the seed, so distinct seeds give distinct lines: seed 2 gives
    // (2, 2.25) to (-4, 2e6).
    return Line{attr, seed, seed + 0.25, -seed * 2, seed * 1e6};
}

Text MakeText(std::string text, double seed, Attr attr) {
    Text t;
    t.attr = attr;
    t.sx = seed, t.sy = seed + 1, t.ex = seed + 2, t.ey = seed + 3;
    t.kind = 3;
    t.sizeX = 2.5, t.sizeY = 3.5, t.spacing = 0.5, t.angle = 30;
    t.font = "\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e";
    t.text = std::move(text);
    return t;
}

// A drawing of the given version with every entity kind in its main list and two definitions,
// outer and inner, in which outer inserts inner.
Drawing EveryKindDrawing(std::int32_t version) {
    Drawing d;
    d.header = CanonicalHeader(version);
    // Normal attribute values, so that the writer keeps them; all fields distinct.
    auto attr = [](std::uint32_t group, std::uint8_t style, std::uint16_t color) {
        return Attr{group,
                    style,
                    color,
                    static_cast<std::uint16_t>(group * 3 + 1),
                    static_cast<std::uint16_t>(group % 16),
                    static_cast<std::uint16_t>((group + 5) % 16),
                    static_cast<std::uint16_t>(0x100 + group)};
    };
    Arc arc{attr(2, 3, 4), 10.5, 20.5, 5, 0.25, 1.5, 0.125, 0.75, 0};
    // Extended pen styles and colours are kept only from 420 on.
    const bool ext = version >= 420;
    // A full circle: sweep of one whole turn and the full flag set; colour 105 from 420 on, 5
    // before.
    Arc circle{attr(3, 12, ext ? 105 : 5), -1, -2, 3, 0, 6.283185307179586, 0, 1, 1};
    Point plain{attr(4, 1, 5), 7, 8, 1, 0, 0, 0};
    Point symbol{attr(5, 100, 6), 9, 10, 0, 42, 0.5, 2.5};
    // Pen colour 10, so this solid's own colour word is written; the next solid has none.
    Solid own{attr(6, 1, 10), {1, 2, 3, 4, 5, 6, 7, 8}, 0x00FF8040};
    Solid plainSolid{attr(7, 2, 9), {8, 7, 6, 5, 4, 3, 2, 1}, 0};
    Dimension dim;
    dim.attr = attr(8, 77, 3);
    dim.line = MakeLine(11, attr(9, 2, 3));
    dim.label = MakeText("1,234.5", 12, attr(10, 1, 3));
    dim.sxfMode = 3;
    dim.sxfLine1 = MakeLine(13, attr(11, 1, 2));
    dim.sxfLine2 = MakeLine(14, attr(12, 1, 2));
    dim.sxfPoints = {
        Point{attr(13, 100, 2), 1, 2, 0, 7, 0.5, 1.5}, Point{attr(14, 1, 2), 3, 4, 1, 0, 0, 0},
        Point{attr(15, 100, 2), 5, 6, 0, 8, 0.25, 0.5}, Point{attr(16, 1, 2), 7, 8, 0, 0, 0, 0}};
    // The main insert names definition 0, outer, whose insert names 1, inner.
    Insert insert{attr(17, 1, 1), 100, 200, 2, 3, 0.5, 0};
    d.items = {MakeLine(1, attr(1, 1, 1)),
               MakeText("plain text with \x82\xa0", 2, attr(18, 5, 7)),
               arc,
               MakeLine(2, attr(19, ext ? 31 : 4, ext ? 101 : 6)),
               plain,
               symbol,
               dim,
               own,
               plainSolid,
               insert,
               circle,
               MakeText(std::string(300, 'x'), 3, attr(20, 9, 9))};
    // Outer's last member is a solid of pen colour 10, so a definition also carries an own colour
    // word.
    BlockDef outer;
    outer.attr = attr(21, 33, 250);
    outer.number = 0;
    outer.referenced = 7;
    outer.time = 123456;
    outer.name = "outer \x83\x75\x83\x8d\x83\x62\x83\x4e";
    outer.items = {MakeLine(20, attr(22, 1, 1)), Insert{attr(23, 1, 1), 1, 2, 1, 1, 0, 1},
                   Solid{attr(24, 1, 10), {0, 0, 1, 0, 1, 1, 0, 1}, 0x123456}};
    BlockDef inner;
    inner.attr = attr(25, 1, 1);
    inner.number = 1;
    inner.referenced = 0;
    inner.time = 654321;
    inner.name = "inner";
    inner.items = {Arc{attr(26, 1, 2), 0, 0, 1, 0, 1, 0, 1, 0},
                   MakeText("inner text", 4, attr(27, 1, 1))};
    d.defs = {outer, inner};
    // From 700 on, one main text names the first image and a new inner text names the second;
    // inner was copied into defs before the change, so defs[1] is assigned again.
    if (version >= 700) {
        std::get<Text>(d.items[1]).text = "^@BM%temp%first.png,10,20";
        inner.items.push_back(MakeText("^@BM%temp%second.bmp.gz,1", 5, attr(28, 1, 1)));
        d.defs[1] = inner;
        std::string pixels;
        // 5000 bytes of i x 7 cut to a byte each.
        for (int i = 0; i < 5000; ++i)
            pixels.push_back(static_cast<char>(i * 7));
        d.images = {Image{"first.png", pixels, {}}, Image{"second.bmp.gz", "\x1f\x8b small", {}}};
    }
    return d;
}

// ---------------------------------------------------------------------------------------------
// Files

std::string ReadAll(const std::string& path) {
    namespace platform = qs::platform;
    std::string bytes;
    platform::Handle f = platform::kNoHandle;
    // An open that fails gives an empty string, the same as an empty file; the loop ends on a read
    // error or a read of zero bytes.
    if (platform::OpenForReading(path, f) != 0) return bytes;
    char piece[65536];
    std::size_t got = 0;
    while (platform::Read(f, piece, sizeof piece, got) == 0 && got > 0)
        bytes.append(piece, got);
    platform::Close(f);
    return bytes;
}

void WriteAll(const std::string& path, std::string_view bytes) {
    namespace platform = qs::platform;
    platform::Handle f = platform::kNoHandle;
    // The file is created or truncated; the handle is closed before the write's result is
    // asserted, so a failed write leaves no handle open.
    ASSERT_EQ(platform::CreateForWriting(path, platform::Create::Truncate, 0666, f), 0) << path;
    const int e = platform::Write(f, bytes.data(), bytes.size());
    platform::Close(f);
    ASSERT_EQ(e, 0) << path;
}

bool Exists(const std::string& path) {
    qs::platform::Status st;
    // True when GetStatus succeeds on the path.
    return qs::platform::GetStatus(path, st, false) == 0;
}

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    qs::platform::ListFolder(folder, names);
    // Names are sorted so that tests can compare them with fixed lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Hex(std::string_view bytes, std::size_t maxBytes) {
    std::string out;
    // Four chars hold two hex digits, a space and the terminator: "\x01\xAB" gives "01 AB ", and
    // "..." follows when bytes are cut off.
    char buf[4];
    for (std::size_t i = 0; i < bytes.size() && i < maxBytes; ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(bytes[i]));
        out += buf;
    }
    if (bytes.size() > maxBytes) out += "...";
    return out;
}

namespace {

// Contents of a folder are removed before the folder, depth first; a path whose status cannot be
// read is left alone.
void RemoveTree(const std::string& path) {
    qs::platform::Status st;
    if (qs::platform::GetStatus(path, st, false) != 0) return;
    if (st.kind == qs::platform::Kind::Folder) {
        for (const auto& n : ListFolder(path))
            RemoveTree(path + "/" + n);
        qs::platform::RemoveFolder(path);
    } else {
        qs::platform::RemoveFile(path);
    }
}

} // namespace

void JwwTest::SetUp() {
    // A private folder under the temporary folder holds images/ and d/; drawings go into d and
    // images into images/.
    ASSERT_EQ(qs::platform::MakePrivateFolder(qs::platform::TemporaryFolder(), "jwwtest.", dir_),
              0);
    imageDir_ = dir_ + "/images/";
    ASSERT_EQ(qs::platform::MakeFolder(imageDir_), 0);
    // Drawings go into their own folder so that the image folder can be listed apart.
    ASSERT_EQ(qs::platform::MakeFolder(dir_ + "/d"), 0);
    // From here dir_ names the drawing folder, so Path and Put place files there.
    dir_ += "/d";
    ImageFolder = imageDir_;
    DefaultLineType = 1;
    DefaultLineColor = 1;
}

void JwwTest::TearDown() {
    ImageFolder.clear();
    // Taking off the two characters of "/d" gives the private folder, removed with both its
    // subfolders.
    RemoveTree(dir_.substr(0, dir_.size() - 2));
}

std::string JwwTest::Put(const std::string& name, std::string_view bytes) {
    const std::string path = Path(name);
    WriteAll(path, bytes);
    return path;
}

// Writes only the document's entities for version v, reads the bytes back and deletes the file.
std::string JwwTest::WrittenBody(const TJwwData& doc, std::int32_t v) {
    const std::string path = Path("body.bin");
    {
        OutputFile out(path);
        doc.WriteEntities(out, v);
        out.close();
    }
    std::string bytes = ReadAll(path);
    qs::platform::RemoveFile(path);
    return bytes;
}

} // namespace jwwtest
