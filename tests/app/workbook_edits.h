// Workbook files changed by hand for the tests, as other programs write them: the records of a
// binary book's globals.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "workbook/xls/compound_file.h"

namespace qs::test {

// The records of a binary book's globals changed by edit, each as (type, data); the sheets'
// positions follow what the records before them became.
using BiffRecords = std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>;
inline void EditXlsGlobals(const std::string& path, const std::function<void(BiffRecords&)>& edit) {
    std::vector<std::uint8_t> file;
    {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
    }
    static constexpr std::u16string_view kNames[] = {u"Workbook"};
    std::vector<std::uint8_t> stream = workbook::ReadCompoundFileStream(file, kNames);
    BiffRecords globals;
    std::size_t at = 0;
    for (;;) {
        const std::uint16_t type = static_cast<std::uint16_t>(stream[at] | stream[at + 1] << 8);
        const std::size_t size = stream[at + 2] | stream[at + 3] << 8;
        globals.emplace_back(type, std::vector<std::uint8_t>(stream.begin() + at + 4,
                                                             stream.begin() + at + 4 + size));
        at += 4 + size;
        if (type == 0x000A) break; // EOF
    }
    std::size_t old_size = at;
    edit(globals);
    std::size_t new_size = 0;
    for (const auto& r : globals)
        new_size += 4 + r.second.size();
    std::vector<std::uint8_t> out;
    for (auto& [type, data] : globals) {
        if (type == 0x0085) { // BOUNDSHEET: the sheet's position in the stream
            std::uint32_t pos =
                data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
            pos = static_cast<std::uint32_t>(pos + new_size - old_size);
            for (int i = 0; i < 4; ++i)
                data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(pos >> (8 * i));
        }
        out.push_back(static_cast<std::uint8_t>(type));
        out.push_back(static_cast<std::uint8_t>(type >> 8));
        out.push_back(static_cast<std::uint8_t>(data.size()));
        out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
        out.insert(out.end(), data.begin(), data.end());
    }
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(old_size), stream.end());
    workbook::WriteCompoundFile(path, u"Workbook", std::move(out));
}

} // namespace qs::test
