// Feeds arbitrary bytes to the workbook readers: every input must open or fail with an error,
// never crash.
#include "workbook/xls/xls.h"
#include "workbook/xlsx/xlsx.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

struct Scratch {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("quillstone-workbook-fuzz-" + std::to_string(::getpid())))
                           .string();
    ~Scratch() { std::remove(path.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Scratch scratch;
    const std::string& path = scratch.path;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        qs::workbook::ReadXlsx(path);
    } catch (const std::exception&) {
    }
    try {
        qs::workbook::ReadXls(path);
    } catch (const std::exception&) {
    }
    return 0;
}
