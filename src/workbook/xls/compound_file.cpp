/*
 * Writes a workbook stream into a compound-file container of 512-byte sectors, with the stream as
 * the one entry under the root storage. The layout is fixed: header, the stream's sectors from
 * sector 0, one directory sector, the allocation-table sectors, then any extension sectors,
 * written in that order so sector n lands at byte (n+1)*512. A fixed-point loop first sizes the
 * allocation table, which must also cover its own sectors; the header, directory, table and
 * extension buffers are then built apart and written one after another.
 */
#include "workbook/xls/compound_file.h"
#include "workbook/xls/compound_file_format.h"

#include <cstdio>

#include "platform/platform.h"
#include "workbook/book.h"

namespace qs::workbook {

namespace {

using namespace cfb;

constexpr std::uint32_t kSectorSize = 512;
// Each allocation-table sector holds 128 four-byte sector numbers.
constexpr std::uint32_t kEntriesPerSector = kSectorSize / 4;

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = (v >> (8 * i)) & 0xFF;
}

// One 128-byte directory entry.
void DirEntry(std::vector<std::uint8_t>& b, std::size_t at, std::u16string_view name,
              std::uint8_t type, std::uint32_t child, std::uint32_t start, std::uint32_t size) {
    // The name goes into the 64-byte name field as UTF-16 code units; the length at offset 64
    // counts the terminating zero in bytes, so a 10-character name records 22.
    for (std::size_t i = 0; i < name.size() && i < 31; ++i)
        Put16(b, at + 2 * i, name[i]);
    Put16(b, at + 64, name.empty() ? 0 : static_cast<std::uint16_t>(2 * (name.size() + 1)));
    b[at + 66] = type;
    b[at + 67] = 1; // black
    // No left or right sibling: each entry this writer makes is alone on its level of the tree.
    Put32(b, at + 68, kNoStream);
    Put32(b, at + 72, kNoStream);
    Put32(b, at + 76, child);
    Put32(b, at + 116, start);
    Put32(b, at + 120, size);
}

} // namespace

void WriteCompoundFile(const std::string& path, std::u16string_view stream_name,
                       std::vector<std::uint8_t> stream) {
    // Streams shorter than the cutoff would belong in the mini stream, which this writer never
    // creates, so padding keeps the stream in regular sectors.
    if (stream.size() < kMiniStreamCutoff) stream.resize(kMiniStreamCutoff, 0);
    // Keeps the size within the directory entry's 32-bit size field.
    if (stream.size() > 0x7FFFFFFFu)
        throw BookFileError(ErrorKind::BookTooLarge, "workbook too large");
    const auto size = static_cast<std::uint32_t>(stream.size());
    // Rounded up to whole sectors; a padded 4096-byte stream takes 8.
    const std::uint32_t stream_sectors = (size + kSectorSize - 1) / kSectorSize;

    // Sectors: the stream, one directory sector, the allocation table, its extension sectors.
    std::uint32_t fat_sectors = 1, difat_sectors = 0;
    // Adding table sectors raises the number of sectors the table must cover, so the sizes are
    // recomputed until they stop changing. Example: a 100000-byte stream takes 196 sectors;
    // 196+1+1=198 needs 2 table sectors, and 196+1+2=199 still needs 2, so the loop ends with 2
    // and no extension sectors.
    for (;;) {
        std::uint32_t total = stream_sectors + 1 + fat_sectors + difat_sectors;
        std::uint32_t need_fat = (total + kEntriesPerSector - 1) / kEntriesPerSector;
        // Past the 109 numbers in the header, each extension sector holds 127 table-sector
        // numbers, its last slot linking to the next.
        std::uint32_t need_difat =
            need_fat > kHeaderDifatEntries
                ? (need_fat - kHeaderDifatEntries + kEntriesPerSector - 2) / (kEntriesPerSector - 1)
                : 0;
        if (need_fat == fat_sectors && need_difat == difat_sectors) break;
        fat_sectors = need_fat;
        difat_sectors = need_difat;
    }
    const std::uint32_t dir_sector = stream_sectors;
    const std::uint32_t first_fat = dir_sector + 1;
    const std::uint32_t first_difat = first_fat + fat_sectors;
    const std::uint32_t total = first_difat + difat_sectors;

    std::vector<std::uint8_t> header(kSectorSize, 0);
    const std::uint8_t magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(std::begin(magic), std::end(magic), header.begin());
    Put16(header, 24, 0x003E); // minor version
    Put16(header, 26, 0x0003); // major version: 512-byte sectors
    Put16(header, 28, 0xFFFE); // little-endian
    Put16(header, 30, 9);      // sector shift
    Put16(header, 32, 6);      // mini sector shift
    Put32(header, 44, fat_sectors);
    Put32(header, 48, dir_sector);
    Put32(header, 56, kMiniStreamCutoff);
    Put32(header, 60, kEndOfChain); // no mini allocation table
    Put32(header, 64, 0);
    // With no extension sectors the chain start is end-of-chain instead of a sector number.
    Put32(header, 68, difat_sectors ? first_difat : kEndOfChain);
    Put32(header, 72, difat_sectors);
    // The header lists up to 109 table sectors; unused slots are marked free.
    for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i)
        Put32(header, 76 + 4 * i, i < fat_sectors ? first_fat + i : kFree);

    std::vector<std::uint8_t> dir(kSectorSize, 0);
    // The root has no mini stream (end-of-chain start, size 0) and its child, entry 1, is the one
    // stream, which starts at sector 0.
    DirEntry(dir, 0, u"Root Entry", 5, 1, kEndOfChain, 0);
    DirEntry(dir, 128, stream_name, 2, kNoStream, 0, size);
    // Entries 2 and 3 fill out the directory sector as unused: zero type and no sibling or child
    // links.
    for (int i = 2; i < 4; ++i) {
        Put32(dir, 128 * i + 68, kNoStream);
        Put32(dir, 128 * i + 72, kNoStream);
        Put32(dir, 128 * i + 76, kNoStream);
    }

    // Filled with 0xFF so every entry not set below reads as kFree.
    std::vector<std::uint8_t> fat(fat_sectors * kSectorSize, 0xFF);
    // The stream's sectors chain in order, the last one ending the chain.
    for (std::uint32_t s = 0; s < stream_sectors; ++s)
        Put32(fat, 4 * s, s + 1 < stream_sectors ? s + 1 : kEndOfChain);
    Put32(fat, 4 * dir_sector, kEndOfChain);
    for (std::uint32_t i = 0; i < fat_sectors; ++i)
        Put32(fat, 4 * (first_fat + i), kFatSector);
    for (std::uint32_t i = 0; i < difat_sectors; ++i)
        Put32(fat, 4 * (first_difat + i), kDifatSector);

    std::vector<std::uint8_t> difat(difat_sectors * kSectorSize, 0xFF);
    // Table sectors beyond the header's 109 go to extension sectors, 127 per sector; table sector
    // index 109 lands in extension sector 0, slot 0, and index 236 in extension sector 1, slot 0.
    for (std::uint32_t i = kHeaderDifatEntries; i < fat_sectors; ++i) {
        std::uint32_t k = i - kHeaderDifatEntries;
        std::uint32_t sector = k / (kEntriesPerSector - 1), slot = k % (kEntriesPerSector - 1);
        Put32(difat, sector * kSectorSize + 4 * slot, first_fat + i);
    }
    // The last slot of each extension sector names the next, and the last one ends the chain.
    for (std::uint32_t d = 0; d < difat_sectors; ++d)
        Put32(difat, d * kSectorSize + kSectorSize - 4,
              d + 1 < difat_sectors ? first_difat + d + 1 : kEndOfChain);
    (void)total;

    // Padding to whole sectors keeps the directory at the byte offset its sector number implies.
    stream.resize(static_cast<std::size_t>(stream_sectors) * kSectorSize, 0);
    platform::Handle f = platform::kNoHandle;
    if (const int e = platform::CreateForWriting(path, platform::Create::Truncate, 0666, f))
        throw BookFileError(ErrorKind::CannotCreateFile, "cannot create the file", e);
    // Written in sector order; each write runs only if all before it succeeded.
    int e = platform::Write(f, header.data(), header.size());
    if (e == 0) e = platform::Write(f, stream.data(), stream.size());
    if (e == 0) e = platform::Write(f, dir.data(), dir.size());
    if (e == 0) e = platform::Write(f, fat.data(), fat.size());
    if (e == 0 && !difat.empty()) e = platform::Write(f, difat.data(), difat.size());
    // A close error is reported only when every write succeeded, so the first error is the one
    // thrown.
    if (const int closed = platform::Close(f); e == 0) e = closed;
    if (e != 0) {
        // Removed so a failed write leaves no partial container behind.
        platform::RemoveFile(path);
        throw BookFileError(ErrorKind::CannotWriteFile,
                            "cannot write the file: " + platform::ErrorText(e), e);
    }
}

} // namespace qs::workbook
