// Feeds arbitrary bytes to the workbook readers, each of them and the opening by content, and
// every cell they read to the number-format renderer with its format; the bytes themselves as a
// number format code and as an XML spreadsheet text: every input must open or fail with an error,
// never crash.
#include "workbook/cell_text.h"
#include "workbook/csv/csv.h"
#include "workbook/files/book_file.h"
#include "workbook/html/html.h"
#include "workbook/number_format.h"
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
    using namespace qs::workbook;
    const auto attempt = [&](auto read) {
        try {
            Render(read(path));
        } catch (const std::exception&) {
        }
    };
    attempt([](const std::string& p) { return ReadXlsx(p); });
    attempt([](const std::string& p) { return ReadXls(p); });
    attempt([](const std::string& p) { return ReadOds(p); });
    attempt([](const std::string& p) { return ReadFlatOds(p); });
    attempt([](const std::string& p) { return ReadXmlSpreadsheetFile(p); });
    attempt([](const std::string& p) { return ReadHtmlTable(p); });
    attempt([](const std::string& p) { return ReadDelimitedText(p, 0); });
    attempt([](const std::string& p) { return ReadDelimitedText(p, ','); });
    attempt([](const std::string& p) {
        Expected<OpenedBook> opened = OpenBookFile(p);
        return opened ? std::move(opened->book) : Book{};
    });
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        Render(ReadXmlSpreadsheet(bytes));
    } catch (const std::exception&) {
    }
    const NumberFormat format(bytes);
    for (double value : {0.0, -1.5, 45306.5, 1e300, -1e-300, 0.999999999})
        for (bool date1904 : {false, true})
            format.Number(value, date1904);
    format.Text(bytes);
    return 0;
}
