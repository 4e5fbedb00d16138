// The compound-file container of the binary workbook format: a small file system of 512-byte (or
// 4096-byte) sectors holding named streams. The writer stores one stream in the root storage; the
// reader finds a stream of the root storage by name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qs::workbook {

// Writes a container holding the one stream (padded to the 4096 bytes below which streams would go
// to the mini stream). BookFileError when the file cannot be written; a partial file is removed.
void WriteCompoundFile(const std::string& path, std::u16string_view stream_name,
                       std::vector<std::uint8_t> stream);

// The bytes of the first of `names` (compared without case) found among the root storage's streams,
// from the container's bytes. Every table, chain and size of the container is checked against the
// file: BookFileError when the container is damaged or holds none of the streams.
std::vector<std::uint8_t> ReadCompoundFileStream(std::span<const std::uint8_t> file,
                                                 std::span<const std::u16string_view> names);

} // namespace qs::workbook
