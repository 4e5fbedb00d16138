// The binary workbook reader on hand-made BIFF8 streams and compound files: the records other
// writers use, shared strings split across CONTINUE records, small streams in the mini stream,
// 4096-byte sectors, and damaged files, which must fail with BookFileError and nothing worse.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "workbook/cell_text.h"
#include "workbook/xls/compound_file.h"
#include "workbook/xls/xls.h"

namespace qs::workbook {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian byte building.
struct Data {
    // The bytes written so far; every helper appends to them and returns *this so calls chain.
    Bytes b;
    Data& U8(std::uint32_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // U16 and U32 are built from U8 with the low byte first, so values are little-endian; the cast
    // in U8 drops the bits above each byte.
    Data& U16(std::uint32_t v) { return U8(v).U8(v >> 8); }
    Data& U32(std::uint32_t v) { return U16(v).U16(v >> 16); }
    // The double's bit pattern is copied raw and written as two little-endian halves, low word
    // first.
    Data& F64(double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        return U32(static_cast<std::uint32_t>(v)).U32(static_cast<std::uint32_t>(v >> 32));
    }
    // Each char becomes one byte, so the text must already be one byte per character, as
    // "caf\xE9!" is.
    Data& Latin1(std::string_view s) {
        for (char c : s)
            U8(static_cast<std::uint8_t>(c));
        return *this;
    }
    // Each UTF-16 unit becomes two little-endian bytes, for the 16-bit character form.
    Data& Wide(std::u16string_view s) {
        for (char16_t c : s)
            U16(c);
        return *this;
    }
    // The shared prefix of a cell record: row, column and a third field fixed at 15.
    Data& Cell(std::uint16_t row, std::uint16_t col) { return U16(row).U16(col).U16(15); }
};

// Overwrites four bytes, little-endian, at a given offset; the offset plus 4 must lie within b.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One record before serializing. Its length is not stored here; Serialize derives it from data.
struct Rec {
    std::uint16_t type;
    Bytes data;
};

// Record types used to build the test streams.
constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A, kBoundSheet = 0x0085, kSst = 0x00FC,
                        kContinue = 0x003C, kLabelSst = 0x00FD, kLabel = 0x0204, kRString = 0x00D6,
                        kNumber = 0x0203, kRk = 0x027E, kMulRk = 0x00BD, kBoolErr = 0x0205,
                        kFormula = 0x0006, kString = 0x0207, kShrFmla = 0x04BC, kBlank = 0x0201,
                        kMulBlank = 0x00BE;

// A BOF body: the version word (0x0600 unless given), the substream kind (0x0005 for the globals,
// 0x0010 for a worksheet, 0x0020 for an embedded chart in these tests), then fixed fields.
Rec Bof(std::uint16_t kind, std::uint16_t version = 0x0600) {
    return {kBof, Data().U16(version).U16(kind).U16(0).U16(0).U32(0).U32(6).b};
}

// Each record is a 16-bit type, a 16-bit length and then the body. Because U16 keeps only the low
// 16 bits, a body must stay under 65536 bytes for its length to be right.
Bytes Serialize(const std::vector<Rec>& records) {
    Data s;
    for (const auto& r : records) {
        s.U16(r.type).U16(static_cast<std::uint32_t>(r.data.size()));
        s.b.insert(s.b.end(), r.data.begin(), r.data.end());
    }
    return s.b;
}

// A workbook stream: globals (the given records, then one worksheet "Sheet1" and, before it, a
// chart sheet the reader passes over), then the worksheet's substream holding `cells`.
Bytes Stream(const std::vector<Rec>& globals, const std::vector<Rec>& cells) {
    Data s;
    auto put = [&s](const Rec& r) {
        Bytes b = Serialize({r});
        s.b.insert(s.b.end(), b.begin(), b.end());
    };
    put(Bof(0x0005));
    // The chart's BOUNDSHEET keeps offset 0. After the offset come two bytes (the second is 2
    // here, 0 for the worksheet), then the name length and a flag: 0 for 8-bit characters, 1 for
    // 16-bit ones.
    put({kBoundSheet, Data().U32(0).U8(0).U8(2).U8(5).U8(0).Latin1("Chart").b});
    // Records where the worksheet's BOUNDSHEET body starts, 4 bytes past its header; its first
    // field is patched below with the worksheet substream's offset.
    std::size_t offset_at = s.b.size() + 4;
    put({kBoundSheet, Data().U32(0).U8(0).U8(0).U8(6).U8(1).Wide(u"Sheet1").b});
    for (const auto& r : globals)
        put(r);
    put({kEof, {}});
    // The offset is known only once the globals and their EOF are written: it is the current size,
    // where the worksheet's BOF goes next.
    Put32(s.b, offset_at, static_cast<std::uint32_t>(s.b.size()));
    put(Bof(0x0010));
    for (const auto& r : cells)
        put(r);
    put({kEof, {}});
    return s.b;
}

// A compound file holding `stream` as "Workbook": directory in sector 0, the allocation table in
// the sectors after it, then the mini allocation table and mini stream (streams below 4096 bytes)
// or the stream itself.
struct Container {
    // The whole file image, header included.
    Bytes bytes;
    std::uint32_t sector_size;
    // Sector numbers of the mini allocation table and of the data (the mini stream, in the mini
    // case), kept so tests can patch them.
    std::uint32_t mini_fat_at, data_at; // sectors
    // The header takes one sector's room, so sector s starts at (s + 1) × sector size; with
    // 512-byte sectors, sector 0 is at 512.
    std::size_t Sector(std::uint32_t s) const { return (s + 1) * std::size_t{sector_size}; }
    // Allocation sectors are consecutive from sector 1, so entry e lies 4·e bytes past that
    // sector's start; with 512-byte sectors, entry 10 is at 1024 + 40 = 1064.
    std::size_t Fat(std::uint32_t entry) const { return Sector(1) + 4 * entry; }
    // Directory entries are 128 bytes each, starting at sector 0.
    std::size_t DirEntry(std::uint32_t i) const { return Sector(0) + 128 * i; }
};

Container MakeContainer(const Bytes& stream, std::uint32_t shift = 9,
                        std::u16string_view name = u"Workbook") {
    const std::uint32_t ss = 1u << shift, per = ss / 4;
    // Streams below 4096 bytes go into the mini stream in 64-byte mini sectors, matching the
    // cutoff written at header offset 56.
    const bool mini = stream.size() < 4096;
    Bytes data = stream, mini_fat;
    if (mini) {
        // Mini sectors needed, rounded up: a 150-byte stream takes 3, chained 0→1→2, and 2 ends
        // the chain.
        std::uint32_t n = static_cast<std::uint32_t>((stream.size() + 63) / 64);
        Data m;
        for (std::uint32_t i = 0; i < n; ++i)
            m.U32(i + 1 < n ? i + 1 : 0xFFFFFFFE);
        mini_fat = m.b;
        // The mini table fills one whole sector, with unused entries set to 0xFF bytes. The
        // 4096-byte limit keeps n at 64 or fewer, within the 128 entries of a 512-byte sector.
        mini_fat.resize(ss, 0xFF);
        // The mini stream itself is padded to whole mini sectors.
        data.resize(n * 64);
    }
    const std::uint32_t data_sectors = static_cast<std::uint32_t>((data.size() + ss - 1) / ss);
    // All sectors other than allocation ones: the directory, the mini table if there is one, and
    // the data.
    const std::uint32_t other = 1 + (mini ? 1 : 0) + data_sectors;
    std::uint32_t fat_sectors = 1;
    // The allocation table must also cover its own sectors. With 512-byte sectors (per = 128) and
    // 300 data sectors, other = 301; two sectors give 256 < 303, and three give 384 ≥ 304.
    while (fat_sectors * per < other + fat_sectors)
        ++fat_sectors;
    const std::uint32_t first_fat = 1, mini_fat_at = 1 + fat_sectors;
    const std::uint32_t data_at = mini_fat_at + (mini ? 1 : 0);
    const std::uint32_t total = data_at + data_sectors;

    // total + 1 sectors, because the header occupies one sector's room before sector 0.
    Container c{Bytes(std::size_t{total + 1} * ss, 0), ss, mini_fat_at, data_at};
    Bytes& b = c.bytes;
    const std::uint8_t magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(std::begin(magic), std::end(magic), b.begin());
    // The version byte follows the sector size (3 for 512, 4 for 4096). Then come the byte-order
    // mark, the sector shift and a mini shift of 6, since 2^6 gives the 64-byte mini sectors used
    // above.
    b[26] = shift == 9 ? 3 : 4;
    b[28] = 0xFE, b[29] = 0xFF, b[30] = static_cast<std::uint8_t>(shift), b[32] = 6;
    // Header counts and starts: the allocation sector count, the directory at sector 0, the
    // 4096-byte mini cutoff, the mini table's sector and count, and no extension chain.
    Put32(b, 44, fat_sectors);
    Put32(b, 48, 0);
    Put32(b, 56, 4096);
    Put32(b, 60, mini ? mini_fat_at : 0xFFFFFFFE);
    Put32(b, 64, mini ? 1 : 0);
    Put32(b, 68, 0xFFFFFFFE);
    // The header lists up to 109 allocation sectors directly; unused slots are 0xFFFFFFFF.
    for (std::uint32_t i = 0; i < 109; ++i)
        Put32(b, 76 + 4 * i, i < fat_sectors ? first_fat + i : 0xFFFFFFFF);
    // Every entry is first marked free (0xFFFFFFFF). Then the directory is claimed as a one-sector
    // chain, the allocation sectors as 0xFFFFFFFD, then the mini table and the data chain.
    for (std::uint32_t s = 0; s < fat_sectors * per; ++s)
        Put32(b, c.Fat(s), 0xFFFFFFFF);
    Put32(b, c.Fat(0), 0xFFFFFFFE);
    for (std::uint32_t i = 0; i < fat_sectors; ++i)
        Put32(b, c.Fat(first_fat + i), 0xFFFFFFFD);
    if (mini) Put32(b, c.Fat(mini_fat_at), 0xFFFFFFFE);
    // Data sectors chain consecutively, and the last one holds the end-of-chain value 0xFFFFFFFE.
    for (std::uint32_t i = 0; i < data_sectors; ++i)
        Put32(b, c.Fat(data_at + i), i + 1 < data_sectors ? data_at + i + 1 : 0xFFFFFFFE);
    if (mini) std::copy(mini_fat.begin(), mini_fat.end(), b.begin() + c.Sector(mini_fat_at));
    std::copy(data.begin(), data.end(), b.begin() + c.Sector(data_at));

    // Writes one 128-byte directory entry: the UTF-16 name, its byte length counting the
    // terminator, the type, two empty sibling links, the child, the start sector and the size.
    auto entry = [&](std::uint32_t i, std::u16string_view n, std::uint8_t type, std::uint32_t child,
                     std::uint32_t start, std::uint32_t size) {
        std::size_t at = c.DirEntry(i);
        for (std::size_t k = 0; k < n.size(); ++k) {
            b[at + 2 * k] = static_cast<std::uint8_t>(n[k]);
            b[at + 2 * k + 1] = static_cast<std::uint8_t>(n[k] >> 8);
        }
        // For "Workbook" (8 units) the length is 2 × 9 = 18.
        b[at + 64] = static_cast<std::uint8_t>(2 * (n.size() + 1));
        b[at + 66] = type;
        Put32(b, at + 68, 0xFFFFFFFF);
        Put32(b, at + 72, 0xFFFFFFFF);
        Put32(b, at + 76, child);
        Put32(b, at + 116, start);
        Put32(b, at + 120, size);
    };
    // The root entry (type 5) points at the padded mini stream in the mini case, otherwise at no
    // sector with size 0.
    entry(0, u"Root Entry", 5, 1, mini ? data_at : 0xFFFFFFFE,
          mini ? static_cast<std::uint32_t>(data.size()) : 0);
    // The stream entry (type 2) starts at mini sector 0 in the mini case, otherwise at data_at;
    // its size is the stream's unpadded length.
    entry(1, name, 2, 0xFFFFFFFF, mini ? 0 : data_at, static_cast<std::uint32_t>(stream.size()));
    // The rest of the directory sector gets empty entries of type 0 with no child.
    for (std::uint32_t i = 2; i < ss / 128; ++i)
        entry(i, u"", 0, 0xFFFFFFFF, 0, 0);
    return c;
}

class XlsWorkbookReader : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own directory named by process id and test name, so concurrent runs
        // and different tests do not collide.
        dir_ = std::filesystem::temp_directory_path() /
               ("qs_xlsr_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // Removes the directory and every file the test saved there.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Always the same name, so each call overwrites the file the test saved before.
    std::string Save(const Bytes& bytes) {
        std::string path = (dir_ / "book.xls").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    Book Read(const Bytes& bytes) { return ReadXls(Save(bytes)); }
    // Reads a stream written into a compound file by our writer.
    Book ReadStream(const Bytes& stream) {
        std::string path = (dir_ / "stream.xls").string();
        // The container comes from WriteCompoundFile rather than MakeContainer, so stream damage
        // is tested apart from the container layout.
        WriteCompoundFile(path, u"Workbook", stream);
        return ReadXls(path);
    }
    // The outcome of reading damaged bytes: a book or BookFileError, anything else fails.
    void ExpectReadOrRefused(const Bytes& bytes) {
        try {
            // The book is dropped because only the kind of outcome matters; any exception other
            // than BookFileError propagates and fails the test.
            Read(bytes);
        } catch (const BookFileError&) {
        }
    }

    std::filesystem::path dir_;
};

// Renders a cell value as a short text for comparisons: texts in quotes, numbers to 15 significant
// digits, errors and dates by their texts, and "empty" for anything left.
std::string Show(const CellValue& v) {
    if (auto* s = std::get_if<Text>(&v)) return "'" + **s + "'";
    if (auto* d = std::get_if<double>(&v)) {
        char buf[40];
        // %.15g prints 12.34 as 12.34 rather than its full binary expansion, matching the expected
        // strings.
        std::snprintf(buf, sizeof buf, "%.15g", *d);
        return buf;
    }
    if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (auto* e = std::get_if<CellError>(&v)) return std::string(ErrorText(e->code));
    if (auto* d = std::get_if<DateTime>(&v)) return "date " + DateText(*d);
    if (std::holds_alternative<NoStoredResult>(v)) return "no stored result";
    return "empty";
}

// An RK integer: the value shifted left by 2, with bit 1 set and bit 0 set for the cents form;
// RkInt(1234, true) is expected back as 12.34.
std::uint32_t RkInt(std::int32_t v, bool cents = false) {
    return (static_cast<std::uint32_t>(v) << 2) | 2u | (cents ? 1u : 0u);
}
// An RK float keeps only the double's upper 32 bits, so it fits values whose low 32 bits are zero,
// such as 0.5 and 250.0; with the cents bit, 250.0 is expected back as 2.5.
std::uint32_t RkFloat(double d, bool cents = false) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return static_cast<std::uint32_t>(bits >> 32) | (cents ? 1u : 0u);
}

TEST_F(XlsWorkbookReader, CellRecordsOfOtherWriters) {
    // One worksheet of many record kinds. It holds LABEL in both widths, an RSTRING with a run,
    // all four RK forms, MULRK and BOOLERR. Formulas give a number, a string taken from the STRING
    // after SHRFMLA, a truth value, an empty text and an error. BLANK and MULBLANK follow, then an
    // embedded chart substream whose number at row 6 must not reach the sheet, and a cell at the
    // last row and column.
    const std::vector<Rec> cells = {
        {kLabel, Data().Cell(0, 0).U16(5).U8(0).Latin1("caf\xE9!").b},
        {kLabel, Data().Cell(0, 1).U16(2).U8(1).Wide(u"図面").b},
        {kRString, Data().Cell(0, 2).U16(3).U8(0).Latin1("run").U16(1).U16(0).U16(1).b},
        {kLabel, Data().Cell(0, 3).U16(0).U8(0).b}, // an empty text is an empty cell
        {kNumber, Data().Cell(1, 0).F64(-2.5).b},
        {kRk, Data().Cell(1, 1).U32(RkInt(-12)).b},
        {kRk, Data().Cell(1, 2).U32(RkInt(1234, true)).b},
        {kRk, Data().Cell(1, 3).U32(RkFloat(0.5)).b},
        {kRk, Data().Cell(1, 4).U32(RkFloat(250.0, true)).b},
        {kMulRk, Data()
                     .U16(2)
                     .U16(253)
                     .U16(15)
                     .U32(RkInt(1))
                     .U16(15)
                     .U32(RkInt(2))
                     .U16(15)
                     .U32(RkInt(3))
                     .U16(255)
                     .b},
        {kBoolErr, Data().Cell(3, 0).U8(1).U8(0).b},
        {kBoolErr, Data().Cell(3, 1).U8(0).U8(0).b},
        {kBoolErr, Data().Cell(3, 2).U8(0x07).U8(1).b}, // #DIV/0!
        {kFormula, Data().Cell(4, 0).F64(3).U16(0).U32(0).U16(0).b},
        {kFormula, Data().Cell(4, 1).U8(0).U8(0).U32(0).U16(0xFFFF).U16(0).U32(0).U16(0).b},
        {kShrFmla, Data().U32(0).U16(0).b},
        {kString, Data().U16(3).U8(1).Wide(u"文字列").b},
        {kFormula,
         Data().Cell(4, 2).U8(1).U8(0).U8(1).U8(0).U16(0).U16(0xFFFF).U16(0).U32(0).U16(0).b},
        {kFormula, Data().Cell(4, 3).U8(3).U8(0).U32(0).U16(0xFFFF).U16(0).U32(0).U16(0).b},
        {kFormula,
         Data().Cell(4, 4).U8(2).U8(0).U8(7).U8(0).U16(0).U16(0xFFFF).U16(0).U32(0).U16(0).b},
        {kBlank, Data().Cell(5, 0).b},
        {kMulBlank, Data().U16(5).U16(1).U16(15).U16(15).U16(2).b},
        // An embedded chart's substream: its records are not the sheet's.
        Bof(0x0020),
        {kNumber, Data().Cell(6, 0).F64(99).b},
        {kEof, {}},
        {kNumber, Data().Cell(65535, 255).F64(7).b},
    };
    // The MULRK starts at row 2, column 253 and ends at the column its last field names, 255, so
    // it fills columns 253 to 255.
    const std::vector<std::pair<std::pair<int, int>, std::string>> expected = {
        {{0, 0}, "'café!'"},
        {{0, 1}, "'図面'"},
        {{0, 2}, "'run'"},
        {{0, 3}, "empty"},
        {{1, 0}, "-2.5"},
        {{1, 1}, "-12"},
        {{1, 2}, "12.34"},
        {{1, 3}, "0.5"},
        {{1, 4}, "2.5"},
        {{2, 253}, "1"},
        {{2, 254}, "2"},
        {{2, 255}, "3"},
        {{3, 0}, "true"},
        {{3, 1}, "false"},
        {{3, 2}, "#DIV/0!"},
        {{4, 0}, "3"},
        {{4, 1}, "'文字列'"},
        {{4, 2}, "true"},
        {{4, 4}, "#DIV/0!"},
        // An empty text as the result, in a book that names no calculation: the placeholder of a
        // maker that computes nothing.
        {{4, 3}, "no stored result"},
        {{5, 0}, "empty"},
        {{5, 1}, "empty"},
        {{6, 0}, "empty"},
        {{65535, 255}, "7"},
    };
    // Read twice: small enough for the mini stream, and padded with zeros to 5000 bytes so it lies
    // in regular sectors; the padding follows the last EOF.
    for (bool mini : {false, true}) {
        SCOPED_TRACE(mini ? "in the mini stream" : "in regular sectors");
        Bytes stream = Stream({}, cells);
        if (!mini) stream.resize(5000, 0); // past the mini-stream size; padding after the end
        Book book = Read(MakeContainer(stream).bytes);
        ASSERT_EQ(book.sheets.size(), 1u);
        const Sheet& sheet = *book.sheets[0];
        EXPECT_EQ(sheet.name, "Sheet1");
        for (const auto& [at, text] : expected)
            EXPECT_EQ(Show(sheet.At(at.first, at.second)), text) << at.first << "," << at.second;
        // The cell at row 65535 makes 65536 used rows, the most that 16-bit row numbers allow.
        EXPECT_EQ(sheet.UsedRows(), 65536u);
    }
}

// A formula's stored result is read unless the file says it is none: the formula asks to be
// computed always or when the book is opened, or its result is an empty text (the placeholder of
// a maker without a calculation engine) in a book that names no calculation (RECALCID).
TEST_F(XlsWorkbookReader, FormulasWhoseResultIsNotStored) {
    constexpr std::uint16_t kRecalcId = 0x01C1;
    // A formula at row 0 with a stored number 3 and the given option flags.
    const auto number = [](std::uint16_t col, std::uint16_t options) {
        return Rec{kFormula, Data().Cell(0, col).F64(3).U16(options).U32(0).U16(0).b};
    };
    const std::vector<Rec> cells = {
        number(0, 0x0000),
        number(1, 0x0001), // computed always
        number(2, 0x0002), // computed when the book is opened
        number(3, 0x0008), // part of a shared formula: its result is read
        {kFormula, Data().Cell(0, 4).U8(3).U8(0).U32(0).U16(0xFFFF).U16(0).U32(0).U16(0).b},
        {kFormula, Data().Cell(0, 5).U8(0).U8(0).U32(0).U16(0xFFFF).U16(0).U32(0).U16(0).b},
        {kString, Data().U16(0).U8(0).b},
    };
    // The same cells are read with and without a RECALCID record in the globals; only the
    // empty-text result at column 4 depends on it.
    for (const bool recalcId : {false, true}) {
        SCOPED_TRACE(recalcId ? "a book that names its calculation" : "a book that does not");
        std::vector<Rec> globals;
        // Only the presence of this record is under test.
        if (recalcId) globals.push_back({kRecalcId, Data().U16(kRecalcId).U16(0).U32(0x1D6B2).b});
        Book book = Read(MakeContainer(Stream(globals, cells)).bytes);
        const Sheet& sheet = *book.sheets.at(0);
        EXPECT_EQ(Show(sheet.At(0, 0)), "3");
        EXPECT_EQ(Show(sheet.At(0, 1)), "no stored result");
        EXPECT_EQ(Show(sheet.At(0, 2)), "no stored result");
        EXPECT_EQ(Show(sheet.At(0, 3)), "3");
        EXPECT_EQ(Show(sheet.At(0, 4)), recalcId ? "empty" : "no stored result");
        EXPECT_EQ(Show(sheet.At(0, 5)), "empty"); // an empty text of its own STRING record
    }
}

TEST_F(XlsWorkbookReader, ContainerVariants) {
    const Bytes stream = Stream({}, {{kNumber, Data().Cell(0, 0).F64(1).b}});
    // Padded to 20000 bytes so the stream lies in regular sectors rather than the mini stream.
    Bytes big = stream;
    big.resize(20000, 0);
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"4096-byte sectors", MakeContainer(big, 12).bytes},
        {"4096-byte sectors, mini stream", MakeContainer(stream, 12).bytes},
        {"name in other case", MakeContainer(big, 9, u"WORKBOOK").bytes},
        {"older stream name", MakeContainer(big, 9, u"Book").bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Book book = Read(c.file);
        EXPECT_EQ(Show(book.sheets[0]->At(0, 0)), "1");
    }
    // A name that merely starts with "Workbook" is not taken for the stream.
    EXPECT_THROW(Read(MakeContainer(big, 9, u"Workbook2").bytes), BookFileError);
}

// Shared strings split across CONTINUE records at every kind of place: between strings (no option
// byte), inside 8-bit characters going on as 16-bit ones and back, inside rich-text runs and
// inside phonetic data (plain bytes, no option byte).
TEST_F(XlsWorkbookReader, SharedStringsAcrossContinueRecords) {
    // Five strings, all five distinct. "abc" fits whole; the second declares 6 characters but
    // holds only "def" here.
    Rec sst{kSst, Data().U32(5).U32(5).U16(3).U8(0).Latin1("abc").U16(6).U8(0).Latin1("def").b};
    // A split string's CONTINUE opens with a new option byte: 1 makes ゞ表, characters 4 and 5,
    // 16-bit.
    Rec c1{kContinue, Data().U8(1).Wide(u"ゞ表").b};
    // Option 0 returns to 8 bits for "g", ending the second string. The third ("hi") has the rich
    // flag 0x08 with 2 runs, but only one 4-byte run fits here.
    Rec c2{kContinue, Data().U8(0).Latin1("g").U16(2).U8(0x08).U16(2).Latin1("hi").U32(0).b};
    // The second run opens this record with no option byte. The fourth string then has flags 0x05
    // (16-bit and phonetic) with 6 phonetic bytes; ルビ is 2 of its 4 characters.
    Rec c3{kContinue, Data().U32(0).U16(4).U8(0x05).U32(6).Wide(u"ルビ").b};
    // "つき" resumes after a new option byte 1. The 6 phonetic bytes that follow are plain data with
    // no option byte.
    Rec c4{kContinue, Data().U8(1).Wide(u"つき").U32(0).U16(0).b};
    // Split between strings: no option byte, just the fifth string "z".
    Rec c5{kContinue, Data().U16(1).U8(0).Latin1("z").b};
    std::vector<Rec> cells;
    // Row i refers to shared string i.
    for (std::uint16_t i = 0; i < 5; ++i)
        cells.push_back({kLabelSst, Data().Cell(i, 0).U32(i).b});
    const Book book = ReadStream(Stream({sst, c1, c2, c3, c4, c5}, cells));
    const Sheet& sheet = *book.sheets[0];
    const char* expected[] = {"abc", "defゞ表g", "hi", "ルビつき", "z"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Show(sheet.At(i, 0)), std::string("'") + expected[i] + "'") << i;
}

// Our writer's shared-string table for 65535 rows of distinct texts spans hundreds of CONTINUE
// records, with strings split in both character widths; every cell comes back.
TEST_F(XlsWorkbookReader, LongSharedStringTableRoundTrip) {
    auto sheet = std::make_shared<Sheet>();
    sheet->name = "長い表";
    // Lengths vary by r % 37 and r % 11 extra characters, so splits fall at many offsets. Column 1
    // begins with 行, which needs more than one byte, so those texts use the 16-bit form.
    for (int r = 0; r < 65535; ++r) {
        sheet->Set(r, 0, MakeText("row " + std::to_string(r) + std::string(r % 37, 'x')));
        sheet->Set(r, 1, MakeText("行" + std::to_string(r) + std::string(r % 11, 'y')));
    }
    sheet->Set(7, 2, 1.25);
    sheet->Set(8, 2, true);
    Book book;
    book.sheets.push_back(sheet);
    std::string path = (dir_ / "long.xls").string();
    WriteXls(book, path);
    Book back = ReadXls(path);
    const Sheet& s = *back.sheets[0];
    EXPECT_EQ(s.name, "長い表");
    ASSERT_EQ(s.UsedRows(), 65535u);
    // Mismatches are counted rather than asserted per cell, so a failure reports once instead of
    // 131070 times.
    int wrong = 0;
    for (int r = 0; r < 65535; ++r)
        for (int c = 0; c < 2; ++c)
            wrong += Show(s.At(r, c)) != Show(sheet->At(r, c));
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Show(s.At(7, 2)), "1.25");
    EXPECT_EQ(Show(s.At(8, 2)), "true");
}

TEST_F(XlsWorkbookReader, DamagedStreamsAreRefused) {
    const Rec number{kNumber, Data().Cell(0, 0).F64(1).b};
    // One shared string "abc"; the out-of-range case refers to index 1 of it.
    const Rec sst{kSst, Data().U32(1).U32(1).U16(3).U8(0).Latin1("abc").b};
    struct Case {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"shared-string count larger than the data",
         Stream({{kSst, Data().U32(3).U32(3).U16(3).U8(0).Latin1("abc").b}}, {number})},
        {"string longer than its records",
         Stream({{kSst, Data().U32(1).U32(1).U16(300).U8(1).Wide(u"ab").b}}, {number})},
        {"string cut in the middle of a 16-bit character",
         Stream({{kSst, Data().U32(1).U32(1).U16(2).U8(1).U8('a').b},
                 {kContinue, Data().U8(0).U8(1).U8('b').b}},
                {number})},
        {"shared string that does not exist",
         Stream({sst}, {{kLabelSst, Data().Cell(0, 0).U32(1).b}})},
        {"column beyond the last one", Stream({}, {{kNumber, Data().Cell(0, 256).F64(1).b}})},
        {"MULRK beyond the last column",
         Stream({}, {{kMulRk, Data().U16(0).U16(255).U16(15).U32(2).U16(15).U32(2).U16(256).b}})},
        {"MULRK of a broken length", Stream({}, {{kMulRk, Data().U16(0).U16(0).U16(15).U32(2).b}})},
        {"cell record too short", Stream({}, {{kNumber, Data().Cell(0, 0).U32(0).b}})},
        {"label longer than its record", Stream({}, {{kLabel, Data().Cell(0, 0).U16(9).U8(0).b}})},
        {"not BIFF8",
         [&number] {
             // Bytes 4 and 5 are the BOF's version word, right after the 4-byte record header;
             // writing 0x0500 replaces 0x0600.
             Bytes s = Stream({}, {number});
             s[4] = 0x00, s[5] = 0x05;
             return s;
         }()},
        {"record longer than the stream", Data().U16(kBof).U16(0xFFFF).U16(0x600).U16(5).b},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(ReadStream(c.stream), BookFileError);
    }
    // A book of chart sheets only opens without worksheets (asking for one is what fails).
    EXPECT_TRUE(
        ReadStream(Serialize({Bof(0x0005),
                              {kBoundSheet, Data().U32(0).U8(0).U8(2).U8(1).U8(0).Latin1("C").b},
                              {kEof, {}}}))
            .sheets.empty());
    // Cut anywhere, the stream (padded with zeros to the container's minimum) is refused.
    const Bytes good = Stream({sst}, {{kLabelSst, Data().Cell(0, 0).U32(0).b}, number});
    // The uncut stream: the shared string, a LABELSST using it and a number.
    ASSERT_NO_THROW(ReadStream(good));
    // n stops at the start of the final EOF (0x000A, length 0). A cut after its type byte would be
    // completed into that same record by the padding zeros.
    for (std::size_t n = 0; n + 4 <= good.size(); ++n) { // zeros would restore a cut EOF
        SCOPED_TRACE(n);
        EXPECT_THROW(ReadStream(Bytes(good.begin(), good.begin() + n)), BookFileError);
    }
}

TEST_F(XlsWorkbookReader, DamagedContainersAreRefused) {
    Bytes stream = Stream({}, {{kNumber, Data().Cell(0, 0).F64(1).b}});
    const Bytes small = stream;
    // 300 sectors of 512 bytes: too big for the mini stream and needing 3 allocation sectors, so
    // the data starts at sector 4.
    stream.resize(300 * 512, 0);
    const Container good = MakeContainer(stream); // directory, 3 allocation sectors, the stream
    const Container mini = MakeContainer(small);
    ASSERT_EQ(good.data_at, 4u);
    ASSERT_NO_THROW(Read(good.bytes));
    ASSERT_NO_THROW(Read(mini.bytes));
    struct Case {
        const char* name;
        const Container& base;
        // Each patch writes a little-endian 32-bit value at a byte offset of a copy of base. A
        // patch can change several fields at once: "root is not the root" keeps the name length 22
        // but sets the type byte at offset 66 to 1, and "sector size" keeps the byte-order mark
        // but makes the shift 10.
        std::vector<std::pair<std::size_t, std::uint32_t>> patches;
    } cases[] = {
        {"allocation chain loops", good, {{good.Fat(10), 5}}},
        {"sector number beyond the file", good, {{good.Fat(10), 100000}}},
        {"chain ends before the stream", good, {{good.Fat(10), 0xFFFFFFFE}}},
        {"chain runs into a free sector", good, {{good.Fat(10), 0xFFFFFFFF}}},
        {"stream larger than the file", good, {{good.DirEntry(1) + 120, 0x7FFFFFF0}}},
        {"more allocation sectors than the file holds", good, {{44, 0x00FFFFFF}}},
        {"allocation sector beyond the file", good, {{76, 5000}}},
        {"no allocation sector", good, {{44, 0}}},
        {"allocation table extension loops",
         good,
         {{44, 290}, {68, 20}, {good.Sector(20) + 508, 20}}},
        {"allocation table extension beyond the file", good, {{44, 200}, {68, 9999}}},
        {"directory chain loops", good, {{good.Fat(0), 0}}},
        {"directory beyond the file", good, {{48, 4000}}},
        {"directory tree loops", good, {{good.DirEntry(1) + 68, 1}}},
        {"directory entry beyond the directory", good, {{good.DirEntry(1) + 72, 4}}},
        {"root is not the root", good, {{good.DirEntry(0) + 64, 0x00010016}}},
        {"name length beyond its field", good, {{good.DirEntry(1) + 64, 0x00020042}}},
        {"signature", good, {{0, 0}}},
        {"sector size", good, {{28, 0x000AFFFE}}},
        {"mini sector size", good, {{32, 7}}},
        {"mini chain loops", mini, {{mini.Sector(mini.mini_fat_at), 0}}},
        {"mini sector beyond the mini stream", mini, {{mini.Sector(mini.mini_fat_at), 500}}},
        {"no mini allocation table", mini, {{60, 0xFFFFFFFE}}},
        {"mini stream larger than the file", mini, {{mini.DirEntry(0) + 120, 0x10000000}}},
    };
    // With data from sector 4, entry 10 lies in the stream's chain, so pointing it at 5 loops, at
    // 100000 leaves the file, at end-of-chain cuts the stream short, and at free breaks the chain.
    // The extension case claims 290 allocation sectors (more than the 109 in the header) from
    // sector 20, whose last entry at offset 508 points to itself. A 512-byte directory sector
    // holds entries 0 to 3, so sibling 4 lies outside it, and sibling 1 on entry 1 names itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so each case patches an undamaged container.
        Container bad = c.base;
        for (auto [at, v] : c.patches)
            Put32(bad.bytes, at, v);
        EXPECT_THROW(Read(bad.bytes), BookFileError);
    }
}

TEST_F(XlsWorkbookReader, TruncatedFilesAreRefused) {
    auto sheet = std::make_shared<Sheet>();
    sheet->name = "a";
    for (int r = 0; r < 300; ++r)
        sheet->Set(r, 0, MakeText("text " + std::to_string(r)));
    Book book;
    book.sheets.push_back(sheet);
    std::string path = (dir_ / "good.xls").string();
    WriteXls(book, path);
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file WriteXls produced.
    const Bytes ours((std::istreambuf_iterator<char>(in)), {});
    const Bytes theirs = MakeContainer(Stream({}, {{kNumber, Data().Cell(0, 0).F64(1).b}})).bytes;
    for (const Bytes* file : {&ours, &theirs}) {
        ASSERT_NO_THROW(Read(*file));
        // Every cut length below 600 bytes (the header and first sectors), then every seventh
        // byte, which keeps the run short over the larger file.
        for (std::size_t n = 0; n < file->size(); n += (n < 600 ? 1 : 7)) {
            SCOPED_TRACE(n);
            EXPECT_THROW(Read(Bytes(file->begin(), file->begin() + n)), BookFileError);
        }
    }
}

// Random changes to a good file: each read gives a book or BookFileError (the sanitizer build
// checks that nothing is read out of bounds on the way).
TEST_F(XlsWorkbookReader, CorruptedBytesGiveABookOrTheError) {
    // The second string sets flags 0x0D (16-bit, rich text, phonetic) with one run and 4 phonetic
    // bytes. ルビ fills this record; "xy" follows as 8-bit in the CONTINUE, then the run and the
    // phonetic bytes.
    std::vector<Rec> globals = {{kSst, Data()
                                           .U32(2)
                                           .U32(2)
                                           .U16(3)
                                           .U8(0)
                                           .Latin1("abc")
                                           .U16(4)
                                           .U8(0x0D)
                                           .U16(1)
                                           .U32(4)
                                           .Wide(u"ルビ")
                                           .b},
                                {kContinue, Data().U8(0).Latin1("xy").U32(0).U32(0).b}};
    Bytes stream = Stream(
        globals,
        {{kLabelSst, Data().Cell(0, 0).U32(1).b},
         {kMulRk, Data().U16(1).U16(0).U16(15).U32(RkInt(4)).U16(15).U32(RkFloat(1.5)).U16(1).b},
         {kFormula, Data().Cell(2, 0).U8(0).U8(0).U32(0).U16(0xFFFF).U16(0).U32(0).U16(0).b},
         {kString, Data().U16(2).U8(0).Latin1("ok").b}});
    const Bytes good = MakeContainer(stream).bytes;
    // The undamaged file must read first, so each later outcome comes from damage alone.
    ASSERT_EQ(Show(Read(good).sheets[0]->At(0, 0)), "'ルビxy'");
    // A fixed seed gives the same 3000 files on every run, so a failure can be repeated.
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        Bytes bad = good;
        // Between 1 and 4 random bytes are each set to a random value.
        for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k)
            bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
        ExpectReadOrRefused(bad);
    }
}

// The file on which libfreexl read out of bounds of a stack buffer (found by fuzzing).
TEST_F(XlsWorkbookReader, FileThatBrokeTheFormerReader) {
    EXPECT_THROW(ReadXls(QS_TEST_DATA "/xls_iconv_underflow.xls"), BookFileError);
}

TEST_F(XlsWorkbookReader, MissingFile) {
    EXPECT_THROW(ReadXls((dir_ / "none.xls").string()), BookFileError);
    // A directory path is refused the same way as a missing file.
    EXPECT_THROW(ReadXls(dir_.string()), BookFileError);
}

} // namespace
} // namespace qs::workbook
