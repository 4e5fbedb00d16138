// Feeds arbitrary bytes to the workbook readers, each of them and the opening by content: every
// input must open or fail with an error, never crash.
#include "workbook/csv/csv.h"
#include "workbook/files/book_file.h"
#include "workbook/html/html.h"
#include "workbook/ods/ods.h"
#include "workbook/xls/xls.h"
#include "workbook/xlsx/xlsx.h"
#include "workbook/xml2003/xml2003.h"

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
    using namespace qs::workbook;
    const auto attempt = [&](auto read) {
        try {
            read(path);
        } catch (const std::exception&) {
        }
    };
    attempt([](const std::string& p) { ReadXlsx(p); });
    attempt([](const std::string& p) { ReadXls(p); });
    attempt([](const std::string& p) { ReadOds(p); });
    attempt([](const std::string& p) { ReadFlatOds(p); });
    attempt([](const std::string& p) { ReadXmlSpreadsheetFile(p); });
    attempt([](const std::string& p) { ReadHtmlTable(p); });
    attempt([](const std::string& p) { ReadDelimitedText(p, 0); });
    attempt([](const std::string& p) { ReadDelimitedText(p, ','); });
    attempt([](const std::string& p) { (void)OpenBookFile(p); });
    return 0;
}
