// The compound-file container of the binary workbook format: a small file system of 512-byte
// sectors holding named streams. This writer stores one stream in the root storage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qs::workbook {

// Writes a container holding the one stream (padded to the 4096 bytes below which streams would go
// to the mini stream). BookFileError when the file cannot be written; a partial file is removed.
void WriteCompoundFile(const std::string& path, std::u16string_view stream_name,
                       std::vector<std::uint8_t> stream);

} // namespace qs::workbook
