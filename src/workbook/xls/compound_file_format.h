// Constants of the compound-file container, shared by its writer and its reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qs::workbook::cfb {

inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::uint32_t kHeaderDifatEntries = 109; // allocation-table sectors in the header
inline constexpr std::uint32_t kMiniSectorSize = 64;
inline constexpr std::uint32_t kMiniStreamCutoff = 4096; // smaller streams live in the mini stream
inline constexpr std::size_t kDirEntrySize = 128;

// Special sector numbers in the allocation table.
inline constexpr std::uint32_t kFree = 0xFFFFFFFF;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
// No directory entry.
inline constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// Directory entry types.
inline constexpr std::uint8_t kTypeStream = 2;
inline constexpr std::uint8_t kTypeRoot = 5;

} // namespace qs::workbook::cfb
