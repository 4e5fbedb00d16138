// Writes 65,535 rows x 3 text cells to a binary workbook and reads a 10,000-row XML workbook with
// its number formats applied (every other memo a date, the others numbers of four digits, so
// that each block of rows has cells of different formats), each next to the same work done by
// python3-xlwt and python3-openpyxl in the same run; prints how many times faster ours is.
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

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

// Processor time (user and system) of this process or of its waited-for children; 0 where the
// system does not say. On a shared machine the processor time compares the two programs' work
// better than the elapsed time, which depends on what else runs.
double ProcessorSeconds([[maybe_unused]] bool children) {
#ifndef _WIN32
    rusage u{};
    getrusage(children ? RUSAGE_CHILDREN : RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
#else
    return 0;
#endif
}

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
import datetime
book = openpyxl.Workbook()
sh = book.active
for r in range(1, 10001):
    sh.cell(r, 1, "図面%d.jww" % r)
    if r % 2:
        sh.cell(r, 2, datetime.date(2024, 1, 1) + datetime.timedelta(days=r)).number_format = "yyyy/m/d"
    else:
        sh.cell(r, 2, r).number_format = "0000"
    sh.cell(r, 3, r)
book.save(sys.argv[1])
)",
           xlsx);
    std::size_t cells = 0;
    const double ours_cpu_start = ProcessorSeconds(false);
    double ours_read = Seconds([&] {
        wa.OpenWorkbook(xlsx);
        for (int r = 1; r <= 10000; ++r)
            for (int c = 1; c <= 3; ++c)
                cells += !wa.ReadCell(r, c).empty();
        wa.CloseAfterImport();
    });
    const double ours_cpu = ProcessorSeconds(false) - ours_cpu_start;
    const double python_cpu_start = ProcessorSeconds(true);
    double openpyxl_read = Python(dir, R"(
import sys, openpyxl
sh = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
# The values as their formats make them (dates as dates), and each cell's format.
n = 0
for r in range(1, 10001):
    for c in range(1, 4):
        cell = sh.cell(r, c)
        n += cell.value is not None and cell.number_format is not None
)",
                                  xlsx);
    const double openpyxl_cpu = ProcessorSeconds(true) - python_cpu_start;
    std::printf("write 65535x3 .xls: ours %.3f s, python3-xlwt %.3f s (%s bytes)\n", ours_write,
                xlwt_write, std::to_string(std::filesystem::file_size(xls)).c_str());
    std::printf("read 10000x3 .xlsx with formats: ours %.3f s (%zu cells), python3-openpyxl %.3f s"
                " (%.1fx)\n",
                ours_read, cells, openpyxl_read, openpyxl_read / ours_read);
    if (ours_cpu > 0)
        std::printf("  processor time: ours %.3f s, python3-openpyxl %.3f s (%.1fx)\n", ours_cpu,
                    openpyxl_cpu, openpyxl_cpu / ours_cpu);
    std::filesystem::remove_all(dir);
}
