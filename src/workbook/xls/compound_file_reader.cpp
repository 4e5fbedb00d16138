// Compound-file reader: finds one stream of the root storage and reads it through the allocation
// tables. Nothing read from the file is trusted: every sector number is checked against the sectors
// the file holds, every chain is walked at most once per sector, and no size read from the file
// sizes an allocation beyond what the file can hold.
#include <algorithm>

#include "workbook/book.h"
#include "workbook/xls/compound_file.h"
#include "workbook/xls/compound_file_format.h"

namespace qs::workbook {

namespace {

using namespace cfb;

// Each structural problem in the container becomes a DamagedBook error; a missing signature or
// workbook stream is reported as NotWorkbook instead.
[[noreturn]] void Damaged(const char* what) {
    throw BookFileError(ErrorKind::DamagedBook, std::string("damaged workbook container: ") + what);
}

// Little-endian reads; each caller keeps the four or two bytes read inside the span.
std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Folds ASCII lowercase letters to uppercase and nothing else, so other characters must match
// exactly: "workbook" matches "Workbook", accented letters compare as they are.
char16_t Fold(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return Fold(x) == Fold(y); });
}

// Checks the header and loads the whole allocation table at construction, then serves
// bounds-checked sectors, chains and streams; after construction sector_size_, sectors_ and fat_
// stay fixed for all later calls.
class Container {
public:
    explicit Container(std::span<const std::uint8_t> file) : file_(file) {
        if (file.size() < kHeaderSize) Damaged("shorter than its header");
        static const std::uint8_t magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (!std::equal(std::begin(magic), std::end(magic), file.begin()))
            throw BookFileError(ErrorKind::NotWorkbook,
                                "not a workbook (no compound-file signature)");
        // Only little-endian containers are read.
        if (Get16(file, 28) != 0xFFFE) Damaged("byte order");
        std::uint16_t shift = Get16(file, 30);
        // Shift 9 or 12: sectors of 512 or 4096 bytes.
        if (shift != 9 && shift != 12) Damaged("sector size");
        if (Get16(file, 32) != 6 || Get32(file, 56) != kMiniStreamCutoff)
            Damaged("mini sector size");
        sector_size_ = 1u << shift;
        if (file.size() < sector_size_) Damaged("shorter than its header");
        // Only whole sectors count; the header fills sector "-1".
        std::size_t sectors = (file.size() - sector_size_) / sector_size_;
        // Capped below kEndOfChain so no valid sector number equals a special value; a
        // 512-byte-sector file of 10300 bytes has 19 whole sectors after the header, and its last
        // 60 bytes are ignored.
        sectors_ = static_cast<std::uint32_t>(std::min<std::size_t>(sectors, kEndOfChain - 1));
        ReadFat();
    }

    std::uint32_t SectorSize() const { return sector_size_; }

    // The chain from `start` in `table` over `limit` valid sector numbers; stops after `max_count`
    // sectors. A sector met twice or out of range is damage.
    std::vector<std::uint32_t> Chain(std::uint32_t start, const std::vector<std::uint32_t>& table,
                                     std::uint32_t limit, std::size_t max_count) const {
        std::vector<std::uint32_t> chain;
        // One flag per valid sector number bounds the walk: it ends within `limit` steps or
        // throws.
        std::vector<bool> seen(limit, false);
        std::uint32_t s = start;
        while (s != kEndOfChain && chain.size() < max_count) {
            // The table.size() check also covers a table that lists fewer entries than the file
            // has sectors.
            if (s >= limit || s >= table.size()) Damaged("sector number out of range");
            if (seen[s]) Damaged("allocation chain loops");
            seen[s] = true;
            chain.push_back(s);
            s = table[s];
        }
        return chain;
    }

    std::span<const std::uint8_t> Sector(std::uint32_t s) const {
        if (s >= sectors_) Damaged("sector beyond the end of the file");
        // Sector s starts at (s+1)*sector_size_ because the header takes the first sector's place;
        // sector 0 of a 512-byte-sector file starts at byte 512.
        return file_.subspan((static_cast<std::size_t>(s) + 1) * sector_size_, sector_size_);
    }

    // `size` bytes along the regular chain from `start`.
    std::vector<std::uint8_t> ReadStream(std::uint32_t start, std::uint64_t size) const {
        // Checked before anything is sized from `size`, so a huge size read from the file cannot
        // drive the reserve below.
        if (size > static_cast<std::uint64_t>(sectors_) * sector_size_)
            Damaged("stream larger than the file");
        // Example: 5000 bytes in 512-byte sectors need 10 sectors; 5120 bytes are gathered and the
        // result is cut back to 5000.
        std::size_t need = static_cast<std::size_t>((size + sector_size_ - 1) / sector_size_);
        auto chain = Chain(start, fat_, sectors_, need);
        if (chain.size() < need) Damaged("stream chain shorter than the stream");
        std::vector<std::uint8_t> out;
        out.reserve(need * sector_size_);
        for (std::uint32_t s : chain) {
            auto sec = Sector(s);
            out.insert(out.end(), sec.begin(), sec.end());
        }
        out.resize(static_cast<std::size_t>(size));
        return out;
    }

    // A whole chain of unknown length along the regular allocation table.
    std::vector<std::uint8_t> ReadChain(std::uint32_t start) const {
        std::vector<std::uint8_t> out;
        // Capped at sectors_ sectors, the most a loop-free chain can hold.
        for (std::uint32_t s : Chain(start, fat_, sectors_, sectors_)) {
            auto sec = Sector(s);
            out.insert(out.end(), sec.begin(), sec.end());
        }
        return out;
    }

    std::uint32_t Header32(std::size_t at) const { return Get32(file_, at); }

private:
    // The allocation table: its sector numbers in the header and the extension (DIFAT) sectors.
    void ReadFat() {
        std::uint32_t count = Get32(file_, 44);
        // At least one table sector, and no more than the file has sectors.
        if (count == 0 || count > sectors_) Damaged("allocation table size");
        std::vector<std::uint32_t> fat_sectors;
        fat_sectors.reserve(count);
        // The first of the table's sector numbers, up to 109, come from the header.
        for (std::uint32_t i = 0; i < kHeaderDifatEntries && fat_sectors.size() < count; ++i)
            fat_sectors.push_back(Get32(file_, 76 + 4 * i));
        const std::uint32_t per_sector = sector_size_ / 4;
        std::vector<bool> seen(sectors_, false);
        std::uint32_t difat = Get32(file_, 68);
        // The rest come from extension sectors, each giving per_sector-1 numbers with its last
        // slot naming the next; `seen` stops a looping chain, and the loop ends once `count`
        // numbers are gathered, whatever the last link says.
        while (fat_sectors.size() < count) {
            if (difat >= sectors_) Damaged("allocation table extension out of range");
            if (seen[difat]) Damaged("allocation table extension loops");
            seen[difat] = true;
            auto sec = Sector(difat);
            for (std::uint32_t i = 0; i + 1 < per_sector && fat_sectors.size() < count; ++i)
                fat_sectors.push_back(Get32(sec, 4 * i));
            difat = Get32(sec, 4 * (per_sector - 1));
        }
        // The table takes per_sector entries from each listed sector in list order, so entry n
        // describes sector n; Sector throws for a listed sector beyond the file.
        fat_.reserve(static_cast<std::size_t>(count) * per_sector);
        for (std::uint32_t s : fat_sectors) {
            auto sec = Sector(s);
            for (std::uint32_t i = 0; i < per_sector; ++i)
                fat_.push_back(Get32(sec, 4 * i));
        }
    }

    std::span<const std::uint8_t> file_;
    std::uint32_t sector_size_ = 512;
    std::uint32_t sectors_ = 0;
    std::vector<std::uint32_t> fat_;
};

// One decoded directory entry: left and right link entries of the same storage, and child is the
// top of the tree of entries under a storage.
struct DirEntry {
    std::u16string name;
    std::uint8_t type = 0;
    std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    std::uint32_t start = kEndOfChain;
    std::uint64_t size = 0;
};

// Callers pass an index below dir.size()/128, so the entry's 128 bytes lie inside `dir`.
DirEntry Entry(std::span<const std::uint8_t> dir, std::size_t index, std::uint32_t sector_size) {
    auto b = dir.subspan(index * kDirEntrySize, kDirEntrySize);
    DirEntry e;
    std::uint16_t name_bytes = Get16(b, 64);
    // The name length is in bytes and includes the terminating zero, at most 32 UTF-16 units; 18
    // bytes give an 8-character name, and a length of 0 gives an empty name.
    if (name_bytes > 64 || name_bytes % 2) Damaged("directory entry name");
    for (std::size_t i = 0; i + 1 < name_bytes / 2u; ++i)
        e.name.push_back(static_cast<char16_t>(Get16(b, 2 * i)));
    e.type = b[66];
    e.left = Get32(b, 68);
    e.right = Get32(b, 72);
    e.child = Get32(b, 76);
    e.start = Get32(b, 116);
    e.size = Get32(b, 120);
    // 512-byte-sector files may leave garbage in the size's high half.
    if (sector_size > 512) e.size |= static_cast<std::uint64_t>(Get32(b, 124)) << 32;
    return e;
}

} // namespace

std::vector<std::uint8_t> ReadCompoundFileStream(std::span<const std::uint8_t> file,
                                                 std::span<const std::u16string_view> names) {
    Container cf(file);
    // The directory is a chain in the regular table from the header's directory sector number.
    const std::vector<std::uint8_t> dir = cf.ReadChain(cf.Header32(48));
    // Only whole 128-byte entries count; one 512-byte directory sector gives 4.
    const std::size_t entries = dir.size() / kDirEntrySize;
    if (entries == 0) Damaged("no directory");
    const DirEntry root = Entry(dir, 0, cf.SectorSize());
    if (root.type != kTypeRoot) Damaged("no root storage");

    // The root storage's children form a tree through left, right: walk it once.
    std::vector<bool> seen(entries, false);
    // The root is marked seen so a link back to it is reported as a loop.
    seen[0] = true;
    std::vector<std::uint32_t> todo;
    if (root.child != kNoStream) todo.push_back(root.child);
    // best_rank is the index in `names` of the best match so far; names.size() means none yet.
    std::size_t best_rank = names.size();
    DirEntry best;
    // An explicit stack over sibling links; entries under other storages are not visited, so only
    // streams directly in the root storage are found.
    while (!todo.empty()) {
        std::uint32_t i = todo.back();
        todo.pop_back();
        if (i >= entries) Damaged("directory entry out of range");
        if (seen[i]) Damaged("directory tree loops");
        seen[i] = true;
        DirEntry e = Entry(dir, i, cf.SectorSize());
        if (e.left != kNoStream) todo.push_back(e.left);
        if (e.right != kNoStream) todo.push_back(e.right);
        if (e.type != kTypeStream) continue;
        // Only names earlier in `names` than the current best are tried, so an earlier name wins
        // over a later one, and among entries with the same name the first visited is kept.
        for (std::size_t k = 0; k < best_rank; ++k)
            if (SameName(e.name, names[k])) {
                best_rank = k;
                best = std::move(e);
                break;
            }
    }
    if (best_rank == names.size())
        throw BookFileError(ErrorKind::NotWorkbook, "not a workbook (no workbook stream)");

    // Streams at or above the cutoff are read from regular sectors.
    if (best.size >= kMiniStreamCutoff) return cf.ReadStream(best.start, best.size);

    // Small streams live in the mini stream (the root's stream) in 64-byte mini sectors.
    if (best.size == 0) return {};
    // The mini stream is the root entry's stream, stored in regular sectors.
    const std::vector<std::uint8_t> mini = cf.ReadStream(root.start, root.size);
    // The mini table is a regular chain from the header's sector number; if it is empty, the chain
    // walk below finds nothing or an out-of-range number, and any nonempty small stream is
    // reported damaged.
    const std::vector<std::uint8_t> mini_fat_bytes = cf.ReadChain(cf.Header32(60));
    std::vector<std::uint32_t> mini_fat(mini_fat_bytes.size() / 4);
    for (std::size_t i = 0; i < mini_fat.size(); ++i)
        mini_fat[i] = Get32(mini_fat_bytes, 4 * i);
    const auto mini_sectors = static_cast<std::uint32_t>(mini.size() / kMiniSectorSize);
    const auto need = static_cast<std::size_t>((best.size + kMiniSectorSize - 1) / kMiniSectorSize);
    // Mini sector numbers are limited to the whole 64-byte sectors of the mini stream, so each
    // copy below stays inside it; a 100-byte stream takes 2 mini sectors, 128 bytes trimmed to
    // 100.
    auto chain = cf.Chain(best.start, mini_fat, mini_sectors, need);
    if (chain.size() < need) Damaged("stream chain shorter than the stream");
    std::vector<std::uint8_t> out;
    out.reserve(need * kMiniSectorSize);
    for (std::uint32_t s : chain) {
        auto from = mini.begin() + static_cast<std::ptrdiff_t>(s) * kMiniSectorSize;
        out.insert(out.end(), from, from + kMiniSectorSize);
    }
    out.resize(static_cast<std::size_t>(best.size));
    return out;
}

} // namespace qs::workbook
