// Feeds arbitrary bytes to the workbook readers: every input must open or fail with an error,
// never crash.
#include "workbook/xls.h"
#include "workbook/xlsx.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/quillstone-workbook-fuzz-" + std::to_string(::getpid());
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
