// The export and the import from end to end: drawings on disk, the embedded spreadsheet
// application and real workbook files.
#include "app/jobs.h"
#include "app/workbook_access.h"
#include "jww/document.h"
#include "jww/images.h"
#include "text/path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

// Tests that drive Linux programs (python3, LibreOffice) run in the Linux build only.
#define SKIP_WITHOUT_LINUX_PROGRAMS()                                                              \
    if (std::string_view(QS_PYTHON3).empty()) GTEST_SKIP() << "drives Linux programs"

namespace fs = std::filesystem;
using namespace qs;
using namespace qs::app;

namespace {

class RecordingUi : public UserInterface {
public:
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    void ShowError(std::string_view text) override { errors.emplace_back(text); }
    bool Confirm(std::string_view text) override {
        questions.emplace_back(text);
        return answer;
    }
    void SetFocus(Control c) override { focus.push_back(c); }
    void SetProgress(std::string_view text) override { progress.emplace_back(text); }
    std::vector<std::string> messages, errors, questions, progress;
    std::vector<Control> focus;
    bool answer = true;
};

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Equal bytes, or where they first differ (drawings are too long to print).
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    return testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << i;
}

// Two-byte texts used below, in CP932: 図面 and あ.
const std::string kZumen = "\x90\x7D\x96\xCA";
const std::string kA = "\x82\xA0";

class JobsTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("qs_jobs_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "drawings");
        fs::create_directories(dir_ / "temp");
        jww::TempFolder = (dir_ / "temp").string() + "/";
    }
    void TearDown() override {
        jww::ClearBindImages();
        jww::TempFolder.clear();
        fs::remove_all(dir_);
    }

    // A drawing with a line, a text and, from version 700, a block definition with an insert and
    // an image that a text refers to.
    std::string MakeDrawing(const std::string& name, std::int32_t version,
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
        text.Text = version >= 700 ? "^@BM%temp%pic.bmp,1,1" : kZumen;
        doc.Texts.push_back(text);
        doc.OrderList.push_back({jww::jkText, 0});
        jww::ClearBindImages();
        if (version >= 700) {
            jww::TEntJwwBlockInsert insert{};
            insert.Base.PenStyle = 1;
            insert.ScaleX = insert.ScaleY = 1;
            insert.BlockNumber = 5;
            doc.BlockInserts.push_back(insert);
            doc.OrderList.push_back({jww::jkBlockInsert, 0});
            jww::TEntJwwBlockDef def{};
            def.Number = 5;
            def.Name = "block";
            def.Lines.push_back(line);
            def.OrderList.push_back({jww::jkLine, 0});
            def.EntityCount = 1;
            doc.BlockDefs.push_back(def);
            std::ofstream(jww::TempFolder + "pic.bmp", std::ios::binary) << "BM-image-bytes";
            jww::BindImages.push_back({"pic.bmp", 14, false, false});
        }
        doc.Header.EntityCount = static_cast<std::int32_t>(doc.OrderList.size());
        doc.BuildBlockTree();
        const std::string path = (dir_ / "drawings" / name).string();
        EXPECT_TRUE(doc.SaveToFile(path, version)) << doc.LastError();
        jww::DeleteExpandedImages();
        jww::ClearBindImages();
        return path;
    }

    // What an import must leave: the drawing loaded, its memo replaced and saved.
    std::string Expected(const std::string& path, const std::string& memo) {
        jww::TJwwData doc;
        EXPECT_TRUE(doc.LoadFromFile(path));
        doc.Header.Memo = memo;
        const std::string out = (dir_ / "expected.jww").string();
        EXPECT_TRUE(doc.SaveToFile(out, doc.Header.Version));
        jww::DeleteExpandedImages();
        jww::ClearBindImages();
        return Slurp(out);
    }

    // Writes rows of (A, B, C) into a new workbook at path.
    void WriteBook(const std::string& path, const std::vector<std::array<std::string, 3>>& rows) {
        RecordingUi ui;
        WorkbookAccess book(ui);
        ASSERT_TRUE(book.CreateWorkbook());
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (int c = 0; c < 3; ++c)
                if (!rows[r][c].empty()) book.WriteCell(static_cast<int>(r) + 1, c + 1, rows[r][c]);
        book.SaveAs(path);
        book.CloseAfterExport();
    }

    std::vector<std::array<std::string, 3>> ReadBook(const std::string& path, int rows) {
        RecordingUi ui;
        WorkbookAccess book(ui);
        EXPECT_TRUE(book.OpenWorkbook(path));
        std::vector<std::array<std::string, 3>> out;
        for (int r = 1; r <= rows; ++r)
            out.push_back({book.ReadCell(r, 1), book.ReadCell(r, 2), book.ReadCell(r, 3)});
        book.CloseAfterImport();
        return out;
    }

    ImportSummary Import(const std::string& book, MemoMode mode, RecordingUi& ui) {
        WorkbookAccess workbook(ui);
        jww::TJwwData doc;
        JobContext context{ui, workbook, doc, [&] {
                               doc.Clear();
                               jww::DeleteCompressedImages();
                               jww::DeleteExpandedImages();
                               jww::ClearBindImages();
                           }};
        ImportRequest request;
        request.bookPath = book;
        request.memoMode = mode;
        return RunImport(request, context);
    }

    fs::path dir_;
};

TEST_F(JobsTest, ExportWritesOneRowPerDrawingInBothModes) {
    const auto b = MakeDrawing("b.jww", 600, kZumen + "\r\nlower");
    const auto a = MakeDrawing("A.JWW", 700, "\r\nonly lower");
    const auto c = MakeDrawing("c.jww", 300, "up\tper"); // a control byte inside a line is lost
    std::ofstream((dir_ / "drawings" / "d.jww").string()) << "not a drawing";
    std::vector<std::string> names = {"b.jww", "d.jww", "c.jww", "A.JWW"};
    SortDrawingNames(names);
    ASSERT_EQ(names, (std::vector<std::string>{"A.JWW", "b.jww", "c.jww", "d.jww"}));

    struct Case {
        FileNameMode names;
        MemoMode memo;
        std::vector<std::array<std::string, 3>> rows;
    };
    const std::string folder = (dir_ / "drawings").string() + "/";
    const Case cases[] = {
        {FileNameMode::NameOnly,
         MemoMode::OneCell,
         {{"A.JWW", "only lower", ""},
          {"b.jww", "図面lower", ""},
          {"c.jww", "upper", ""},
          {"d.jww", "", ""}}},
        {FileNameMode::FullPath,
         MemoMode::TwoCells,
         {{folder + "A.JWW", "", "only lower"},
          {folder + "b.jww", "図面", "lower"},
          {folder + "c.jww", "upper", ""},
          {folder + "d.jww", "", ""}}},
    };
    for (const auto& c : cases) {
        RecordingUi ui;
        WorkbookAccess workbook(ui);
        jww::TJwwData doc;
        JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
        ExportRequest request;
        for (const auto& n : names)
            request.drawings.push_back(folder + n);
        request.bookPath = folder + "memo.xls";
        request.fileNameMode = c.names;
        request.memoMode = c.memo;
        const ExportSummary summary = RunExport(request, context);
        EXPECT_TRUE(summary.done);
        EXPECT_EQ(summary.unreadable, std::vector<std::string>{folder + "d.jww"});
        EXPECT_EQ(ReadBook(request.bookPath, 4), c.rows);
        EXPECT_TRUE(ui.errors.empty());
    }
}

TEST_F(JobsTest, ExportAsksBeforeOverwritingAndValidatesItsInputs) {
    const auto a = MakeDrawing("a.jww", 600, "memo");
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    std::ofstream(book) << "old";
    RecordingUi ui;
    ui.answer = false;
    WorkbookAccess workbook(ui);
    jww::TJwwData doc;
    JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
    ExportRequest request{{a}, book, FileNameMode::NameOnly, MemoMode::OneCell};
    EXPECT_FALSE(RunExport(request, context).done);
    EXPECT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(Slurp(book), "old");
    EXPECT_TRUE(workbook.ExcelApp().IsEmpty()); // the application was never started

    EXPECT_FALSE(ValidateExport("", {"a.jww"}, "memo", ui));
    EXPECT_FALSE(ValidateExport("/x/", {}, "memo", ui));
    EXPECT_FALSE(ValidateExport("/x/", {"a.jww"}, "", ui));
    EXPECT_TRUE(ValidateExport("/x/", {"a.jww"}, "memo", ui));
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"Jw_cad図面ファイルを指定して下さい。",
                                                     "Jw_cad図面ファイルを指定して下さい。",
                                                     "保存エクセルファイル名を入力して下さい。"}));
    EXPECT_EQ(ui.focus, (std::vector<Control>{Control::Button1, Control::Button1, Control::Edit2}));
}

TEST_F(JobsTest, MemoLinesFromCells) {
    std::string forty, fortyUtf8;
    for (int i = 0; i < 40; ++i)
        forty += kA, fortyUtf8 += "あ";
    std::string sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen += kA;
    const std::string a31(31, 'a');
    struct Case {
        std::string b, c;
        MemoMode mode;
        std::string memo;
    } cases[] = {
        {fortyUtf8, "", MemoMode::OneCell, sixteen + "\r\n" + sixteen},
        {a31 + "あ", "", MemoMode::OneCell, a31 + "\r\n" + kA},
        {"upper", "", MemoMode::TwoCells, "upper\r\n"},
        {"", "", MemoMode::OneCell, "\r\n"},
        {"", "", MemoMode::TwoCells, "\r\n"},
        {"123", "45", MemoMode::TwoCells, "123\r\n45"},
        {"x", "ignored", MemoMode::OneCell, "x\r\n"},
        {fortyUtf8, fortyUtf8, MemoMode::TwoCells, sixteen + "\r\n" + sixteen},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemoFromCells(c.b, c.c, c.mode), c.memo) << c.b << " / " << c.c;
}

TEST_F(JobsTest, ImportWritesEachNamedDrawingAndNothingElse) {
    const auto a = MakeDrawing("a.jww", 600, "old a");
    const auto b = MakeDrawing("b.jww", 700, "old b");
    const auto c = MakeDrawing("c.jww", 300, "old c");
    const auto untouched = MakeDrawing("untouched.jww", 600, "keep");
    const std::string beforeUntouched = Slurp(untouched);
    const std::string expectedA = Expected(a, "new a\r\n");
    const std::string expectedA2 = Expected(a, "new a\r\nignored");
    const std::string expectedB = Expected(b, kZumen + "\r\nlower b");
    const std::string expectedC = Expected(c, "\r\n");
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    // Row 1 unusable (does not end the run), a bare name, a full path, a row whose name exists
    // nowhere, then two empty rows: the run must stop before the last row.
    WriteBook(book, {{"", "", ""},
                     {"a.jww", "new a", "ignored"},
                     {b, "図面", "lower b"},
                     {"nowhere.jww", "x", ""},
                     {"c.jww", "", ""},
                     {"", "", ""},
                     {"", "", ""},
                     {"untouched.jww", "never", ""}});
    RecordingUi ui;
    const ImportSummary summary = Import(book, MemoMode::TwoCells, ui);
    EXPECT_TRUE(summary.opened);
    EXPECT_EQ(summary.written, 3);
    EXPECT_EQ(summary.notFound, std::vector<std::string>{"nowhere.jww"});
    EXPECT_TRUE(summary.failed.empty());
    EXPECT_TRUE(SameBytes(Slurp(b), expectedB));
    EXPECT_TRUE(SameBytes(Slurp(untouched), beforeUntouched));
    EXPECT_TRUE(SameBytes(Slurp(a), expectedA2));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.progress, (std::vector<std::string>{"", "2:a.jww", "3:b.jww", "5:c.jww", ""}));
    EXPECT_TRUE(SameBytes(Slurp(c), expectedC));
    EXPECT_TRUE(fs::is_empty(dir_ / "temp"));

    // One-cell mode: column C is ignored.
    const std::string book1 = (dir_ / "one.xls").string();
    WriteBook(book1, {{a, "new a", "ignored"}});
    RecordingUi ui1;
    EXPECT_EQ(Import(book1, MemoMode::OneCell, ui1).written, 1);
    EXPECT_TRUE(SameBytes(Slurp(a), expectedA));
}

TEST_F(JobsTest, ImportTellsAboutDrawingsItCouldNotWrite) {
    const auto a = MakeDrawing("a.jww", 600, "old");
    const std::string broken = (dir_ / "drawings" / "broken.jww").string();
    std::ofstream(broken, std::ios::binary) << Slurp(a).substr(0, 300);
    const std::string beforeBroken = Slurp(broken);
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    WriteBook(book, {{"broken.jww", "x", ""}, {"a.jww", "new", ""}});
    RecordingUi ui;
    const ImportSummary summary = Import(book, MemoMode::OneCell, ui);
    EXPECT_EQ(summary.written, 1);
    EXPECT_EQ(summary.failed, std::vector<std::string>{broken});
    EXPECT_TRUE(SameBytes(Slurp(broken), beforeBroken));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find(broken), std::string::npos);
    EXPECT_NE(ui.messages[0].find("1件"), std::string::npos);
}

TEST_F(JobsTest, ImportStopsAtTwoEmptyRowsAndNeedsABook) {
    const auto a = MakeDrawing("a.jww", 600, "old");
    const std::string before = Slurp(a);
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    WriteBook(book, {{"", "", ""}, {"", "", ""}, {"a.jww", "new", ""}});
    RecordingUi ui;
    EXPECT_EQ(Import(book, MemoMode::OneCell, ui).written, 0);
    EXPECT_TRUE(SameBytes(Slurp(a), before));

    RecordingUi none;
    EXPECT_FALSE(Import("", MemoMode::OneCell, none).opened);
    EXPECT_EQ(none.messages, std::vector<std::string>{"エクセルファイルを指定して下さい。"});
    EXPECT_EQ(none.focus, std::vector<Control>{Control::Button3});
}

// Workbooks written by other programs drive an import: .xlsx by openpyxl, .xls by xlwt, with a
// numeric cell in column B.
TEST_F(JobsTest, ImportReadsWorkbooksOfOtherWriters) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    const auto a = MakeDrawing("a.jww", 600, "old");
    const std::string script = (dir_ / "make.py").string();
    std::ofstream(script) << R"(import sys
kind, path = sys.argv[1], sys.argv[2]
rows = [("a.jww", 12345, "lower")]
if kind == "xlsx":
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in rows: ws.append(r)
    wb.save(path)
else:
    import xlwt
    wb = xlwt.Workbook()
    ws = wb.add_sheet("s")
    for i, r in enumerate(rows):
        for j, v in enumerate(r): ws.write(i, j, v)
    wb.save(path)
)";
    const std::string expected = Expected(a, "12345\r\nlower");
    for (const std::string kind : {"xlsx", "xls"}) {
        const std::string book = (dir_ / "drawings" / ("other." + kind)).string();
        ASSERT_EQ(
            std::system((std::string(QS_PYTHON3) + " '" + script + "' " + kind + " '" + book + "'")
                            .c_str()),
            0);
        RecordingUi ui;
        EXPECT_EQ(Import(book, MemoMode::TwoCells, ui).written, 1) << kind;
        EXPECT_TRUE(SameBytes(Slurp(a), expected)) << kind;
    }
}

// Export, edit the workbook with another program, import: in both memo modes every drawing ends
// up exactly as loading it, replacing its memo and saving it would leave it.
TEST_F(JobsTest, ExportEditImportRoundTrip) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    const std::string script = (dir_ / "edit.py").string();
    std::ofstream(script) << R"(import sys, xlrd, xlwt
path = sys.argv[1]
sheet = xlrd.open_workbook(path).sheet_by_index(0)
out = xlwt.Workbook()
ws = out.add_sheet("edited")
for r in range(sheet.nrows):
    ws.write(r, 0, sheet.cell_value(r, 0))
    ws.write(r, 1, "new " + sheet.cell_value(r, 0)[-5:])
    ws.write(r, 2, "\u4e0b\u6bb5" * r)
out.save(path)
)";
    for (const MemoMode mode : {MemoMode::OneCell, MemoMode::TwoCells}) {
        const std::vector<std::string> drawings = {MakeDrawing("a.jww", 420, "a"),
                                                   MakeDrawing("b.jww", 700, "b\r\nb"),
                                                   MakeDrawing("c.jww", 230, "")};
        const std::string other = MakeDrawing("other.jww", 600, "other");
        const std::string otherBefore = Slurp(other);
        const std::string folder = (dir_ / "drawings").string() + "/";
        const std::string book = folder + "memo.xls";
        {
            RecordingUi ui;
            WorkbookAccess workbook(ui);
            jww::TJwwData doc;
            JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
            ASSERT_TRUE(RunExport({drawings, book, FileNameMode::NameOnly, mode}, context).done);
        }
        ASSERT_EQ(
            std::system((std::string(QS_PYTHON3) + " '" + script + "' '" + book + "'").c_str()), 0);
        // 下段 repeated row-1 times in column C.
        const std::string lower = "\x89\xBA\x92\x69";
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < drawings.size(); ++i) {
            std::string c;
            for (std::size_t k = 0; k < i; ++k)
                c += lower;
            const std::string b = "new " + NameOf(drawings[i]);
            expected.push_back(
                Expected(drawings[i], mode == MemoMode::OneCell ? b + "\r\n" : b + "\r\n" + c));
        }
        RecordingUi ui;
        const ImportSummary summary = Import(book, mode, ui);
        EXPECT_EQ(summary.written, 3);
        for (std::size_t i = 0; i < drawings.size(); ++i)
            EXPECT_TRUE(SameBytes(Slurp(drawings[i]), expected[i])) << drawings[i];
        EXPECT_TRUE(SameBytes(Slurp(other), otherBefore));
    }
}

} // namespace
