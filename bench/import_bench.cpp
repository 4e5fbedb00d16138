// The import of 1,000 drawings of which 10 get a new memo, beside the same import where every
// drawing gets one, in the same run: drawings that keep their memo are left alone (their memo
// read, nothing loaded or written), so the first should cost a small part of the second.
#include "app/jobs/jobs.h"
#include "app/jobs/workbook_access.h"
#include "jww/document.h"
#include "jww/images.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace qs;

constexpr int kDrawings = 1000;

struct QuietUi : app::UserInterface {
    void ShowMessage(std::string_view) override {}
    void ShowError(std::string_view t) override {
        std::fprintf(stderr, "error: %.*s\n", static_cast<int>(t.size()), t.data());
    }
    bool Confirm(std::string_view) override { return true; }
};

double Seconds(auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string Name(int i) {
    return "d" + std::to_string(1000 + i) + ".jww";
}

// Drawings of a few thousand entities each (an ordinary floor plan), every one with "memo i".
void MakeDrawings(const std::string& folder) {
    jww::TJwwData doc;
    doc.Header.Version = 600;
    for (int i = 0; i < 5000; ++i) {
        jww::TEntJwwLine line{};
        line.Base.PenStyle = 1;
        line.Base.PenColor = 2;
        line.EndX = i;
        doc.Lines.push_back(line);
        doc.OrderList.push_back({jww::jkLine, i});
    }
    doc.Header.EntityCount = static_cast<std::int32_t>(doc.OrderList.size());
    for (int i = 0; i < kDrawings; ++i) {
        doc.Header.Memo = "memo " + std::to_string(i) + "\r\n";
        if (!doc.SaveToFile(folder + Name(i), 600)) std::abort();
    }
}

// A workbook naming every drawing; rows whose number changes() picks get a new memo.
void MakeBook(const std::string& path, auto changes) {
    QuietUi ui;
    app::WorkbookAccess book(ui);
    if (!book.CreateWorkbook()) std::abort();
    for (int i = 0; i < kDrawings; ++i) {
        book.WriteCell(i + 1, 1, Name(i));
        book.WriteCell(i + 1, 2, (changes(i) ? "new " : "memo ") + std::to_string(i));
    }
    book.SaveAs(path);
    book.CloseAfterExport();
}

app::ImportSummary Import(const std::string& bookPath) {
    QuietUi ui;
    app::WorkbookAccess workbook(ui);
    jww::TJwwData doc;
    app::JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
    app::ImportRequest request;
    request.bookPath = bookPath;
    return app::RunImport(request, context);
}

} // namespace

int main() {
    std::string folder;
    if (platform::MakePrivateFolder(platform::TemporaryFolder(), "quillstone-bench-", folder) != 0)
        return 1;
    folder += "/";
    if (jww::MakeImageFolder(folder) != 0) return 1;
    MakeDrawings(folder);
    MakeBook(folder + "ten.xls", [](int i) { return i % 100 == 7; });
    MakeBook(folder + "all.xls", [](int) { return true; });

    app::ImportSummary all, ten;
    // The run that changes every drawing, then, on the drawings made again, the one that changes
    // ten.
    const double allSeconds = Seconds([&] { all = Import(folder + "all.xls"); });
    MakeDrawings(folder);
    const double tenSeconds = Seconds([&] { ten = Import(folder + "ten.xls"); });
    std::printf("import of %d drawings, every memo new: %.3f s (written %d)\n", kDrawings,
                allSeconds, all.written);
    std::printf("import of %d drawings, 10 memos new:   %.3f s (written %d, unchanged %d)\n",
                kDrawings, tenSeconds, ten.written, ten.unchanged);
    std::printf("ratio: %.3f of the run that changes all\n", tenSeconds / allSeconds);
    std::filesystem::remove_all(folder);
}
