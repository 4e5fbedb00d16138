// Small hostile workbooks must be answered in bounded time and memory: each is generated here,
// opened and read by a child process (tests/app/workbook_probe.cpp) whose wall time and peak
// resident size are measured, so that this process's own memory does not count (a spawned child's
// peak starts from this process's size at the spawn, so the figure is an upper bound).
#include <bzlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "test_folder.h"
#include "workbook/xls/compound_file.h"

namespace qs::app {
namespace {

using Bytes = std::string;

// Generous bounds. Time is the child's processor time: the machine's two cores are shared, and the
// wall time is only checked against a hang.
constexpr double kMaxSeconds = 3.0;
constexpr double kMaxWallSeconds = 60.0;
// The peak resident size is compared as wait4 reports it in ru_maxrss, in kilobytes on Linux, so
// the bound is 256 MB.
constexpr long kMaxKilobytes = 256 * 1024;

// Little-endian: Put16(b, 0x0809) appends 0x09 then 0x08. Bits above the low sixteen are dropped.
void Put16(Bytes& b, unsigned v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x04034b50 is written as the bytes 50 4B 03 04.
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// --- binary workbooks: BIFF8 records in a compound file ---

void Record(Bytes& s, unsigned type, const Bytes& data) {
    // Writes a BIFF record header (type, then a 16-bit data length) followed by the data. The
    // callers here keep each record's data to at most 8224 bytes.
    Put16(s, type);
    Put16(s, static_cast<unsigned>(data.size()));
    s += data;
}

// Builds a 16-byte BOF body: 0x0600 marks BIFF8, kind is 0x0005 for the workbook globals or 0x0010
// for a worksheet, and the remaining 12 bytes are zero.
Bytes Bof(unsigned kind) {
    Bytes b;
    Put16(b, 0x0600);
    Put16(b, kind);
    Put16(b, 0);
    Put16(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    return b;
}

// A book with one sheet "a": the shared strings (8-bit characters) and the sheet's cell records.
void WriteXls(const std::string& path, const std::vector<std::string>& strings,
              const std::function<void(Bytes&)>& cells) {
    // The globals stream holds BOF, BOUNDSHEET, SST with its CONTINUE records, then EOF. The
    // sheet's substream follows directly after it in the one stream.
    Bytes globals;
    Record(globals, 0x0809, Bof(0x0005));
    // Remembers where the BOUNDSHEET record starts, so that its sheet offset can be patched once
    // the size of the globals is known.
    const std::size_t bound_sheet = globals.size();
    Bytes bs;
    Put32(bs, 0); // the sheet's offset, set below
    // After the offset come a zero visibility and type word, a name length of 1, and option byte 0
    // (8-bit characters).
    Put16(bs, 0);
    bs += '\x01';
    bs += '\x00';
    bs += 'a';
    Record(globals, 0x0085, bs);
    // SST with CONTINUE records: at most 8224 bytes each, characters going on after an option byte.
    Bytes sst;
    // The total count and the unique count are both the number of strings.
    Put32(sst, static_cast<std::uint32_t>(strings.size()));
    Put32(sst, static_cast<std::uint32_t>(strings.size()));
    std::vector<Bytes> records{sst};
    for (const auto& s : strings) {
        // A string's 2-byte length and its option byte are never split across records. When fewer
        // than 3 bytes of room remain, a new CONTINUE record is started.
        if (records.back().size() + 3 > 8224) records.emplace_back();
        Put16(records.back(), static_cast<unsigned>(s.size()));
        records.back() += '\x00';
        for (std::size_t at = 0; at < s.size();) {
            std::size_t room = 8224 - records.back().size();
            // A full record makes the characters go on in a new CONTINUE, which begins with the
            // option byte again, so 8223 bytes of room remain. For example, a 65,535-character
            // string takes 8213 characters in the SST, then six CONTINUEs of 8223 and one of 7984.
            if (room == 0) {
                records.emplace_back(1, '\x00');
                room = 8223;
            }
            const std::size_t n = std::min(room, s.size() - at);
            records.back() += s.substr(at, n);
            at += n;
        }
    }
    // Only the first record is an SST (0x00FC); every following one is a CONTINUE (0x003C).
    for (std::size_t i = 0; i < records.size(); ++i)
        Record(globals, i == 0 ? 0x00FC : 0x003C, records[i]);
    Record(globals, 0x000A, {});
    // The sheet substream begins right after the globals' EOF. Its offset is written little-endian
    // into bytes 4 to 7 of the BOUNDSHEET record, just past its 4-byte header.
    const auto offset = static_cast<std::uint32_t>(globals.size());
    for (int i = 0; i < 4; ++i)
        globals[bound_sheet + 4 + i] = static_cast<char>(offset >> (8 * i));
    Bytes sheet;
    Record(sheet, 0x0809, Bof(0x0010));
    // The caller's cell records land between the sheet's BOF and EOF.
    cells(sheet);
    Record(sheet, 0x000A, {});
    const Bytes stream = globals + sheet;
    workbook::WriteCompoundFile(path, u"Workbook",
                                std::vector<std::uint8_t>(stream.begin(), stream.end()));
}

// Writes the 6-byte prefix that BIFF8 cell records share: row, column and XF index 15. The callers
// append the value, either a LABELSST's 4-byte string index or a NUMBER's 8-byte double.
Bytes Cell(unsigned row, unsigned col) {
    Bytes b;
    Put16(b, row);
    Put16(b, col);
    Put16(b, 15);
    return b;
}

// --- XML workbooks: a zip archive written here, so that the parts can be bombs ---

struct Entry {
    std::string name;
    std::uint16_t method; // 0 stored, 8 deflate, 12 bzip2
    Bytes data;           // compressed
    std::uint32_t crc;
    std::uint64_t size;          // inflated
    // A non-zero value is written instead of the true size in both the local header and the
    // central directory entry, so a part can claim to be smaller than it inflates to.
    std::uint64_t told_size = 0; // the size the archive announces; 0: the true size
};

void WriteZip(const std::string& path, const std::vector<Entry>& entries) {
    Bytes out, central;
    for (const auto& e : entries) {
        // Sizes are written as 32 bits, which is enough for parts here: the largest inflate to
        // about 250 MB.
        const auto told = static_cast<std::uint32_t>(e.told_size ? e.told_size : e.size);
        // Writes the fields that the local header and the central entry share. The central form
        // adds comment length, disk, attributes and the local header's offset. That offset is
        // out.size() because the central entry is built before this entry's local header is
        // appended to out.
        auto header = [&](Bytes& b, bool in_central) {
            // Version 4.6 is required for bzip2; 2.0 otherwise.
            Put16(b, e.method == 12 ? 46 : 20); // version needed
            Put16(b, 0);                        // flags
            Put16(b, e.method);
            Put16(b, 0);
            Put16(b, 0x21); // time and date
            Put32(b, e.crc);
            Put32(b, static_cast<std::uint32_t>(e.data.size()));
            Put32(b, told);
            Put16(b, static_cast<unsigned>(e.name.size()));
            Put16(b, 0);
            if (in_central) {
                Put16(b, 0);
                Put16(b, 0);
                Put16(b, 0);
                Put32(b, 0);
                Put32(b, static_cast<std::uint32_t>(out.size()));
            }
            b += e.name;
        };
        Put32(central, 0x02014b50);
        Put16(central, 20); // made by
        header(central, true);
        Put32(out, 0x04034b50);
        header(out, false);
        out += e.data;
    }
    const auto dir_at = static_cast<std::uint32_t>(out.size());
    out += central;
    // The end-of-central-directory record: two zero disk numbers in one Put32, the entry count for
    // this disk and in total, the directory's size and offset, and an empty comment.
    Put32(out, 0x06054b50);
    Put32(out, 0);
    Put16(out, static_cast<unsigned>(entries.size()));
    Put16(out, static_cast<unsigned>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, dir_at);
    Put16(out, 0);
    test::WriteFile(path, out);
}

// A part's content: runs of a text repeated a number of times.
using Part = std::vector<std::pair<std::string, std::uint64_t>>;

// Calls add(block, times) for the content, in blocks of about 1 MB.
void Blocks(const Part& part, const std::function<void(const std::string&, std::uint64_t)>& add) {
    for (const auto& [unit, count] : part) {
        // per_block is the number of units that fit in 1 MiB, at least 1. For "<row/>" repeated
        // 250 MB / 6 = 43,690,666 times, per_block is 174,762. That gives one block added 250
        // times and a 166-unit block added once.
        const std::uint64_t per_block = std::max<std::uint64_t>(1, (1u << 20) / unit.size());
        std::string block;
        // When count < per_block this block goes unused (count / per_block is 0), and the
        // remainder loop rebuilds all count units.
        for (std::uint64_t i = 0; i < std::min(per_block, count); ++i)
            block += unit;
        if (count >= per_block) add(block, count / per_block);
        block.clear();
        for (std::uint64_t i = 0; i < count % per_block; ++i)
            block += unit;
        if (!block.empty()) add(block, 1);
    }
}

// Raw deflate without deflating every byte: after a full flush the compressor starts afresh, so
// a repeated block compresses to the same bytes every time.
Entry Deflate(const std::string& name, const Part& part) {
    // Method 8. The CRC and inflated size start at zero and grow with each copy of a block.
    Entry e{name, 8, {}, 0, 0};
    z_stream z{};
    // windowBits -15 gives raw deflate with no zlib header or trailer, as zip entries hold.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // Drains the output 64 KiB at a time until deflate leaves room in the buffer, which means it
    // had nothing more to write.
    auto run = [&](const std::string& in, int flush) {
        Bytes out;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        char buf[1 << 16];
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
        return out;
    };
    Blocks(part, [&](const std::string& block, std::uint64_t times) {
        // Each distinct block is compressed once and its bytes appended times times. The full
        // flush resets the dictionary and byte-aligns the output, so the copies concatenate into
        // one valid stream. The CRC still passes over every copy.
        const Bytes packed = run(block, Z_FULL_FLUSH);
        for (std::uint64_t i = 0; i < times; ++i) {
            e.data += packed;
            e.crc = static_cast<std::uint32_t>(crc32(e.crc,
                                                     reinterpret_cast<const Bytef*>(block.data()),
                                                     static_cast<uInt>(block.size())));
            e.size += block.size();
        }
    });
    // Finishing with no input closes the stream with a final block.
    e.data += run("", Z_FINISH);
    deflateEnd(&z);
    return e;
}

// Unlike Deflate, every copy of a block is fed through the compressor, so the time to build grows
// with the inflated size.
Entry Bzip2(const std::string& name, const Part& part) {
    Entry e{name, 12, {}, 0, 0};
    bz_stream z{};
    // blockSize100k 9; verbosity 0 and workFactor 0 are the library defaults.
    EXPECT_EQ(BZ2_bzCompressInit(&z, 9, 0, 0), BZ_OK);
    auto run = [&](const std::string& in, int action) {
        z.next_in = const_cast<char*>(in.data());
        z.avail_in = static_cast<unsigned>(in.size());
        char buf[1 << 16];
        int rc;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            rc = BZ2_bzCompress(&z, action);
            e.data.append(buf, sizeof buf - z.avail_out);
        } while (action == BZ_FINISH ? rc != BZ_STREAM_END : z.avail_in > 0);
        e.crc = static_cast<std::uint32_t>(
            crc32(e.crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size())));
        e.size += in.size();
    };
    Blocks(part, [&](const std::string& block, std::uint64_t times) {
        for (std::uint64_t i = 0; i < times; ++i)
            run(block, BZ_RUN);
    });
    run("", BZ_FINISH);
    BZ2_bzCompressEnd(&z);
    return e;
}

Entry Plain(const std::string& name, const std::string& xml) {
    // A small part is deflated as a single block, taken once.
    return Deflate(name, {{xml, 1}});
}

const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPkg = "http://schemas.openxmlformats.org/package/2006/relationships";

// A package whose first sheet and shared strings are the given entries (named
// xl/worksheets/sheet1.xml and xl/sharedStrings.xml).
void WriteXlsx(const std::string& path, std::vector<Entry> parts) {
    // Adds workbook.xml, which names sheet "a" with r:id r1, and its rels. These map r1 to
    // worksheets/sheet1.xml and r2 to sharedStrings.xml, even when the caller passes no shared
    // strings entry. The caller's parts come first in the archive.
    parts.push_back(Plain("xl/workbook.xml", "<workbook xmlns='" + kMain + "' xmlns:r='" + kRel +
                                                 "'><sheets><sheet name='a' sheetId='1' "
                                                 "r:id='r1'/></sheets></workbook>"));
    parts.push_back(
        Plain("xl/_rels/workbook.xml.rels",
              "<Relationships xmlns='" + kPkg + "'><Relationship Id='r1' Type='" + kRel +
                  "/worksheet' Target='worksheets/sheet1.xml'/><Relationship "
                  "Id='r2' Type='" +
                  kRel + "/sharedStrings' Target='sharedStrings.xml'/></Relationships>"));
    WriteZip(path, parts);
}

// Kept apart from the rows so that a bomb can repeat rows between a head and tail written once.
const std::string kSheetHead = "<worksheet xmlns='" + kMain + "'><sheetData>";
const std::string kSheetTail = "</sheetData></worksheet>";

Entry Sheet(const std::string& rows) {
    return Plain("xl/worksheets/sheet1.xml", kSheetHead + rows + kSheetTail);
}

// --- the formats only read: OpenDocument, separated text, web pages, the XML spreadsheet ---

// An .ods whose first table holds the given rows: its stored mimetype entry first.
void WriteOds(const std::string& path, const std::string& rows) {
    const std::string type = "application/vnd.oasis.opendocument.spreadsheet";
    // Stored (method 0): the data is the text itself, its CRC computed directly, and its size the
    // text's length.
    Entry mimetype{"mimetype", 0, type,
                   static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(type.data()),
                                                    static_cast<uInt>(type.size()))),
                   type.size()};
    WriteZip(
        path,
        {mimetype, Plain("content.xml",
                         "<office:document-content "
                         "xmlns:office='urn:oasis:names:tc:opendocument:xmlns:office:1.0' "
                         "xmlns:table='urn:oasis:names:tc:opendocument:xmlns:table:1.0' "
                         "xmlns:text='urn:oasis:names:tc:opendocument:xmlns:text:1.0'><office:body>"
                         "<office:spreadsheet><table:table table:name='a'>" +
                             rows +
                             "</table:table></office:spreadsheet></office:body>"
                             "</office:document-content>")});
}

// A text of runs of a text repeated a number of times.
std::string Repeated(const Part& part) {
    // Builds the whole text in memory. This is used for plain-text formats, whose file is as large
    // as the text; for example, 50,000 rows of 18 bytes come to about 0.9 MB.
    std::string out;
    for (const auto& [text, times] : part)
        for (std::uint64_t i = 0; i < times; ++i)
            out += text;
    return out;
}

struct Measured {
    // Stays -1 when the spawn fails, which fails every case's exit-status check.
    int exit_code = -1;
    double seconds = 0; // user and system time
    double wall = 0;
    long kilobytes = 0;
    std::string out;
};

// Runs the probe on the book and measures it.
Measured Probe(const std::string& book, const std::vector<std::string>& extra = {}) {
    Measured m;
    const std::string out_file = book + ".out";
    // The probe's arguments are the book and a 1000-row limit, then optionally the row and column
    // of one more cell to read.
    std::vector<std::string> args{QS_WORKBOOK_PROBE, book, "1000"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive until posix_spawn has
    // returned.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output (descriptor 1) goes to book.out; its standard error stays this
    // process's.
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return m;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The user and system times are summed, seconds and microseconds apart.
    m.seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.kilobytes = usage.ru_maxrss;
    // A child ended by a signal is given 128 plus the signal number; for example, SIGKILL gives
    // 137.
    m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The output is read only after the wait, so it holds all the child printed.
    m.out = test::ReadFile(out_file);
    return m;
}

// Opens expects exit 0 and exactly the expected output; Refused expects exit 2 and is checked on
// time and memory only.
enum class Outcome { Opens, Refused };

struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    Outcome outcome;
    std::string expected_out; // the probe's output when the book opens (prefix)
    // The row and column passed to the probe as its extra cell; empty when the book is expected to
    // be refused.
    std::vector<std::string> extra_cell;
};

TEST(WorkbookLimits, SmallHostileBooksAreAnsweredInBoundedTimeAndMemory) {
    test::TestFolder dir;
    const std::uint64_t MB = 1u << 20;
    // An .xlsx whose 100 cells all show one shared string of the given length.
    const auto oneSharedString = [](std::uint64_t length) {
        return [length](const std::string& path) {
            std::string rows;
            for (int r = 1; r <= 100; ++r)
                rows += "<row><c t='s'><v>0</v></c></row>";
            WriteXlsx(path, {Sheet(rows), Deflate("xl/sharedStrings.xml",
                                                  {{"<sst xmlns='" + kMain + "'><si><t>", 1},
                                                   {"y", length},
                                                   {"</t></si></sst>", 1}})});
        };
    };
    std::vector<Case> cases = {
        {"xls: one 65,535-character shared string in 60,000 cells",
         [](const std::string& path) {
             // 60,000 LABELSST records (0x00FD) in column A, all naming string 0. The probe stops
             // at its 1000-row limit, and the extra cell, row 60000, reads back 32,767 characters.
             WriteXls(path, {std::string(65535, 'x')}, [](Bytes& s) {
                 for (unsigned r = 0; r < 60000; ++r) {
                     Bytes a = Cell(r, 0);
                     Put32(a, 0);
                     Record(s, 0x00FD, a);
                 }
             });
         },
         Outcome::Opens,
         "rows 1000 cells 1000 last xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx extra 32767 "
         "xxxxxxxxxx",
         {"60000", "1"}},
        {"xls: 32,768 cells in column IV",
         [](const std::string& path) {
             WriteXls(path, {}, [](Bytes& s) {
                 for (unsigned r = 0; r < 32768; ++r) {
                     // NUMBER records (0x0203) with an all-zero double in column index 255. Column
                     // A stays empty, so the probe reads two rows and no cells, and the extra cell
                     // (32768, 256) gives "0".
                     Bytes n = Cell(r, 255);
                     n.append(8, '\0');
                     Record(s, 0x0203, n);
                 }
             });
         },
         Outcome::Opens,
         "rows 2 cells 0 last  extra 1 0",
         {"32768", "256"}},
        {"xlsx: 512 rows with one cell in column XFD",
         [](const std::string& path) {
             std::string rows;
             for (int r = 1; r <= 512; ++r)
                 rows += "<row r='" + std::to_string(r) + "'><c r='XFD" + std::to_string(r) +
                         "'><v>7</v></c></row>";
             WriteXlsx(path, {Sheet(rows)});
         },
         Outcome::Opens,
         "rows 2 cells 0 last  extra 1 7",
         {"512", "16384"}},
        {"xlsx: one 6 MB shared string in 100 cells",
         oneSharedString(6 * MB),
         Outcome::Opens,
         "rows 102 cells 100 last yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy extra 32767 yyyyyyyyyy",
         {"100", "1"}},
        {"xlsx: one 100 MB shared string in 100 cells",
         oneSharedString(100 * MB),
         Outcome::Refused,
         "",
         {}},
        {"xlsx: 250 MB of empty rows, deflate",
         [&](const std::string& path) {
             WriteXlsx(path,
                       {Deflate("xl/worksheets/sheet1.xml",
                                {{kSheetHead, 1}, {"<row/>", 250 * MB / 6}, {kSheetTail, 1}})});
         },
         Outcome::Refused,
         "",
         {}},
        {"xlsx: 250 MB of blank space in the sheet, bzip2",
         [&](const std::string& path) {
             WriteXlsx(path, {Bzip2("xl/worksheets/sheet1.xml",
                                    {{kSheetHead + "<row><c><v>1</v></c></row>", 1},
                                     {" ", 250 * MB},
                                     {kSheetTail, 1}})});
         },
         Outcome::Refused,
         "",
         {}},
        {"xlsx: 250 MB of empty shared strings, deflate",
         [&](const std::string& path) {
             WriteXlsx(path, {Sheet("<row><c t='s'><v>50000000</v></c></row>"),
                              Deflate("xl/sharedStrings.xml", {{"<sst xmlns='" + kMain + "'>", 1},
                                                               {"<si/>", 250 * MB / 5},
                                                               {"</sst>", 1}})});
         },
         Outcome::Refused,
         "",
         {}},
        {"xlsx: an entry that says it is small",
         [&](const std::string& path) {
             Entry sheet = Deflate("xl/worksheets/sheet1.xml",
                                   {{kSheetHead, 1}, {"<row/>", 250 * MB / 6}, {kSheetTail, 1}});
             // The part inflates to about 250 MB, but both headers claim 1000 bytes.
             sheet.told_size = 1000;
             WriteXlsx(path, {sheet});
         },
         Outcome::Refused,
         "",
         {}},
        {"xlsx: 10,000,000 nested elements in sheetData",
         [&](const std::string& path) {
             // Ten million <a> opened before any is closed: ten million levels of nesting inside
             // sheetData.
             WriteXlsx(path, {Deflate("xl/worksheets/sheet1.xml", {{kSheetHead, 1},
                                                                   {"<a>", 10000000},
                                                                   {"</a>", 10000000},
                                                                   {kSheetTail, 1}})});
         },
         Outcome::Refused,
         "",
         {}},
    };
    const std::vector<Case> read_only = {
        {"ods: a text cell repeated 1,000,000 x 16,384 times",
         [&](const std::string& path) {
             WriteOds(path, "<table:table-row table:number-rows-repeated='1000000'>"
                            "<table:table-cell table:number-columns-repeated='16384'>"
                            "<text:p>x</text:p></table:table-cell></table:table-row>");
         },
         Outcome::Refused,
         "",
         {}},
        {"csv: one quoted field open to the end (0.9 MB)",
         [&](const std::string& path) {
             // The quote is never closed. The field in row 1 column B holds the 900,000 z's, and
             // the extra cell (1, 2) reads back 32,767 of them.
             test::WriteFile(path, "a.jww,\"" + std::string(900000, 'z'));
         },
         Outcome::Opens,
         "rows 3 cells 2 last zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz extra 32767 zzzzzzzzzz",
         {"1", "2"}},
        {"html: rowspans covering the sheet, then 50,000 rows",
         [&](const std::string& path) {
             // Seventeen cells, each spanning 1000 columns and 65,534 rows, followed by 50,000
             // more rows.
             test::WriteFile(path, Repeated({{"<table><tr>", 1},
                                             {"<td colspan=1000 rowspan=65534></td>", 17},
                                             {"<tr><td></td></tr>", 50000}}));
         },
         Outcome::Refused,
         "",
         {}},
        {"xml2003: a merge down the sheet, then 40,000 rows",
         [&](const std::string& path) {
             test::WriteFile(
                 path, Repeated({{"<?xml version='1.0'?><Workbook "
                                  "xmlns='urn:schemas-microsoft-com:office:spreadsheet'><Worksheet>"
                                  "<Table><Row><Cell MergeAcross='16383' MergeDown='1048570'/>"
                                  "</Row>",
                                  1},
                                 {"<Row><Cell/></Row>", 40000},
                                 {"</Table></Worksheet></Workbook>", 1}}));
         },
         Outcome::Refused,
         "",
         {}},
    };
    // The read-only formats run through the same loop and checks as the rest.
    cases.insert(cases.end(), read_only.begin(), read_only.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool xls = std::string(c.name).starts_with("xls:");
        // Every case but the .xls ones is written to book.xlsx, so for ods, csv, html and the XML
        // spreadsheet the extension does not name the format.
        const std::string path = dir / (xls ? "book.xls" : "book.xlsx");
        c.make(path);
        // Each fixture must stay under 1 MiB on disk: a small file that is costly to read.
        EXPECT_LT(std::filesystem::file_size(path), 1u << 20);
        // When the variable names a folder, each fixture is copied there under its index in cases.
        if (const char* keep = std::getenv("QS_KEEP_WORKBOOK_FIXTURES"))
            std::filesystem::copy_file(path,
                                       std::string(keep) + "/" + std::to_string(&c - &cases[0]) +
                                           (xls ? ".xls" : ".xlsx"),
                                       std::filesystem::copy_options::overwrite_existing);
        const Measured m = Probe(path, c.extra_cell);
        // The measurements are printed for every case, passing or not.
        std::printf("%-55s %5.2f s cpu %5.2f s wall %7ld KB exit %d\n", c.name, m.seconds, m.wall,
                    m.kilobytes, m.exit_code);
        // On a failure the probe's output is shown.
        EXPECT_EQ(m.exit_code, c.outcome == Outcome::Opens ? 0 : 2) << m.out;
        if (c.outcome == Outcome::Opens) {
            // The probe's whole line is compared, with the newline its printf ends with.
            EXPECT_EQ(m.out, c.expected_out + "\n");
        }
        // Processor time is bounded strictly; wall time is bounded only loosely, against a hang.
        EXPECT_LE(m.seconds, kMaxSeconds);
        EXPECT_LE(m.wall, kMaxWallSeconds);
        EXPECT_LE(m.kilobytes, kMaxKilobytes);
    }
}

} // namespace
} // namespace qs::app
