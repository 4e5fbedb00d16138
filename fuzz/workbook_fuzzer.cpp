// Feeds arbitrary bytes to the workbook readers, and every cell they read to the number-format
// renderer with its format; the bytes themselves as a number format code and as an XML
// spreadsheet: every input must open or fail with an error, never crash.
#include "workbook/cell_text.h"
#include "workbook/number_format.h"
#include "workbook/xls/xls.h"
#include "workbook/xlsx/xlsx.h"
#include "workbook/xml_spreadsheet.h"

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

// What each cell of a book shows.
void Render(const qs::workbook::Book& book) {
    qs::workbook::FormatCache formats;
    for (const auto& sheet : book.sheets)
        for (const auto& cell : sheet->Cells())
            qs::workbook::CellText(cell.value, formats.Get(book.formats.Code(cell.format)),
                                   book.date1904);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Scratch scratch;
    const std::string& path = scratch.path;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        Render(qs::workbook::ReadXlsx(path));
    } catch (const std::exception&) {
    }
    try {
        Render(qs::workbook::ReadXls(path));
    } catch (const std::exception&) {
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        Render(qs::workbook::ReadXmlSpreadsheet(bytes));
    } catch (const std::exception&) {
    }
    const qs::workbook::NumberFormat format(bytes);
    for (double value : {0.0, -1.5, 45306.5, 1e300, -1e-300, 0.999999999})
        for (bool date1904 : {false, true})
            format.Number(value, date1904);
    format.Text(bytes);
    return 0;
}
