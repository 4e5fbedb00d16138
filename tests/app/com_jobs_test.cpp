// The export and import jobs with real drawings, once through the system's component objects
// (the test server registered as "Excel.Application") and once with the embedded application in
// this process: the same workbook and the same drawings come out.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/jobs/jobs.h"
#include "app/jobs/workbook_access.h"
#include "file_result.h"
#include "jww/document.h"
#include "jww/images.h"
#include "test_server_hooks.h"
#include "workbook/automation/spreadsheet_choice.h"
#include "workbook/embedded/excel_app.h"

namespace fs = std::filesystem;
using namespace qs;
using namespace qs::app;

namespace {

class QuietUi : public UserInterface {
public:
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    void ShowError(std::string_view text) override { errors.emplace_back(text); }
    bool Confirm(std::string_view) override { return true; }
    std::vector<std::string> messages, errors;
};

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ComJobs : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.loaded()) << "test_automation_server.dll not found beside the test";
        ASSERT_TRUE(server_.Register());
        dir_ = fs::temp_directory_path() / ("qs_comjobs_" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "temp");
        jww::ImageFolder = (dir_ / "temp").generic_string() + "/";
    }
    void TearDown() override {
        jww::ImageFolder.clear();
        server_.Unregister();
        fs::remove_all(dir_);
    }

    // A drawing with a line and a text whose memo is given, in folder.
    std::string MakeDrawing(const fs::path& folder, const std::string& name, std::int32_t version,
                            const std::string& memo) {
        jww::TJwwData doc;
        doc.Header.Version = version;
        doc.Header.Memo = memo;
        jww::TEntJwwLine line{};
        line.Base.PenStyle = 1;
        line.Base.PenColor = 2;
        line.EndX = 10;
        doc.Lines.push_back(line);
        doc.OrderList.push_back({jww::jkLine, 0});
        jww::TEntJwwText text{};
        text.Base.PenStyle = 1;
        text.Base.PenColor = 1;
        text.FontName = "font";
        text.Text = "\x90\x7D\x96\xCA"; // 図面 in CP932
        doc.Texts.push_back(text);
        doc.OrderList.push_back({jww::jkText, 0});
        doc.Header.EntityCount = static_cast<std::int32_t>(doc.OrderList.size());
        doc.BuildBlockTree();
        const std::string path = (folder / name).generic_string();
        EXPECT_TRUE(Succeeded(doc.SaveToFile(path, version)));
        return path;
    }

    // Exports the drawings of folder, then imports a book whose column B holds new memos; answers
    // the exported book's bytes and the drawings' bytes afterwards.
    std::vector<std::string> Run(workbook::SpreadsheetMode mode, const fs::path& folder) {
        fs::create_directories(folder);
        const std::vector<std::string> drawings = {
            MakeDrawing(folder, "a.jww", 600, "upper\r\nlower"),
            MakeDrawing(folder, "b.jww", 700, "\x90\x7D\x96\xCA"),
        };
        workbook::SpreadsheetChoice choice(mode, workbook::NewExcelApplication);
        QuietUi ui;
        jww::TJwwData doc;
        std::vector<std::string> out;
        {
            WorkbookAccess workbook(ui);
            JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
            ExportRequest request{drawings, (folder / "memo.xls").generic_string(),
                                  FileNameMode::NameOnly, MemoMode::TwoCells};
            EXPECT_TRUE(RunExport(request, context).done);
            out.push_back(Slurp(folder / "memo.xls"));

            // New memos in column B and C of the exported book, written through the same
            // application, then imported.
            EXPECT_TRUE(workbook.OpenWorkbook((folder / "memo.xls").generic_string()));
            workbook.WriteCell(1, 2, "新しい上の行");
            workbook.WriteCell(2, 3, "new lower");
            const std::string edited = (folder / "edited.xls").generic_string();
            workbook.SaveAs(edited);
            workbook.CloseAfterExport();
            ImportRequest import;
            import.bookPath = edited;
            import.memoMode = MemoMode::TwoCells;
            const ImportSummary summary = RunImport(import, context);
            EXPECT_EQ(summary.written, 2);
            EXPECT_TRUE(summary.failed.empty());
        }
        for (const auto& d : drawings)
            out.push_back(Slurp(d));
        EXPECT_TRUE(ui.errors.empty());
        return out;
    }

    test::Server server_;
    fs::path dir_;
};

TEST_F(ComJobs, ExportAndImportThroughTheServerMatchTheEmbeddedApplication) {
    const auto through_com = Run(workbook::SpreadsheetMode::Installed, dir_ / "com");
    EXPECT_NE(server_.TakeLog().find("SaveAs;Saved;Close;Workbooks;Count;Quit;"),
              std::string::npos);
    EXPECT_EQ(server_.LiveObjects(), 0);
    const auto embedded = Run(workbook::SpreadsheetMode::Embedded, dir_ / "embedded");
    EXPECT_EQ(server_.TakeLog(), "");
    ASSERT_EQ(through_com.size(), embedded.size());
    for (std::size_t i = 0; i < through_com.size(); ++i)
        EXPECT_TRUE(through_com[i] == embedded[i]) << "file " << i << " differs";
    // The memos were written: the drawing of row 1 now carries the new upper line.
    jww::TJwwData doc;
    ASSERT_TRUE(doc.ReadMemo((dir_ / "com" / "a.jww").generic_string()));
    EXPECT_EQ(doc.Header.Memo, "\x90\x56\x82\xb5\x82\xa2\x8f\xe3\x82\xcc\x8d\x73\r\nlower");
}

} // namespace
