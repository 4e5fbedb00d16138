// Writes 65,535 rows x 3 text cells to a binary workbook and reads a 10,000-row XML workbook, each
// next to the same work done by python3-xlwt and python3-openpyxl in the same run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/jobs/workbook_access.h"

namespace {

struct QuietUi : qs::app::UserInterface {
    void ShowMessage(std::string_view) override {}
    void ShowError(std::string_view t) override {
        std::fprintf(stderr, "error: %.*s\n", static_cast<int>(t.size()), t.data());
    }
    bool Confirm(std::string_view) override { return true; }
};

double Seconds(auto&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Python(const std::filesystem::path& dir, const std::string& script, const std::string& arg) {
    auto file = dir / "bench.py";
    std::ofstream(file) << script;
    std::string cmd = "/usr/bin/python3 " + file.string() + " " + arg;
    return Seconds([&] {
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "python failed\n");
    });
}

} // namespace

int main() {
    auto dir = std::filesystem::temp_directory_path() / ("qs_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    QuietUi ui;
    qs::app::WorkbookAccess wa(ui);

    std::string xls = (dir / "ours.xls").string();
    double ours_write = Seconds([&] {
        wa.CreateWorkbook();
        for (int c = 1; c <= 3; ++c)
            wa.SetColumnText(c);
        for (int r = 1; r <= 65535; ++r) {
            wa.WriteCell(r, 1, "図面" + std::to_string(r) + ".jww");
            wa.WriteCell(r, 2, "上の行のメモ " + std::to_string(r));
            wa.WriteCell(r, 3, "下の行のメモ " + std::to_string(r));
        }
        for (int c = 1; c <= 3; ++c)
            wa.FitColumn(c);
        wa.SaveAs(xls);
        wa.CloseAfterExport();
    });
    double xlwt_write = Python(dir, R"(
import sys, xlwt
book = xlwt.Workbook(encoding="utf-8")
sh = book.add_sheet("JWW図面メモ")
for r in range(65535):
    sh.write(r, 0, "図面%d.jww" % (r + 1))
    sh.write(r, 1, "上の行のメモ %d" % (r + 1))
    sh.write(r, 2, "下の行のメモ %d" % (r + 1))
book.save(sys.argv[1])
)",
                               (dir / "xlwt.xls").string());

    std::string xlsx = (dir / "in.xlsx").string();
    Python(dir, R"(
import sys, openpyxl
book = openpyxl.Workbook()
sh = book.active
for r in range(1, 10001):
    sh.cell(r, 1, "図面%d.jww" % r); sh.cell(r, 2, "メモ %d" % r); sh.cell(r, 3, r)
book.save(sys.argv[1])
)",
           xlsx);
    std::size_t cells = 0;
    double ours_read = Seconds([&] {
        wa.OpenWorkbook(xlsx);
        for (int r = 1; r <= 10000; ++r)
            for (int c = 1; c <= 3; ++c)
                cells += !wa.ReadCell(r, c).empty();
        wa.CloseAfterImport();
    });
    double openpyxl_read = Python(dir, R"(
import sys, openpyxl
sh = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
n = sum(1 for r in range(1, 10001) for c in range(1, 4) if sh.cell(r, c).value is not None)
)",
                                  xlsx);
    std::printf("write 65535x3 .xls: ours %.3f s, python3-xlwt %.3f s (%s bytes)\n", ours_write,
                xlwt_write, std::to_string(std::filesystem::file_size(xls)).c_str());
    std::printf("read 10000x3 .xlsx: ours %.3f s (%zu cells), python3-openpyxl %.3f s\n", ours_read,
                cells, openpyxl_read);
    std::filesystem::remove_all(dir);
}
