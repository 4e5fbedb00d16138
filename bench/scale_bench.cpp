// Drawing files at scale, each figure beside the cost of moving the same bytes, measured in the
// same run:
//   - load, save and load + save of drawings of 100k, 250k and 1M objects (the object mix of a
//     large site plan) beside `cp IN OUT && sync OUT` and beside a copy through memory (the
//     file read into fresh memory, written out and flushed), with the peak resident memory;
//   - `quillstone-cli export` of 2,000 drawings of about 200 KB beside `head -q -c 8192` over the
//     same files;
//   - `quillstone-cli import` of 500 such drawings beside a durable copy of each (read, write a
//     temporary file, flush it to disk, rename it over the file, flush the folder): a workbook
//     whose every row gives its drawing another memo, each round starting from the drawings as
//     they were (an import leaves a drawing whose row is unchanged alone).
// The drawings are made by the tests' own byte-level builder, never by the product's writer.
//
//   scale_bench [--rounds N] [--sizes 100000,250000,1000000] [--dir FOLDER] [--no-jobs]
//               [--cli PATH]     (another quillstone-cli to measure, e.g. one built before a
//               change)
//   scale_bench --make OBJECTS FILE      (writes one such drawing, e.g. to profile by hand)
//
// Every measured operation runs in a child process, so that its peak memory is its own; each
// figure is the best of N rounds (default 3). CPU is the user and system time of the load + save
// child, steadier than wall time on a busy machine; cli is `quillstone-cli resave IN -o OUT`.
// Not part of ctest: a few minutes on 2 cores.
#include "../tests/jww/fixture.h"
#include "jww/document.h"
#include "jww/images.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace jwwtest;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "scale_bench: %s\n", what.c_str());
    std::exit(2);
}

// ---------------------------------------------------------------------------------------------
// Drawings

// Objects per kind in a 1,065,500-object drawing: lines, arcs, points, texts, dimensions,
// solids, block inserts.
constexpr double kMix[7] = {382000, 158000, 157000, 157000, 105000, 105000, 1500};
constexpr int kBlockDefinitions = 20;
// "ＭＳ ゴシック" and "文字" in the drawing's code page.
const std::string kFont = "\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e";
const std::string kWord = "\x95\xb6\x8e\x9a";

Attr AttrOf(std::int64_t i, std::uint8_t style) {
    Attr a;
    a.group = static_cast<std::uint32_t>(i % 7);
    a.style = style;
    a.color = static_cast<std::uint16_t>(1 + i % 9);
    a.width = static_cast<std::uint16_t>(i % 4);
    a.layer = static_cast<std::uint16_t>(i % 16);
    a.layerGroup = static_cast<std::uint16_t>(i / 16 % 16);
    return a;
}

Line LineOf(std::int64_t i) {
    const double x = static_cast<double>(i % 100000) * 0.25;
    return Line{AttrOf(i, static_cast<std::uint8_t>(1 + i % 9)), x, x * 0.5, x + 12.5, x - 3.0};
}

Text TextOf(std::int64_t i, const std::string& text) {
    Text t;
    t.attr = AttrOf(i, 1);
    t.sx = static_cast<double>(i);
    t.sy = 2.0 * static_cast<double>(i % 977);
    t.ex = t.sx + 40.0;
    t.ey = t.sy;
    t.kind = static_cast<std::uint32_t>(i % 10);
    t.sizeX = t.sizeY = 3.5;
    t.spacing = 0.5;
    t.font = kFont;
    t.text = text;
    return t;
}

Item ObjectOf(int kind, std::int64_t i) {
    switch (kind) {
    case 0:
        return LineOf(i);
    case 1: {
        Arc a;
        a.attr = AttrOf(i, 1);
        a.cx = static_cast<double>(i);
        a.cy = -static_cast<double>(i % 1000);
        a.radius = 1.0 + static_cast<double>(i % 50);
        a.sweep = i % 3 == 0 ? 6.283185307179586 : 1.5;
        a.full = i % 3 == 0;
        return a;
    }
    case 2: {
        Point p;
        p.attr = AttrOf(i, i % 10 == 0 ? 100 : 1); // some point symbols with their extras
        p.x = static_cast<double>(i);
        p.y = 0.5 * static_cast<double>(i);
        if (p.attr.style == 100) p.code = 3, p.rotation = 0.25, p.scale = 2.0;
        return p;
    }
    case 3: // short labels and some longer notes
        return TextOf(i, i % 4 == 0 ? kWord + " note " + std::to_string(i) + " / " + kWord +
                                          " of the site plan, sheet " + std::to_string(i % 40)
                                    : kWord + " " + std::to_string(i % 10000));
    case 4: {
        Dimension d;
        d.attr = AttrOf(i, 1);
        d.line = LineOf(i);
        char label[32];
        std::snprintf(label, sizeof label, "%.1f", 100.0 + static_cast<double>(i % 90000) / 10);
        d.label = TextOf(i, label);
        d.sxfMode = static_cast<std::uint16_t>(i % 3);
        d.sxfLine1 = LineOf(i + 1);
        d.sxfLine2 = LineOf(i + 2);
        for (auto& p : d.sxfPoints) {
            p.attr = AttrOf(i, 1);
            p.x = static_cast<double>(i);
        }
        return d;
    }
    case 5: {
        Solid s;
        s.attr = AttrOf(i, 1);
        if (i % 4 == 0) s.attr.color = 10, s.color = 0x00FF8040u;
        for (std::size_t k = 0; k < 8; ++k)
            s.xy[k] = static_cast<double>(i + static_cast<std::int64_t>(k));
        return s;
    }
    default: {
        Insert in;
        in.attr = AttrOf(i, 1);
        in.x = static_cast<double>(i);
        in.number = static_cast<std::int32_t>(i % kBlockDefinitions); // as the writer numbers them
        return in;
    }
    }
}

// A version 700 drawing of n objects in the mix above, the kinds interleaved evenly, with 20
// block definitions that the inserts reach.
std::int64_t MakeDrawing(const std::string& path, std::int64_t n, const std::string& memo) {
    Drawing settings;
    settings.header = CanonicalHeader(700);
    settings.header.memo = memo;
    DrawingFileWriter out(path, settings);
    double total = 0;
    for (double m : kMix)
        total += m;
    std::int64_t made[7] = {};
    out.Count(n);
    for (std::int64_t i = 0; i < n; ++i) {
        // The kind furthest behind its share so far.
        int kind = 0;
        double behind = -1e300;
        for (int k = 0; k < 7; ++k) {
            const double b = kMix[k] / total * static_cast<double>(i + 1) - made[k];
            if (b > behind) behind = b, kind = k;
        }
        ++made[kind];
        out.Object(ObjectOf(kind, i));
    }
    out.Count(kBlockDefinitions);
    for (int k = 0; k < kBlockDefinitions; ++k) {
        BlockDef def;
        def.attr = AttrOf(k, 1);
        def.number = k;
        def.name = kWord + " block " + std::to_string(k + 1);
        for (int j = 0; j < 12; ++j)
            def.items.push_back(ObjectOf(j % 4, k * 100 + j));
        out.Def(def);
    }
    out.Images({});
    if (!out.Close()) Fail("cannot write " + path);
    return static_cast<std::int64_t>(std::filesystem::file_size(path));
}

// ---------------------------------------------------------------------------------------------
// Child processes

struct Run {
    double seconds = 0; // wall time as the parent sees it, or as the child reported it
    double cpu = 0;     // user and system time of the whole child
    long maxRssKb = 0;
    int status = 0;
};

double CpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs argv with stdout into a pipe when output is given (else to /dev/null) and stderr to
// /dev/null; the peak memory is the child's own.
Run Spawn(const std::vector<std::string>& argv, std::string* output = nullptr) {
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) Fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output)
        posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        Fail("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFd[1]);
    std::string out;
    char buf[4096];
    for (ssize_t r; (r = ::read(pipeFd[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(r));
    ::close(pipeFd[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) < 0) Fail("wait4");
    Run run;
    run.seconds = Seconds(start);
    run.maxRssKb = usage.ru_maxrss;
    run.cpu = CpuSeconds(usage);
    run.status = status;
    if (output) *output = out;
    return run;
}

std::string self;

// The least a program that holds a drawing in memory does: the file's bytes read into fresh
// memory (its pages asked for at once, as the record storage does) and written to a new file,
// flushed to disk. The second baseline of load + save.
int CopyThroughMemory(const std::string& in, const std::string& out) {
    const auto start = Clock::now();
    const int from = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (from < 0 || ::fstat(from, &st) != 0) return 3;
    const auto size = static_cast<std::size_t>(st.st_size);
    auto* bytes = static_cast<char*>(::operator new(size + 4096));
    qs::jww::PrepareRecordMemory(bytes, size + 4096);
    for (std::size_t got = 0; got < size;) {
        const ssize_t r = ::read(from, bytes + got, std::min<std::size_t>(size - got, 1 << 20));
        if (r <= 0) return 3;
        got += static_cast<std::size_t>(r);
    }
    ::close(from);
    const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (std::size_t put = 0; put < size;) {
        const ssize_t r = ::write(to, bytes + put, std::min<std::size_t>(size - put, 1 << 20));
        if (r <= 0) return 4;
        put += static_cast<std::size_t>(r);
    }
    if (::fsync(to) != 0 || ::close(to) != 0) return 4;
    std::printf("%.6f\n", Seconds(start));
    ::operator delete(bytes);
    return 0;
}

// What a child of this program does: load, save or both, timing only that; or the copy through
// memory.
int ChildMain(const std::string& what, const std::string& in, const std::string& out) {
    if (what == "bytes") return CopyThroughMemory(in, out);
    qs::jww::ImageFolder = std::filesystem::path(out).parent_path().string() + "/";
    qs::jww::TJwwData doc;
    auto start = Clock::now();
    if (!doc.LoadFromFile(in)) return 3;
    if (what == "save") start = Clock::now();
    if (what != "load" && !doc.SaveToFile(out, doc.Header.Version)) return 4;
    std::printf("%.6f\n", Seconds(start));
    return 0;
}

Run Child(const std::string& what, const std::string& in, const std::string& out) {
    std::string output;
    Run run = Spawn({self, "--child", what, in, out}, &output);
    if (run.status != 0) Fail("child " + what + " failed on " + in);
    run.seconds = std::strtod(output.c_str(), nullptr);
    return run;
}

Run Shell(const std::string& command) {
    Run run = Spawn({"/bin/sh", "-c", command});
    if (run.status != 0) Fail("failed: " + command);
    return run;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Best of the rounds, in time and in memory.
struct Best {
    double seconds = 1e300, cpu = 1e300;
    long maxRssKb = 0;
    void Add(const Run& r) {
        seconds = std::min(seconds, r.seconds);
        cpu = std::min(cpu, r.cpu);
        maxRssKb = maxRssKb == 0 ? r.maxRssKb : std::min(maxRssKb, r.maxRssKb);
    }
};

// ---------------------------------------------------------------------------------------------
// The three parts

struct ScaleRow {
    std::int64_t objects, bytes;
    Best copy, memoryCopy, load, save, loadSave, cli;
};

ScaleRow MeasureScale(const std::string& dir, const std::string& cli, std::int64_t n, int rounds) {
    ScaleRow row{};
    row.objects = n;
    const std::string in = dir + "/big-" + std::to_string(n) + ".jww";
    const std::string out = dir + "/out.jww";
    row.bytes = MakeDrawing(in, n, "scale\r\nbenchmark");
    for (int r = 0; r < rounds; ++r) {
        std::filesystem::remove(out);
        row.copy.Add(Shell("cp " + Quote(in) + " " + Quote(out) + " && sync " + Quote(out)));
        std::filesystem::remove(out);
        row.memoryCopy.Add(Child("bytes", in, out));
        std::filesystem::remove(out);
        row.load.Add(Child("load", in, out));
        row.save.Add(Child("save", in, out));
        std::filesystem::remove(out);
        row.loadSave.Add(Child("loadsave", in, out));
        std::filesystem::remove(out);
        Run c = Spawn({cli, "resave", in, "-o", out});
        if (c.status != 0) Fail("quillstone-cli resave failed");
        row.cli.Add(c);
    }
    std::filesystem::remove(out);
    std::filesystem::remove(in);
    return row;
}

std::vector<std::string> MakeCopies(const std::string& dir, int count, std::int64_t objects) {
    std::filesystem::create_directories(dir);
    const std::string first = dir + "/drawing-0000.jww";
    MakeDrawing(first, objects, "export\r\nbenchmark");
    std::vector<std::string> paths{first};
    for (int i = 1; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/drawing-%04d.jww", i);
        paths.push_back(dir + name);
        std::filesystem::copy_file(first, paths.back(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    return paths;
}

// The baseline of the import: each file read whole and written back durably, in one process.
double DurableCopies(const std::vector<std::string>& paths) {
    const auto start = Clock::now();
    std::vector<char> data;
    for (const auto& path : paths) {
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (in < 0 || ::fstat(in, &st) != 0) Fail("cannot read " + path);
        data.resize(static_cast<std::size_t>(st.st_size));
        if (::read(in, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
            Fail("short read " + path);
        ::close(in);
        const std::string temporary = path + ".tmp";
        const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0 || ::write(out, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
            Fail("cannot write " + temporary);
        if (::fsync(out) != 0 || ::close(out) != 0) Fail("cannot flush " + temporary);
        if (::rename(temporary.c_str(), path.c_str()) != 0) Fail("cannot rename " + temporary);
        const std::string folder = std::filesystem::path(path).parent_path().string();
        const int d = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d < 0 || ::fsync(d) != 0) Fail("cannot flush " + folder);
        ::close(d);
    }
    return Seconds(start);
}

double Ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

} // namespace

int main(int argc, char** argv) {
    self = std::filesystem::canonical("/proc/self/exe").string();
    if (argc == 5 && std::string(argv[1]) == "--child") return ChildMain(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::string(argv[1]) == "--make") { // a drawing to profile by hand
        MakeDrawing(argv[3], std::strtoll(argv[2], nullptr, 10), "scale\r\nbenchmark");
        return 0;
    }

    int rounds = 3;
    std::vector<std::int64_t> sizes{100000, 250000, 1000000};
    std::string base = std::filesystem::temp_directory_path().string();
    bool jobs = true;
    std::string cli = QUILLSTONE_CLI;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            for (char* s = argv[++i]; *s;) {
                sizes.push_back(std::strtoll(s, &s, 10));
                if (*s == ',') ++s;
            }
        } else if (a == "--dir" && i + 1 < argc) {
            base = argv[++i];
        } else if (a == "--no-jobs") {
            jobs = false;
        } else if (a == "--cli" && i + 1 < argc) {
            cli = argv[++i];
        } else {
            std::fprintf(stderr, "usage: scale_bench [--rounds N] [--sizes N,N,...] [--dir FOLDER] "
                                 "[--no-jobs] [--cli PATH]\n");
            return 2;
        }
    }
    std::string pattern = base + "/quillstone-scale-XXXXXX";
    if (!::mkdtemp(pattern.data())) Fail("cannot create a folder in " + base);
    const std::string dir = pattern;
    std::printf("scale_bench: best of %d rounds in %s; ratios compare figures of this run\n\n",
                rounds, dir.c_str());

    // What the program costs before any object: the same child on a drawing without objects
    // (its start, its libraries, the header and the block definitions). The "net" columns take
    // it away, leaving what each object costs.
    const ScaleRow empty = MeasureScale(dir, cli, 0, rounds);
    const double emptyRss = static_cast<double>(empty.loadSave.maxRssKb) * 1024 / 1e6;
    std::printf("Load and save (child process each; RSS = peak resident memory; net = less a "
                "drawing without objects: CPU %.3fs, RSS %.1f MB)\n",
                empty.loadSave.cpu, emptyRss);
    std::printf(
        "(mem copy = the file read into fresh memory, written to a new file and flushed: the "
        "least a program holding the drawing does)\n");
    std::printf("%9s %7s | %8s %8s | %8s %8s %9s %6s %6s | %8s | %8s %6s | %7s %8s %8s | %9s "
                "%9s\n",
                "objects", "MB", "cp+sync", "mem copy", "load", "save", "load+save", "ratio",
                "/mem", "CPU", "cli", "ratio", "RSS MB", "RSS/file", "net", "ns/object", "net CPU");
    std::vector<double> perObject, cpuPerObject, netCpuPerObject;
    for (std::int64_t n : sizes) {
        const ScaleRow r = MeasureScale(dir, cli, n, rounds);
        const double mb = static_cast<double>(r.bytes) / 1e6;
        const double rss = static_cast<double>(r.loadSave.maxRssKb) * 1024 / 1e6;
        const double ns = r.loadSave.seconds * 1e9 / static_cast<double>(n);
        const double netCpu = (r.loadSave.cpu - empty.loadSave.cpu) * 1e9 / static_cast<double>(n);
        perObject.push_back(ns);
        cpuPerObject.push_back(r.loadSave.cpu * 1e9 / static_cast<double>(n));
        netCpuPerObject.push_back(netCpu);
        std::printf(
            "%9lld %7.1f | %7.3fs %7.3fs | %7.3fs %7.3fs %8.3fs %5.2fx %5.2fx | %7.3fs | "
            "%7.3fs %5.2fx | %7.1f %7.2fx %7.2fx | %9.0f %9.0f\n",
            static_cast<long long>(n), mb, r.copy.seconds, r.memoryCopy.seconds, r.load.seconds,
            r.save.seconds, r.loadSave.seconds, Ratio(r.loadSave.seconds, r.copy.seconds),
            Ratio(r.loadSave.seconds, r.memoryCopy.seconds), r.loadSave.cpu, r.cli.seconds,
            Ratio(r.cli.seconds, r.copy.seconds), rss, rss / mb, (rss - emptyRss) / mb, ns, netCpu);
        std::fflush(stdout);
    }
    if (perObject.size() > 1) {
        const auto [lo, hi] = std::minmax_element(perObject.begin(), perObject.end());
        const auto [cpuLo, cpuHi] = std::minmax_element(cpuPerObject.begin(), cpuPerObject.end());
        const auto [netLo, netHi] =
            std::minmax_element(netCpuPerObject.begin(), netCpuPerObject.end());
        std::printf("time per object, largest over smallest: %.2fx wall, %.2fx CPU (%.0f to %.0f "
                    "ns), %.2fx net CPU (%.0f to %.0f ns)\n",
                    *hi / *lo, *cpuHi / *cpuLo, *cpuLo, *cpuHi, *netHi / *netLo, *netLo, *netHi);
    }

    if (jobs) {
        std::printf("\nExport and import through quillstone-cli\n");
        const auto paths = MakeCopies(dir + "/export", 2000, 2000);
        const double drawingKb =
            static_cast<double>(std::filesystem::file_size(paths.front())) / 1024;
        const std::string book = dir + "/memo.xls";
        Best exportBest, headBest, exportOne, headOne;
        std::vector<std::string> exportArgs{cli, "export", "--full-path", "--force", "-o", book};
        std::vector<std::string> headArgs{"/usr/bin/head", "-q", "-c", "8192"};
        // The same with one drawing: what a run costs whatever its size (the program's start,
        // and for the export the workbook, written durably).
        std::vector<std::string> exportOneArgs = exportArgs, headOneArgs = headArgs;
        exportOneArgs.push_back(paths.front());
        headOneArgs.push_back(paths.front());
        for (const auto& p : paths)
            exportArgs.push_back(p), headArgs.push_back(p);
        for (int r = 0; r < rounds; ++r) {
            headBest.Add(Spawn(headArgs));
            Run e = Spawn(exportArgs);
            if (e.status != 0) Fail("quillstone-cli export failed");
            exportBest.Add(e);
            headOne.Add(Spawn(headOneArgs));
            exportOne.Add(Spawn(exportOneArgs));
        }
        std::printf("export of %zu drawings (%.0f KB each): %.3fs (CPU %.3fs)   head -q -c 8192: "
                    "%.3fs (CPU %.3fs)   ratio %.2fx\n",
                    paths.size(), drawingKb, exportBest.seconds, exportBest.cpu, headBest.seconds,
                    headBest.cpu, Ratio(exportBest.seconds, headBest.seconds));
        const double n = static_cast<double>(paths.size() - 1);
        const double exportEach = (exportBest.seconds - exportOne.seconds) / n;
        const double headEach = (headBest.seconds - headOne.seconds) / n;
        std::printf("  of which a run of one drawing: %.1f ms   head: %.1f ms;   each further "
                    "drawing: %.1f us   head: %.1f us   ratio %.2fx\n",
                    exportOne.seconds * 1e3, headOne.seconds * 1e3, exportEach * 1e6,
                    headEach * 1e6, Ratio(exportEach, headEach));
        std::fflush(stdout);

        // The workbook of the import names 500 of the drawings with their full paths and gives
        // each another memo: it is exported from drawings of those names that hold it. Each
        // round starts from the drawings as they were, so that each round writes all 500.
        const std::vector<std::string> some(paths.begin(), paths.begin() + 500);
        const std::string edited = dir + "/edited.jww";
        MakeDrawing(edited, 2000, "edited\r\nmemo");
        const auto copyEach = [&](const std::string& from) {
            for (const auto& p : some)
                std::filesystem::copy_file(from, p,
                                           std::filesystem::copy_options::overwrite_existing);
        };
        copyEach(edited);
        std::vector<std::string> bookArgs{cli, "export", "--full-path", "--force", "-o", book};
        bookArgs.insert(bookArgs.end(), some.begin(), some.end());
        if (Spawn(bookArgs).status != 0) Fail("quillstone-cli export failed");
        Best importBest, durableBest;
        for (int r = 0; r < rounds; ++r) {
            copyEach(paths.back()); // a drawing as made, not among the 500
            Run d;
            rusage before{}, after{};
            ::getrusage(RUSAGE_SELF, &before);
            d.seconds = DurableCopies(some);
            ::getrusage(RUSAGE_SELF, &after);
            d.cpu = CpuSeconds(after) - CpuSeconds(before);
            durableBest.Add(d);
            std::string summary;
            Run i = Spawn({cli, "import", book}, &summary);
            if (i.status != 0) Fail("quillstone-cli import failed");
            if (summary.rfind("written 500,", 0) != 0) Fail("the import wrote not all: " + summary);
            importBest.Add(i);
        }
        std::printf("import of %zu drawings: %.3fs (CPU %.3fs)   durable copy of each: %.3fs (CPU "
                    "%.3fs)   ratio %.2fx\n",
                    some.size(), importBest.seconds, importBest.cpu, durableBest.seconds,
                    durableBest.cpu, Ratio(importBest.seconds, durableBest.seconds));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
