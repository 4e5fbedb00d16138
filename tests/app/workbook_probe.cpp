// Opens a workbook in the embedded application and reads columns A to C row by row as the import
// does, until two rows in a row have an empty column A or the given number of rows has been read.
// Prints the rows and filled cells read (and one more cell when asked); exits 0 when the book
// opened, 2 when it was refused. The limits test runs it as a child process to measure its time and
// peak memory alone.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/jobs/workbook_access.h"

namespace {

struct PrintingUi : qs::app::UserInterface {
    void ShowMessage(std::string_view t) override { Print(t); }
    void ShowError(std::string_view t) override { Print(t); }
    bool Confirm(std::string_view) override { return false; }
    static void Print(std::string_view t) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(t.size()), t.data());
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const int max_rows = argc > 2 ? std::atoi(argv[2]) : 1000;
    PrintingUi ui;
    qs::app::WorkbookAccess book(ui);
    if (!book.OpenWorkbook(argv[1])) return 2;
    int rows = 0, cells = 0, empty_a = 0;
    std::string last;
    for (int row = 1; row < book.RowCount() && rows < max_rows; ++row) {
        ++rows;
        for (int col = 1; col <= 3; ++col) {
            std::string text = book.ReadCell(row, col);
            if (col == 1) empty_a = text.empty() ? empty_a + 1 : 0;
            if (!text.empty()) ++cells, last = text.substr(0, 40);
        }
        if (empty_a == 2) break;
    }
    std::string extra;
    if (argc > 4) extra = book.ReadCell(std::atoi(argv[3]), std::atoi(argv[4]));
    book.CloseAfterImport();
    std::printf("rows %d cells %d last %s extra %zu %s\n", rows, cells, last.c_str(), extra.size(),
                extra.substr(0, 10).c_str());
    return 0;
}
