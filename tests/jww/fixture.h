// Byte-level builder of drawing files for the tests, written from the file layout alone: it never
// calls the product's writer, so a test that compares the product's output with these bytes
// checks the product against an independent encoding.
#pragma once

#include "jww/document.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace jwwtest {

// Little-endian byte sink.
class Bytes {
public:
    void u8(std::uint8_t v) { data_.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void i32(std::int32_t v) { put(static_cast<std::uint32_t>(v), 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void f64(double v);
    void raw(std::string_view s) { data_.append(s); }
    void zeros(std::size_t n) { data_.append(n, '\0'); }
    // Archive string: short form up to 254 bytes, else 0xFF and a uint16 length, and from 65,534
    // bytes on 0xFF, 0xFFFF and a uint32 length.
    void str(std::string_view s);
    // The 0xFF forms whatever the length.
    void longStr(std::string_view s);
    const std::string& data() const { return data_; }
    std::size_t size() const { return data_.size(); }
    void clear() { data_.clear(); }

private:
    void put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            data_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    std::string data_;
};

// ---------------------------------------------------------------------------------------------
// Header

struct LayerGroupValues {
    std::int32_t state = 0, writeLayer = 0;
    double scale = 0.0;
    std::int32_t protect = 0;
    std::string name;
};
struct LayerValues {
    std::int32_t state = 0, protect = 0;
    std::string name;
};
struct ColorValues {
    std::int32_t color = 0, width = 0, printColor = 0, printWidth = 0;
    double pointRadius = 0.0;
};
struct ColorExValues {
    std::int32_t color = 0, width = 0;
    std::string name;
    std::int32_t printColor = 0, printWidth = 0;
    double pointRadius = 0.0;
};
struct LineTypeValues {
    std::uint32_t pattern = 0;
    std::int32_t unitDots = 0, pitch = 0, printPitch = 0;
};
struct LineTypeExValues {
    LineTypeValues t;
    std::string name;
    std::int32_t kind = 0;
    std::array<double, 10> params{};
};
struct ExtraEntryValues {
    double a = 0.0, b = 0.0, c = 0.0;
    std::int32_t n = 0;
};
struct TableCValues {
    double r1 = 0.0, r2 = 0.0, r3 = 0.0;
    std::int32_t n = 0;
};

// Every value a header carries, in the file's terms. Fields a version does not store are simply
// not written.
struct HeaderValues {
    std::string signature = "JwwData.";
    std::int32_t version = 600;
    std::string memo;
    std::int32_t paperSize = 0, writeLayerGroup = 0;
    std::array<LayerGroupValues, 16> groups{};
    std::array<LayerValues, 256> layers{};
    std::array<std::int32_t, 14> reserved{};
    std::array<std::int32_t, 7> a{}; // a[5] is the reserved word
    double b1 = 0, b2 = 0, b3 = 1;
    std::int32_t b4 = 0, b5 = 0;
    double b6 = 1, b7 = 1, b8 = 1, b9 = 0, b10 = 0;
    double c1 = 0, c2 = 0;
    std::int32_t c3 = 0;
    double c4 = 0, c5 = 0, c6 = 0;
    std::int32_t d1 = 0;
    double d2 = 1, d3 = 0, d4 = 0, d5 = 1, d6 = 0, d7 = 0;
    std::array<double, 8> e1{1, 1, 1, 1, 1, 1, 1, 1}, e2{}, e3{};
    std::array<std::int32_t, 8> e4{-1, -1, -1, -1, -1, -1, -1, -1};
    ExtraEntryValues e9, e10;
    std::array<double, 10> f{};
    double f11 = 0;
    std::array<ColorValues, 10> colors{};
    std::array<LineTypeValues, 8> lineTypes{};
    std::array<std::array<std::int32_t, 5>, 5> tableA{};
    std::array<std::array<std::int32_t, 4>, 4> tableB{};
    std::array<std::int32_t, 10> g{};
    std::int32_t g11 = 0; // tail word 11 as stored
    std::int32_t editTime = 0, g13 = 0, g14 = 0, g15 = 0, g16 = 0;
    std::array<double, 9> h{};
    std::int32_t i1 = 0, i2 = 0;
    std::array<ColorExValues, 257> colorsEx{};
    std::array<LineTypeExValues, 33> lineTypesEx{};
    std::array<TableCValues, 10> tableC{};
    double k1 = 0, k2 = 0, k3 = 0;
    std::int32_t k4 = 0, k5 = 0;
    double k6 = 0, k7 = 0;
    std::int32_t k8 = 0;
    std::array<double, 6> k9to14{};
};

// Which blocks a header of version v carries.
struct Layout {
    bool longC;    // block C with C5, C6
    bool longE;    // block E of eight entries, E9, E10
    int tail;      // 0, 44, 104, 136, 144
    bool extended; // extended colours and line types
};
Layout LayoutOf(std::int32_t v);

// A header of the given version with a distinct value in every field, chosen so that the writer's
// rewriting rules leave it as it is: loading and saving it gives the same bytes.
HeaderValues CanonicalHeader(std::int32_t version);
// The values a reader holds after reading h: fields the version does not store keep their
// initial values.
HeaderValues AsLoaded(const HeaderValues& h);
// The header bytes; the layout is that of layoutVersion when given, of h.version otherwise. A
// version below 220 writes the signature and the version only.
std::string HeaderBytes(const HeaderValues& h, std::optional<std::int32_t> layoutVersion = {});
// Every field of doc's header and tables equals e's (taken as loaded values).
void ExpectHeaderEq(const qs::jww::TJwwData& doc, const HeaderValues& e);

// ---------------------------------------------------------------------------------------------
// Body

struct Attr {
    std::uint32_t group = 0;
    std::uint8_t style = 1;
    std::uint16_t color = 1;
    std::uint16_t width = 0;
    std::uint16_t layer = 0, layerGroup = 0, flags = 0;
};
struct Line {
    Attr attr;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct Arc {
    Attr attr;
    double cx = 0, cy = 0, radius = 0, start = 0, sweep = 0, tilt = 0, flatness = 1;
    std::uint32_t full = 0;
};
struct Point {
    Attr attr;
    double x = 0, y = 0;
    std::uint32_t temporary = 0;
    std::uint32_t code = 0; // these three only when attr.style is 100
    double rotation = 0, scale = 0;
};
struct Text {
    Attr attr;
    double sx = 0, sy = 0, ex = 0, ey = 0;
    std::uint32_t kind = 0;
    double sizeX = 0, sizeY = 0, spacing = 0, angle = 0;
    std::string font, text;
};
struct Dimension {
    Attr attr;
    Line line;
    Text label;
    std::uint16_t sxfMode = 0; // this and the six members from version 420 on
    Line sxfLine1, sxfLine2;
    std::array<Point, 4> sxfPoints{};
};
struct Solid {
    Attr attr;
    std::array<double, 8> xy{};
    std::uint32_t color = 0; // only when attr.color is 10
};
struct Insert {
    Attr attr;
    double x = 0, y = 0, scaleX = 1, scaleY = 1, rotation = 0;
    std::int32_t number = 0;
};
// A new-class tag naming a class that is none of the entity classes; no body follows.
struct UnknownClass {
    std::string name;
};
using Item = std::variant<Line, Arc, Point, Text, Dimension, Solid, Insert, UnknownClass>;

struct BlockDef {
    Attr attr;
    std::int32_t number = 0;
    std::uint32_t referenced = 0, time = 0;
    std::uint64_t timeExtra = 0; // written when time has its top bit set
    std::string name;
    std::vector<Item> items;
};

struct Image {
    std::string name;
    std::string data;
    std::optional<std::uint32_t> storedSize; // size field when it must differ from data.size()
};

struct Drawing {
    HeaderValues header;
    std::vector<Item> items;
    std::vector<BlockDef> defs;
    std::vector<Image> images; // written from version 700 on
    // Stream variations.
    bool longRefs = false;     // class references always in the 0x7FFF form
    bool escapeCounts = false; // counts always in the 0xFFFF form
    std::optional<std::uint16_t> schema;
    std::optional<std::int32_t> imageCount;
};

void PutAttr(Bytes& b, const Attr& a, std::int32_t version);
std::string BodyBytes(const Drawing& d);
std::string DrawingBytes(const Drawing& d);

// Writes a drawing to a file object by object, in the encoding of DrawingBytes, for drawings too
// large to hold as a list of items. d gives the header and the stream variations; its items,
// definitions and images are not written: pass them to the calls below in file order (the main
// list's count, its objects, the definitions' count, the definitions, from 700 the images).
class DrawingFileWriter {
public:
    DrawingFileWriter(const std::string& path, const Drawing& d);
    ~DrawingFileWriter();
    void Count(std::int64_t n);
    void Object(const Item& item);
    void Def(const BlockDef& def);
    void Images(const std::vector<Image>& images);
    // Writes what is left; false when the file could not be written whole.
    bool Close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Loaded records equal the items (in list order, with order list and per-kind indexes), as a
// reader of version v holds them: no pen width before 351, SXF members derived before 420.
void ExpectListMatches(const qs::jww::TEntityList& list, const std::vector<Item>& items,
                       std::int32_t version);
void ExpectDrawingMatches(const qs::jww::TJwwData& doc, const Drawing& d);

// Two documents hold the same body, record by record.
void ExpectSameList(const qs::jww::TEntityList& a, const qs::jww::TEntityList& b);
void ExpectSameBody(const qs::jww::TJwwData& a, const qs::jww::TJwwData& b);

// A drawing of the given version with every entity kind (both point and solid forms), two block
// definitions reached from the main list, one of them with a member registering a class of its
// own, and from 700 two referenced images.
Drawing EveryKindDrawing(std::int32_t version);

Line MakeLine(double seed, Attr attr = {});
Text MakeText(std::string text, double seed = 1, Attr attr = {});

// ---------------------------------------------------------------------------------------------
// Files

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, std::string_view bytes);
bool Exists(const std::string& path);
std::vector<std::string> ListFolder(const std::string& folder);
std::string Hex(std::string_view bytes, std::size_t maxBytes = 64);

// Every test gets a private folder for drawings and one for images (set as ImageFolder); both are
// removed afterwards and the image list emptied.
class JwwTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // The file that holds the image of that stored name in doc (empty when it has none).
    static std::string ImageFile(const qs::jww::TJwwData& doc, const std::string& name) {
        for (const auto& image : doc.BindImages())
            if (image.Name == name) return image.TempPath;
        return {};
    }
    // Writes the drawing's bytes to a file of the folder and answers its path.
    std::string Put(const std::string& name, std::string_view bytes);
    // The body as WriteEntities writes it for version v.
    std::string WrittenBody(const qs::jww::TJwwData& doc, std::int32_t v);

    std::string dir_;
    std::string imageDir_; // with a trailing '/'
};

} // namespace jwwtest
