// Speed of the drawing file operations on a large drawing, beside a plain copy of the same file
// as the baseline: a load or a save should cost a small multiple of moving the bytes.
#include "jww/document.h"
#include "jww/images.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace qs::jww;

// Builds one drawing for all benchmarks: 200,000 lines plus a text before every tenth line's
// successor (i = 0, 10, 20, …), so 20,000 texts and 220,000 order entries.
struct Fixture {
    std::string folder, drawing, copy;
    Fixture() {
        qs::platform::MakePrivateFolder(qs::platform::TemporaryFolder(), "quillstone-bench-",
                                        folder);
        drawing = folder + "/large.jww";
        copy = folder + "/copy.jww";
        // Points the library's image folder into the private folder, beside the drawing.
        ImageFolder = folder + "/";
        TJwwData doc;
        doc.Header.Version = 600;
        doc.Header.Memo = "benchmark\r\nmemo";
        const int n = 200000;
        for (int i = 0; i < n; ++i) {
            TEntJwwLine line{};
            line.Base.PenStyle = 1;
            line.Base.PenColor = 2;
            line.EndX = i;
            doc.Lines.push_back(line);
            doc.OrderList.push_back({jkLine, i});
            if (i % 10 == 0) {
                TEntJwwText text{};
                text.Base.PenStyle = 1;
                text.Base.PenColor = 1;
                text.FontName = "font";
                text.Text = "text " + std::to_string(i);
                // TextCount() is read before the push_back, so the entry holds the index the new
                // text will take: the first text gets 0.
                doc.OrderList.push_back({jkText, doc.TextCount()});
                doc.Texts.push_back(text);
            }
        }
        // The entity count must match the order list, here 220,000.
        doc.Header.EntityCount = static_cast<std::int32_t>(doc.OrderList.size());
        // Every benchmark reads this file, so a failed save stops the run.
        if (!doc.SaveToFile(drawing, 600)) std::abort();
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

// A function-local static, so the drawing is built on the first call, before any timed loop, and
// its folder is removed at exit.
Fixture& Shared() {
    static Fixture f;
    return f;
}

void BM_CopyBaseline(benchmark::State& state) {
    auto& f = Shared();
    for (auto _ : state) {
        std::ifstream in(f.drawing, std::ios::binary);
        std::ofstream out(f.copy, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    }
    // Throughput is the file size per iteration, so the load and save figures read against this
    // copy.
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(f.drawing));
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);

void BM_ReadMemo(benchmark::State& state) {
    auto& f = Shared();
    TJwwData doc;
    for (auto _ : state) benchmark::DoNotOptimize(doc.ReadMemo(f.drawing));
}
BENCHMARK(BM_ReadMemo)->Unit(benchmark::kMicrosecond);

void BM_Load(benchmark::State& state) {
    auto& f = Shared();
    TJwwData doc;
    for (auto _ : state) benchmark::DoNotOptimize(doc.LoadFromFile(f.drawing));
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(f.drawing));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
    auto& f = Shared();
    TJwwData doc;
    // Loaded once outside the loop so that only saving is timed; it saves at the version read.
    if (!doc.LoadFromFile(f.drawing)) std::abort();
    for (auto _ : state) benchmark::DoNotOptimize(doc.SaveToFile(f.copy, doc.Header.Version));
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(f.drawing));
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
