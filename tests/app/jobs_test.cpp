// The export and the import from end to end: drawings on disk, the embedded spreadsheet
// application and real workbook files.
#include "app/jobs/drawing_tree.h"
#include "app/jobs/jobs.h"
#include "app/jobs/workbook_access.h"
#include "file_result.h"
#include "fixture.h"
#include "jww/document.h"
#include "jww/images.h"
#include "number_format_table.h"
#include "platform/platform.h"
#include "platform/replace.h"
#include "text/codepage.h"
#include "text/path.h"
#include "workbook/automation/automation.h"
#include "workbook/book.h"
#include "workbook/embedded/excel_app.h"
#include "workbook/xls/xls.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "fuse_share.h"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <unistd.h>
#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#endif

// Tests that drive Linux programs (python3, LibreOffice) run in the Linux build only.
#define SKIP_WITHOUT_LINUX_PROGRAMS()                                                              \
    if (std::string_view(QS_PYTHON3).empty()) GTEST_SKIP() << "drives Linux programs"

namespace fs = std::filesystem;
using namespace qs;
using namespace qs::app;

namespace {

#ifdef _WIN32
constexpr bool kNamesIgnoreCase = true;
// A path with Windows' separators as '/', to compare paths put together in either form.
std::string SlashesOnly(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}
#else
constexpr bool kNamesIgnoreCase = false;
std::string SlashesOnly(std::string path) {
    return path;
}
#endif

class RecordingUi : public UserInterface {
public:
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    void ShowError(std::string_view text) override { errors.emplace_back(text); }
    bool Confirm(std::string_view text) override {
        questions.emplace_back(text);
        return answer;
    }
    void ShowDone(std::string_view text) override { done.emplace_back(text); }
    void SetFocus(Control c) override { focus.push_back(c); }
    void SetProgress(std::string_view text) override { progress.emplace_back(text); }
    void ShowReport(std::string_view summary, const std::vector<std::string>& details) override {
        reports.push_back({std::string(summary), details});
    }
    bool ConfirmWithDetails(std::string_view summary, const std::vector<std::string>& details,
                            std::string_view question) override {
        asked.push_back({std::string(summary) + "\n" + std::string(question), details});
        return answer;
    }
    struct Report {
        std::string summary;
        std::vector<std::string> details;
    };
    std::vector<Report> reports, asked;
    std::vector<std::string> messages, errors, questions, progress, done;
    std::vector<Control> focus;
    bool answer = true;
};

// A path from the program's own UTF-8 text, whatever the system's narrow encoding.
fs::path Utf8Path(const std::string& path) {
    return fs::path(std::u8string(path.begin(), path.end()));
}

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
        jww::ImageFolder = (dir_ / "temp").string() + "/";
    }
    void TearDown() override {
        jww::ImageFolder.clear();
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
            const std::string picture = (dir_ / "pic.bmp").string();
            std::ofstream(picture, std::ios::binary) << "BM-image-bytes";
            doc.AddImage("pic.bmp", picture);
        }
        doc.Header.EntityCount = static_cast<std::int32_t>(doc.OrderList.size());
        doc.BuildBlockTree();
        const std::u8string wide = (dir_ / "drawings" / Utf8Path(name)).u8string();
        const std::string path(wide.begin(), wide.end());
        EXPECT_TRUE(Succeeded(doc.SaveToFile(path, version)));
        return path;
    }

    // What an import must leave: the drawing loaded, its memo replaced and saved.
    std::string Expected(const std::string& path, const std::string& memo) {
        jww::TJwwData doc;
        EXPECT_TRUE(doc.LoadFromFile(path));
        doc.Header.Memo = memo;
        const std::string out = (dir_ / "expected.jww").string();
        EXPECT_TRUE(doc.SaveToFile(out, doc.Header.Version));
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

    // The import of the book; a dry run where dryRun is given.
    ImportSummary Import(const std::string& book, MemoMode mode, RecordingUi& ui,
                         decltype(ImportRequest::dryRun) dryRun = {}) {
        WorkbookAccess workbook(ui);
        jww::TJwwData doc;
        JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
        ImportRequest request;
        request.bookPath = book;
        request.memoMode = mode;
        request.dryRun = std::move(dryRun);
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

// The memos are read ahead of their rows, several drawings at a time: with hundreds of
// drawings, some unreadable and one missing, every row still holds its own drawing's memo and
// the report lists the failures in row order.
TEST_F(JobsTest, ExportOfHundredsOfDrawingsKeepsEachMemoInItsRow) {
    const std::string folder = (dir_ / "drawings").string() + "/";
    std::vector<std::string> drawings;
    std::vector<std::array<std::string, 3>> expected;
    std::vector<std::string> unreadable, details;
    for (int i = 0; i < 400; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d%03d.jww", i);
        drawings.push_back(folder + name);
        const std::string row =
            std::to_string(i + 1) + "行目 " + name + "：図面メモを読み込めませんでした。";
        if (i % 37 == 5) {
            std::ofstream(folder + name) << "not a drawing " << i;
            unreadable.push_back(folder + name);
            details.push_back(row + "図面ファイルではないか、壊れています。");
            expected.push_back({name, "", ""});
        } else if (i == 398) { // named, but gone by the time it is read
            unreadable.push_back(folder + name);
            details.push_back(row + "ファイルが見つかりません。");
            expected.push_back({name, "", ""});
        } else {
            MakeDrawing(name, i % 2 ? 700 : 600, "upper " + std::to_string(i) + "\r\nlower");
            expected.push_back({name, "upper " + std::to_string(i), "lower"});
        }
    }
    RecordingUi ui;
    WorkbookAccess workbook(ui);
    jww::TJwwData doc;
    JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
    const std::string book = folder + "memo.xls";
    const ExportSummary summary =
        RunExport({drawings, book, FileNameMode::NameOnly, MemoMode::TwoCells}, context);
    ASSERT_TRUE(summary.done);
    EXPECT_EQ(summary.unreadable, unreadable);
    EXPECT_EQ(ReadBook(book, 400), expected);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_EQ(ui.reports[0].details, details);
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
    // The question names the workbook, where it is on a line of its own.
    EXPECT_EQ(ui.questions, std::vector<std::string>{"保存エクセルファイル「memo.xls」は既に存在"
                                                     "します。上書きしてもよろしいですか？\n" +
                                                     book});
    EXPECT_EQ(Slurp(book), "old");
    EXPECT_TRUE(workbook.ExcelApp().IsEmpty()); // the application was never started
    EXPECT_TRUE(ui.done.empty());

    // A read-only workbook is refused before anything is asked or done, also for the superuser.
    {
        RecordingUi ro;
        ro.answer = true;
        WorkbookAccess roBook(ro);
        JobContext roContext{ro, roBook, doc, [&] { doc.Clear(); }};
#ifdef _WIN32
        fs::permissions(book, fs::perms::owner_write, fs::perm_options::remove);
#else
        fs::permissions(book,
                        fs::perms::others_read | fs::perms::group_read | fs::perms::owner_read,
                        fs::perm_options::replace);
#endif
        EXPECT_FALSE(RunExport(request, roContext).done);
        fs::permissions(book, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_TRUE(ro.questions.empty());
        ASSERT_EQ(ro.errors.size(), 1u);
        EXPECT_NE(ro.errors[0].find("読み取り専用"), std::string::npos) << ro.errors[0];
        EXPECT_NE(ro.errors[0].find(book), std::string::npos) << ro.errors[0];
        EXPECT_EQ(Slurp(book), "old");
        EXPECT_TRUE(roBook.ExcelApp().IsEmpty());
    }

    EXPECT_FALSE(ValidateExport("", {"a.jww"}, "memo", ui));
    EXPECT_FALSE(ValidateExport("/x/", {}, "memo", ui));
    EXPECT_FALSE(ValidateExport("/x/", {"a.jww"}, "", ui));
    // A name the system cannot save under is refused before any drawing is read.
    EXPECT_FALSE(ValidateExport("/x/", {"a.jww"}, "2024/memo", ui));
    EXPECT_TRUE(ValidateExport("/x/", {"a.jww"}, "memo", ui));
    EXPECT_EQ(ui.messages,
              (std::vector<std::string>{
                  "Jw_cad図面ファイルを指定して下さい。", "Jw_cad図面ファイルを指定して下さい。",
                  "保存エクセルファイル名を入力して下さい。",
                  "保存エクセルファイル名に使えない文字（/）が含まれています。\n"
                  "2024/memo"}));
    EXPECT_EQ(ui.focus, (std::vector<Control>{Control::ChooseDrawings, Control::ChooseDrawings,
                                              Control::BookName, Control::BookName}));
#ifdef _WIN32
    for (const char* name : {"a\\b", "a:b", "a?b", "a*b", "a|b", "a<b", "a\"b"}) {
        EXPECT_FALSE(ValidateExport("C:\\x\\", {"a.jww"}, name, ui)) << name;
    }
#else
    EXPECT_TRUE(ValidateExport("/x/", {"a.jww"}, "a:b?", ui)); // names here hold them
#endif

    // Answered yes, the run says where it saved the workbook and how many rows it holds.
    ui.answer = true;
    EXPECT_TRUE(RunExport(request, context).done);
    EXPECT_EQ(ui.done,
              std::vector<std::string>{"エクセルファイルを保存しました（1行）：\n" + book});
    EXPECT_TRUE(ui.reports.empty());
}

// A workbook the export cannot write is refused before the question, the application or any
// drawing: a name that is neither .xls nor .xlsx, or more drawings than its sheet holds.
TEST_F(JobsTest, ExportRefusesBooksItCannotWriteBeforeReadingAnything) {
    struct Check {
        const char* name;
        std::size_t rows;
        ExportBookProblem problem;
    } const checks[] = {
        {"memo.xls", 65536, ExportBookProblem::None},
        {"memo.XLS", 1, ExportBookProblem::None},
        {"memo.xlsx", 1048576, ExportBookProblem::None},
        {"memo.Xlsx", 65537, ExportBookProblem::None},
        {"memo.xls", 65537, ExportBookProblem::TooManyRows},
        {"memo.xlsx", 1048577, ExportBookProblem::TooManyRows},
        {"out.csv", 1, ExportBookProblem::Extension},
        {"memo", 1, ExportBookProblem::Extension},
        {"memo.xlsm", 1, ExportBookProblem::Extension},
        {"memo.xls.bak", 1, ExportBookProblem::Extension},
        {"book.xls/memo", 1, ExportBookProblem::Extension},
        {"memo.xls ", 1, ExportBookProblem::Extension},
    };
    for (const auto& c : checks)
        EXPECT_EQ(CheckExportBook(c.name, c.rows), c.problem) << c.name << " " << c.rows;

    // The job itself: an existing file of a refused name is left alone, and nothing is asked.
    const auto a = MakeDrawing("a.jww", 600, "memo");
    struct Run {
        std::string book;
        std::vector<std::string> drawings;
        std::string message;
        Control focus;
    } const runs[] = {
        {"out.csv",
         {a},
         "保存エクセルファイル名の拡張子は .xls か .xlsx にして下さい：out.csv",
         Control::BookName},
        {"memo.xls", std::vector<std::string>(65537, (dir_ / "drawings" / "none.jww").string()),
         "XLS形式のエクセルファイルには65,536行までしか書き込めません（図面ファイル65537件）。"
         "図面ファイルを減らして下さい。",
         Control::ChooseDrawings},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.book);
        const std::string book = (dir_ / "drawings" / r.book).string();
        std::ofstream(book) << "old";
        RecordingUi ui;
        WorkbookAccess workbook(ui);
        jww::TJwwData doc;
        JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
        const ExportSummary summary =
            RunExport({r.drawings, book, FileNameMode::NameOnly, MemoMode::OneCell}, context);
        EXPECT_FALSE(summary.done);
        EXPECT_TRUE(summary.unreadable.empty()) << "no drawing was read";
        EXPECT_EQ(ui.messages, std::vector<std::string>{r.message});
        EXPECT_EQ(ui.focus, std::vector<Control>{r.focus});
        EXPECT_TRUE(ui.questions.empty());
        EXPECT_TRUE(workbook.ExcelApp().IsEmpty());
        EXPECT_EQ(Slurp(book), "old");
    }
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
        // One cell: its first line break, of any kind, ends the upper line; each line is cut at
        // 32 bytes; every other control character is dropped.
        {"あ\nlower", "", MemoMode::OneCell, kA + "\r\nlower"},
        {"upper\r\nlower", "", MemoMode::OneCell, "upper\r\nlower"},
        {"upper\rlower", "", MemoMode::OneCell, "upper\r\nlower"},
        {"\nlower", "", MemoMode::OneCell, "\r\nlower"},
        {"upper\n", "", MemoMode::OneCell, "upper\r\n"},
        {"a\r\nb\r\nc\nd", "", MemoMode::OneCell, "a\r\nbcd"},
        {fortyUtf8 + "\n" + fortyUtf8, "", MemoMode::OneCell, sixteen + "\r\n" + sixteen},
        {"t\tab\x01\x1F", "", MemoMode::OneCell, "tab\r\n"},
        // Two cells: no line break of a cell reaches the memo.
        {"up\nper", "low\r\ner\r", MemoMode::TwoCells, "upper\r\nlower"},
        {"\r\n", "\n", MemoMode::TwoCells, "\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemoFromCells(c.b, c.c, c.mode), c.memo) << c.b << " / " << c.c;
}

// The cells the export writes for a stored memo. A lead byte without its trail byte (before the
// line break, at the end, or before a lone CR) is a broken character: it shows as "?" and never
// hides the line break; no control byte reaches a cell. What the import then makes of the
// cells is two lines and one CR LF.
TEST_F(JobsTest, MemoLinesForCells) {
    const struct {
        std::string memo;
        std::string b1;     // one cell
        std::string b2, c2; // two cells
    } cases[] = {
        {kZumen + "\r\n" + kA, "図面あ", "図面", "あ"},
        {"upper\r\n", "upper", "upper", ""},
        {"no break", "no break", "no break", ""},
        {"AB\x81\r\nCD", "AB?CD", "AB?", "CD"},
        {"AB\x80\r\nCD", "AB?CD", "AB?", "CD"},
        {"AB\xFD\r\nCD", "AB?CD", "AB?", "CD"},
        {"\x9F\r\n\xE0", "??", "?", "?"},
        {"upper\r\nlow\x82", "upperlow?", "upper", "low?"},
        {"a\x82\rb", "a?b", "a?b", ""},
        {"t\tab\r\nc\x01", "tabc", "tab", "c"},
        {kA + "\r\n\r\nx", "あx", "あ", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.memo));
        std::string b, cc;
        CellsFromMemo(c.memo, MemoMode::OneCell, b, cc);
        EXPECT_EQ(b, c.b1);
        EXPECT_EQ(cc, "");
        CellsFromMemo(c.memo, MemoMode::TwoCells, b, cc);
        EXPECT_EQ(b, c.b2);
        EXPECT_EQ(cc, c.c2);
        const std::string back = MemoFromCells(b, cc, MemoMode::TwoCells);
        EXPECT_EQ(std::count(back.begin(), back.end(), '\r'), 1);
        EXPECT_EQ(std::count(back.begin(), back.end(), '\n'), 1);
    }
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
    // The row naming nothing that exists and the early end are both told, with row numbers.
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(summary.stoppedAtRow, 7);
    EXPECT_EQ(summary.laterNamedRows, 1);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_EQ(ui.reports[0].details,
              (std::vector<std::string>{"4行目 nowhere.jww：図面ファイルが見つかりません。"}));
    // Where the run ended is said once, after the counts.
    EXPECT_EQ(ui.reports[0].summary,
              "図面メモを書き込んだ図面ファイル：3件\n見つからなかった図面ファイル：1件\n"
              "7行目で終了しました（使える図面のない行が2行続いたため）。それより後の1行にある"
              "図面名は処理していません。");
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

// Rows naming one drawing one after another, or with another between them: the drawing is
// written once, with the last row's memo, the earlier rows are listed, and nothing is left beside.
TEST_F(JobsTest, ImportRowsNamingOneDrawingEndWithTheLastRowsMemo) {
    const auto a = MakeDrawing("a.jww", 700, "old a");
    const auto b = MakeDrawing("b.jww", 600, "old b");
    const std::string expectedA = Expected(a, "third\r\n");
    const std::string expectedB = Expected(b, "b\r\n");
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    WriteBook(book, {{"a.jww", "first", ""},
                     {"a.jww", "second", ""},
                     {"b.jww", "b", ""},
                     {"a.jww", "third", ""}});
    RecordingUi ui;
    const ImportSummary summary = Import(book, MemoMode::OneCell, ui);
    EXPECT_EQ(summary.written, 2);
    EXPECT_EQ(summary.duplicates, (std::vector<std::string>{a, a}));
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_EQ(ui.reports[0].details,
              (std::vector<std::string>{
                  "1行目 " + a + "：同じ図面が 4行目にもあります（4行目のメモにしました）",
                  "2行目 " + a + "：同じ図面が 4行目にもあります（4行目のメモにしました）"}));
    EXPECT_TRUE(SameBytes(Slurp(a), expectedA));
    EXPECT_TRUE(SameBytes(Slurp(b), expectedB));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_ / "drawings"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.jww", "b.jww", "memo.xls"}));
}

// A drawing that holds its row's memo already is left alone: not rewritten, its bytes and its
// time kept, counted as unchanged. 1,000 drawings of which 10 get a new memo, in both memo modes.
TEST_F(JobsTest, ImportLeavesDrawingsWhoseMemoIsUnchangedAlone) {
    constexpr int kDrawings = 1000;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    struct Case {
        MemoMode mode;
        std::string upper, lower; // the stored memo's lines
    };
    for (const Case& c : {Case{MemoMode::OneCell, "memo ", ""},
                          Case{MemoMode::TwoCells, "upper ", "lower " + kZumen}}) {
        // One drawing saved, the others its bytes with another memo of the same length in
        // place of its own (what saving each would give, without a thousand flushes to disk).
        const auto upperOf = [&](int i) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%04d", i);
            return c.upper + digits;
        };
        const std::string templateBytes =
            Slurp(MakeDrawing("template.jww", 700, upperOf(0) + "\r\n" + c.lower));
        const std::size_t memoAt = templateBytes.find(upperOf(0) + "\r\n" + c.lower);
        ASSERT_NE(memoAt, std::string::npos);
        jww::TJwwData doc;
        std::vector<std::string> paths, before, expected;
        std::vector<fs::file_time_type> times;
        std::vector<std::array<std::string, 3>> rows;
        for (int i = 0; i < kDrawings; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "d%04d.jww", i);
            const std::string path = (dir_ / "drawings" / name).string();
            const std::string upper = upperOf(i);
            std::string bytes = templateBytes;
            bytes.replace(memoAt, upper.size(), upper);
            std::ofstream(path, std::ios::binary) << bytes;
            fs::last_write_time(path, old);
            times.push_back(fs::last_write_time(path)); // as the file system keeps it
            paths.push_back(path);
            before.push_back(bytes);
            const bool changes = i % 100 == 7;
            const std::string cellC = c.lower.empty() ? "" : "lower 図面";
            rows.push_back({name, changes ? "new " + std::to_string(i) : upper, cellC});
            expected.push_back(changes ? Expected(path, "new " + std::to_string(i) + "\r\n" +
                                                            (c.lower.empty() ? "" : c.lower))
                                       : before.back());
        }
        const std::string book = (dir_ / "drawings" / "memo.xls").string();
        WriteBook(book, rows);

        RecordingUi ui;
        const ImportSummary summary = Import(book, c.mode, ui);
        EXPECT_EQ(summary.written, 10);
        EXPECT_EQ(summary.unchanged, kDrawings - 10);
        EXPECT_TRUE(summary.problems.empty());
        EXPECT_TRUE(ui.reports.empty());
        int rewritten = 0;
        for (int i = 0; i < kDrawings; ++i) {
            EXPECT_TRUE(SameBytes(Slurp(paths[i]), expected[i])) << paths[i];
            if (fs::last_write_time(paths[i]) != times[i]) ++rewritten;
        }
        EXPECT_EQ(rewritten, 10);
        EXPECT_TRUE(fs::is_empty(dir_ / "temp"));

        // A dry run marks the rows it would leave alone.
        ImportRequest request;
        request.bookPath = book;
        request.memoMode = c.mode;
        int marked = 0;
        request.dryRun = [&](int, const std::string&, const std::string&, const std::string&,
                             bool unchanged, bool) { marked += unchanged; };
        RecordingUi dry;
        WorkbookAccess workbook(dry);
        JobContext context{dry, workbook, doc, [&] { doc.Clear(); }};
        const ImportSummary drySummary = RunImport(request, context);
        EXPECT_EQ(marked, kDrawings);
        EXPECT_EQ(drySummary.unchanged, kDrawings);
        EXPECT_EQ(drySummary.written, 0);
        fs::remove_all(dir_ / "drawings");
        fs::create_directories(dir_ / "drawings");
    }
}

// One drawing, one row: rows that name one drawing by any spelling of its name (relative, with
// "..", through a link, in another letter case, on Windows with either separator and the drive
// letter in either case) are matched by the file, not the text. The last of them gives the memo;
// the others are listed. A run that leaves nothing else undone counts the unchanged drawings in
// its report too.
TEST_F(JobsTest, RowsNamingOneDrawingByAnySpellingEndWithTheLastRow) {
    const auto a = MakeDrawing("a.jww", 600, "old\r\n");
    const auto b = MakeDrawing("b.jww", 600, "same\r\n");
    fs::create_directories(dir_ / "drawings" / "sub");
    std::vector<std::string> spellings = {"a.jww", "sub/../a.jww", a};
    std::error_code linkError; // not every system lets a test make links
    fs::create_symlink(Utf8Path(a), dir_ / "drawings" / "link.jww", linkError);
    if (!linkError) spellings.push_back("link.jww");
    if (!kNamesIgnoreCase) spellings.push_back("A.JWW"); // found by letter case alone
#ifdef _WIN32
    spellings.push_back("sub\\..\\a.jww");
    std::string otherDrive = a;
    otherDrive[0] = static_cast<char>(otherDrive[0] ^ 0x20);
    spellings.push_back(otherDrive);
#endif
    std::vector<std::array<std::string, 3>> rows;
    for (std::size_t i = 0; i < spellings.size(); ++i)
        rows.push_back({spellings[i], "memo " + std::to_string(i + 1), ""});
    rows.push_back({"b.jww", "same", ""});
    const int last = static_cast<int>(spellings.size());
    const std::string expectedA = Expected(a, "memo " + std::to_string(last) + "\r\n");
    const std::string beforeB = Slurp(b);
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    WriteBook(book, rows);
    RecordingUi ui;
    const ImportSummary summary = Import(book, MemoMode::OneCell, ui);
    EXPECT_EQ(summary.written, 1);
    EXPECT_EQ(summary.unchanged, 1);
    EXPECT_EQ(summary.duplicates.size(), spellings.size() - 1);
    EXPECT_TRUE(SameBytes(Slurp(a), expectedA));
    EXPECT_TRUE(SameBytes(Slurp(b), beforeB));
    ASSERT_EQ(ui.reports.size(), 1u);
    const std::string later = std::to_string(last) + "行目";
    ASSERT_EQ(ui.reports[0].details.size(), spellings.size() - 1);
    for (int i = 0; i + 1 < last; ++i) {
        const std::string& line = ui.reports[0].details[static_cast<std::size_t>(i)];
        EXPECT_TRUE(line.starts_with(std::to_string(i + 1) + "行目 ")) << line;
        EXPECT_TRUE(line.ends_with("：同じ図面が " + later + "にもあります（" + later +
                                   "のメモにしました）"))
            << line;
    }
    EXPECT_NE(ui.reports[0].summary.find("変更なし（書き込まなかった）図面ファイル：1件"),
              std::string::npos)
        << ui.reports[0].summary;
    EXPECT_NE(ui.reports[0].summary.find("同じ図面を指す後の行があるため書き込まなかった行：" +
                                         std::to_string(last - 1) + "件"),
              std::string::npos)
        << ui.reports[0].summary;
}

// A project's folder tree: three levels, extensions in any letter case, a drawing that is none,
// another file, and a link looping back to the top. Every drawing below the folder is found once,
// folder by folder; the export names them relative to the folder (or by full path), and the import
// of that workbook, saved in the folder, finds the same drawings again: the one whose memo was
// changed in the workbook is rewritten, the others are left byte for byte as they were.
TEST_F(JobsTest, FolderTreeExportAndImportRoundTrip) {
    // Japanese names: the paths are UTF-8 here, as inside the program on every system.
    const std::string sep(1, platform::kSeparator);
    const std::string top = (dir_ / "drawings").string() + sep + "現場";
    const std::vector<std::string> folders = {"", "意匠", "構造", "構造" + sep + "詳細"};
    for (const std::string& sub : folders)
        ASSERT_EQ(platform::MakeFolder(top + (sub.empty() ? "" : sep + sub)), 0) << sub;
    struct Drawing {
        std::string name; // relative, with the system's separator
        bool isDrawing;
    };
    const std::vector<Drawing> drawings = {{"a.jww", true},
                                           {"意匠" + sep + "P-01.JWW", true},
                                           {"構造" + sep + "S-01.Jww", true},
                                           {"構造" + sep + "詳細" + sep + "broken.jww", false},
                                           {"構造" + sep + "詳細" + sep + "D-01.jww", true}};
    std::map<std::string, std::string> before;
    for (const auto& d : drawings) {
        const std::string path = top + sep + d.name;
        if (d.isDrawing) {
            jww::TJwwData doc;
            doc.Header.Version = 600;
            doc.Header.Memo = "memo " + NameOf(d.name) + "\r\n";
            ASSERT_TRUE(doc.SaveToFile(path, 600));
        } else {
            std::ofstream(Utf8Path(path), std::ios::binary) << "not a drawing";
        }
        before[d.name] = Slurp(Utf8Path(path));
    }
    std::ofstream(Utf8Path(top + sep + "notes.txt")) << "notes";
    std::error_code linkError; // not every system lets a test make links
    fs::create_directory_symlink(
        Utf8Path(top), Utf8Path(top + sep + "構造" + sep + "詳細" + sep + "loop"), linkError);

    DrawingWalk walk;
    FindDrawings(top, true, walk);
    SortFoundDrawings(walk.drawings);
    EXPECT_TRUE(walk.unlistable.empty());
    std::vector<std::string> names, paths;
    for (const auto& f : walk.drawings) {
        names.push_back(f.name);
        paths.push_back(f.path);
    }
    std::vector<std::string> expected;
    for (const auto& d : drawings)
        expected.push_back(d.name);
    ASSERT_EQ(names, expected);
    DrawingWalk own; // without descending: the folder's own drawings only
    FindDrawings(top + sep, false, own);
    ASSERT_EQ(own.drawings.size(), 1u);
    EXPECT_EQ(own.drawings[0].name, "a.jww");
    EXPECT_EQ(own.drawings[0].path, top + sep + "a.jww");

    const std::string book = top + sep + "一覧.xls";
    for (FileNameMode mode : {FileNameMode::NameOnly, FileNameMode::FullPath}) {
        SCOPED_TRACE(static_cast<int>(mode));
        RecordingUi ui;
        {
            WorkbookAccess workbook(ui);
            jww::TJwwData doc;
            JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
            ExportRequest request{paths, book, mode, MemoMode::OneCell, names};
            const ExportSummary summary = RunExport(request, context);
            ASSERT_TRUE(summary.done);
            EXPECT_EQ(summary.unreadable.size(), 1u);
        }
        const auto rows = ReadBook(book, 5);
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(SlashesOnly(rows[i][0]),
                      SlashesOnly(mode == FileNameMode::NameOnly ? names[i] : paths[i]));
        // The memo of 意匠/P-01.JWW changes in the workbook; the others stay as exported.
        {
            WorkbookAccess edit(ui);
            ASSERT_TRUE(edit.OpenWorkbook(book));
            edit.WriteCell(2, 2, "new " + std::to_string(static_cast<int>(mode)));
            ASSERT_TRUE(edit.SaveAsAndClose(book));
        }
        const ImportSummary summary = Import(book, MemoMode::OneCell, ui);
        EXPECT_EQ(summary.written, 1);
        EXPECT_EQ(summary.unchanged, 3);
        ASSERT_EQ(summary.failed.size(), 1u); // the drawing that is none, as resolved
        EXPECT_EQ(SlashesOnly(summary.failed[0]), SlashesOnly(paths[3]));
        for (const auto& d : drawings) {
            const std::string now = Slurp(Utf8Path(top + sep + d.name));
            if (d.name == names[1]) {
                jww::TJwwData doc;
                ASSERT_TRUE(doc.ReadMemo(paths[1]));
                EXPECT_EQ(doc.Header.Memo,
                          "new " + std::to_string(static_cast<int>(mode)) + "\r\n");
            } else {
                EXPECT_TRUE(SameBytes(now, before[d.name])) << d.name;
            }
        }
    }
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
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_NE(ui.reports[0].summary.find("1件"), std::string::npos);
    EXPECT_EQ(
        ui.reports[0].details,
        std::vector<std::string>{"1行目 " + broken +
                                 "：読み込めませんでした。図面ファイルではないか、壊れています。"});
}

// A drawing that an interrupted save left cut, with the copy of its old bytes beside it: the
// import asks whether to put that content back. Put back, the drawing gets its row's memo;
// left, the row is told with the copy's path and both stay as they are, and an export names the
// copy too.
TEST_F(JobsTest, ImportOffersToPutBackWhatAnInterruptedSaveKept) {
    const std::string a = MakeDrawing("a.jww", 700, "old");
    const std::string old = Slurp(a);
    const std::string expected = Expected(a, "new\r\n");
    const std::string copy = platform::KeptCopyPath(a);
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    WriteBook(book, {{"a.jww", "new", ""}});
    const std::string cut = std::string(1, '\0') + old.substr(1, 500);
    const std::string note = "中断された保存の前の内容が次のファイルに残っています：" + copy;
    for (const bool putBack : {false, true}) {
        SCOPED_TRACE(putBack);
        std::ofstream(copy, std::ios::binary) << old;
        std::ofstream(a, std::ios::binary | std::ios::trunc) << cut;
        RecordingUi ui;
        ui.answer = putBack;
        const ImportSummary summary = Import(book, MemoMode::OneCell, ui);
        EXPECT_EQ(ui.questions,
                  std::vector<std::string>{"図面ファイルを読み込めません。\n" + a +
                                           "\n中断された保存の前の内容が次のファイルに残っていま"
                                           "す。\n" +
                                           copy + "\nこの内容を図面ファイルに戻しますか？"});
        if (putBack) {
            EXPECT_EQ(summary.written, 1);
            EXPECT_TRUE(SameBytes(Slurp(a), expected));
            EXPECT_FALSE(fs::exists(copy));
            EXPECT_TRUE(ui.reports.empty());
            continue;
        }
        EXPECT_EQ(summary.failed, std::vector<std::string>{a});
        EXPECT_TRUE(SameBytes(Slurp(a), cut));
        EXPECT_TRUE(SameBytes(Slurp(copy), old));
        ASSERT_EQ(ui.reports.size(), 1u);
        EXPECT_EQ(ui.reports[0].details,
                  std::vector<std::string>{"1行目 " + a +
                                           "：読み込めませんでした。図面ファイルではないか、壊れて"
                                           "います。" +
                                           note});
        WorkbookAccess workbook(ui);
        jww::TJwwData doc;
        JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
        const std::string exported = (dir_ / "drawings" / "exported.xls").string();
        const ExportSummary exportSummary =
            RunExport({{a}, exported, FileNameMode::NameOnly, MemoMode::OneCell}, context);
        EXPECT_TRUE(exportSummary.done);
        ASSERT_EQ(ui.reports.size(), 2u);
        EXPECT_EQ(ui.reports[1].details,
                  std::vector<std::string>{"1行目 a.jww：図面メモを読み込めませんでした。図面ファイ"
                                           "ルではないか、壊れています。" +
                                           note});
        fs::remove(exported);
    }
}

// Drawing A reads its image and then fails to load; drawing B names an image of the same
// name without bytes of its own. B must not be saved with A's image, and nothing of A stays in
// the image folder.
TEST_F(JobsTest, ImportNeverMovesAnImageFromOneDrawingToAnother) {
    const std::string valid = Slurp(MakeDrawing("valid.jww", 700, "old"));
    // The image section ends the drawing: count, then "pic.bmp" (1 + 7 bytes), its size (4) and
    // its 14 bytes.
    const std::size_t entry = 1 + 7 + 4 + 14;
    ASSERT_GT(valid.size(), entry + 4);
    ASSERT_EQ(valid.substr(valid.size() - 14), "BM-image-bytes");
    std::string bytesA = valid;
    bytesA[valid.size() - entry - 4] = 2; // one image more than the file holds
    const std::string a = (dir_ / "drawings" / "a.jww").string();
    std::ofstream(a, std::ios::binary) << bytesA;
    const std::string b = (dir_ / "drawings" / "b.jww").string();
    std::ofstream(b, std::ios::binary)
        << valid.substr(0, valid.size() - entry) << std::string("\x07pic.bmp\0\0\0\0", 12);
    // b's bytes with its memo replaced: its own image entry without bytes stays as it was.
    const std::string bytesB = Slurp(b);
    ASSERT_EQ(bytesB.substr(12, 4), "\x03old");
    const std::string expectedB = bytesB.substr(0, 12) + "\x07new b\r\n" + bytesB.substr(16);
    ASSERT_EQ(expectedB.find("BM-image-bytes"), std::string::npos);
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    WriteBook(book, {{"a.jww", "new a", ""}, {"b.jww", "new b", ""}});
    RecordingUi ui;
    const ImportSummary summary = Import(book, MemoMode::OneCell, ui);
    EXPECT_EQ(summary.written, 1);
    EXPECT_EQ(summary.failed, std::vector<std::string>{a});
    EXPECT_TRUE(SameBytes(Slurp(a), bytesA));
    EXPECT_TRUE(SameBytes(Slurp(b), expectedB));
    EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
}

TEST_F(JobsTest, ImportStopsAtTwoEmptyRowsAndNeedsABook) {
    const auto a = MakeDrawing("a.jww", 600, "old");
    const std::string before = Slurp(a);
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    WriteBook(book, {{"", "", ""}, {"", "", ""}, {"a.jww", "new", ""}});
    RecordingUi ui;
    const ImportSummary summary = Import(book, MemoMode::OneCell, ui);
    EXPECT_EQ(summary.written, 0);
    EXPECT_TRUE(SameBytes(Slurp(a), before));
    // The end rule holds, and the row it left behind is told.
    EXPECT_EQ(summary.stoppedAtRow, 2);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_TRUE(ui.reports[0].details.empty());
    EXPECT_TRUE(ui.reports[0].summary.ends_with(
        "\n2行目で終了しました（使える図面のない行が2行続いたため）。それより後の1行にある図面名は"
        "処理していません。"))
        << ui.reports[0].summary;

    // Everything written, the sheet ending in empty rows: no box at all.
    WriteBook(book, {{"a.jww", "new", ""}});
    RecordingUi done;
    EXPECT_EQ(Import(book, MemoMode::OneCell, done).written, 1);
    EXPECT_TRUE(done.reports.empty() && done.messages.empty());

    RecordingUi none;
    EXPECT_FALSE(Import("", MemoMode::OneCell, none).opened);
    EXPECT_EQ(none.messages, std::vector<std::string>{"エクセルファイルを指定して下さい。"});
    EXPECT_EQ(none.focus, std::vector<Control>{Control::ChooseWorkbook});
}

// A sheet whose data reaches its last row (65,536 in an .xls) imports that row too: every row
// names one drawing, which gets the memo of the last row.
TEST_F(JobsTest, ImportReadsTheLastRowOfTheSheet) {
    const std::string drawing = MakeDrawing("last.jww", 600, "same\r\n");
    const std::string expected = Expected(drawing, "row 65536\r\n");
    const std::string book = (dir_ / "drawings" / "full.xls").string();
    {
        RecordingUi ui;
        WorkbookAccess workbook(ui);
        ASSERT_TRUE(workbook.CreateWorkbook());
        RowBlock rows;
        for (int row = 1; row <= workbook::kXlsMaxRows; ++row) {
            rows.Set(row, 1, "last.jww");
            rows.Set(row, 2, row == workbook::kXlsMaxRows ? "row 65536" : "same");
        }
        workbook.WriteRows(rows);
        workbook.SaveAs(book);
        workbook.CloseAfterExport();
    }
    RecordingUi ui;
    const ImportSummary summary = Import(book, MemoMode::OneCell, ui);
    EXPECT_EQ(summary.written, 1);
    EXPECT_EQ(summary.duplicates.size(), static_cast<std::size_t>(workbook::kXlsMaxRows - 1));
    EXPECT_TRUE(SameBytes(Slurp(drawing), expected));
}

// The embedded application behind a stand-in that can make one member fail: an application
// that stops answering part-way through a run.
class FailingApplication : public workbook::Object {
public:
    FailingApplication(workbook::ObjectPtr inner, std::shared_ptr<std::string> fail)
        : inner_(std::move(inner)), fail_(std::move(fail)) {}
    workbook::Variant Invoke(std::string_view member, workbook::CallKind kind,
                             const std::vector<workbook::Variant>& args,
                             const workbook::NamedArgs& named) override {
        if (!fail_->empty() && workbook::NameIs(member, *fail_))
            throw workbook::AutomationError("the application stopped answering");
        workbook::Variant answer = inner_->Invoke(member, kind, args, named);
        if (answer.IsObject())
            return workbook::Variant(
                std::make_shared<FailingApplication>(answer.AsObject(), fail_));
        return answer;
    }
    bool IsRunning() const override { return inner_->IsRunning(); }

private:
    workbook::ObjectPtr inner_;
    std::shared_ptr<std::string> fail_;
};

// A run that fails part-way (an exception out of the job, as the window catches it) leaves no
// application running, and the next run through the same workbook access works.
TEST_F(JobsTest, AFailedRunLeavesNothingRunningAndTheNextRunWorks) {
    const auto a = MakeDrawing("a.jww", 600, "old");
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    WriteBook(book, {{"a.jww", "new", ""}});
    auto fail = std::make_shared<std::string>();
    workbook::ScopedClassRegistration registration("Excel.Application", [fail] {
        return std::make_shared<FailingApplication>(workbook::NewExcelApplication(), fail);
    });
    auto nothing_running = [] {
        try {
            workbook::GetActiveObject("Excel.Application");
            return false;
        } catch (const workbook::AutomationError&) {
            return true;
        }
    };
    RecordingUi ui;
    WorkbookAccess workbook(ui);
    jww::TJwwData doc;
    JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
    for (const char* member : {"Value2", "AutoFit"}) {
        SCOPED_TRACE(member);
        *fail = member;
        ImportRequest import;
        import.bookPath = book;
        ExportRequest exportRequest{{a}, (dir_ / "out.xls").string()};
        if (*fail == "Value2")
            EXPECT_THROW(RunImport(import, context), workbook::AutomationError);
        else
            EXPECT_THROW(RunExport(exportRequest, context), workbook::AutomationError);
        EXPECT_TRUE(workbook.ExcelApp().IsEmpty());
        EXPECT_TRUE(nothing_running());
        fail->clear();
        EXPECT_TRUE(RunExport(exportRequest, context).done);
        // The second time round the drawing holds "new" already: left alone, still done.
        const ImportSummary next = RunImport(import, context);
        EXPECT_EQ(next.written + next.unchanged, 1);
        EXPECT_FALSE(next.Incomplete());
        EXPECT_TRUE(nothing_running());
    }
    EXPECT_TRUE(ui.errors.empty());
}

// The embedded application behind a stand-in of an application whose process ends at its nth
// call of a member: that call and every one after it fail as such (ApplicationGone).
class DyingApplication : public workbook::Object {
public:
    struct Death {
        std::string member;
        int calls_left = 0;
        bool dead = false;
    };
    DyingApplication(workbook::ObjectPtr inner, std::shared_ptr<Death> death)
        : inner_(std::move(inner)), death_(std::move(death)) {}
    workbook::Variant Invoke(std::string_view member, workbook::CallKind kind,
                             const std::vector<workbook::Variant>& args,
                             const workbook::NamedArgs& named) override {
        if (workbook::NameIs(member, death_->member) && --death_->calls_left == 0)
            death_->dead = true;
        if (death_->dead)
            throw workbook::AutomationError(workbook::Error{workbook::ErrorKind::ApplicationGone,
                                                            "the remote procedure call failed"});
        workbook::Variant answer = inner_->Invoke(member, kind, args, named);
        if (answer.IsObject())
            return workbook::Variant(std::make_shared<DyingApplication>(answer.AsObject(), death_));
        return answer;
    }

private:
    workbook::ObjectPtr inner_;
    std::shared_ptr<Death> death_;
};

// An application that ends in the middle of an import: the rows done before are in place and
// reported, the run says where it ended and why, and nothing is left to release.
TEST_F(JobsTest, AnApplicationEndingMidImportIsToldWithWhatWasWritten) {
    // 1,030 rows over ten drawings, each row giving its drawing a new memo. Every row is read,
    // in blocks of 1,024, before anything is written; the application ends when the second block
    // is read: the rows read before it are done (the last of them naming each drawing gives its
    // memo, the earlier ones are listed), the run ends at the first row not read.
    std::vector<std::string> drawings;
    for (int i = 0; i < 10; ++i)
        drawings.push_back(MakeDrawing("d" + std::to_string(i) + ".jww", 600, "old"));
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    {
        workbook::Book rows;
        auto sheet = std::make_shared<workbook::Sheet>();
        sheet->name = "memo";
        for (int r = 0; r < 1030; ++r) {
            sheet->Set(r, 0, workbook::MakeText("d" + std::to_string(r % 10) + ".jww"));
            sheet->Set(r, 1, workbook::MakeText("new " + std::to_string(r % 10)));
        }
        rows.sheets.push_back(sheet);
        workbook::WriteXls(rows, book);
    }
    auto death = std::make_shared<DyingApplication::Death>(DyingApplication::Death{"Value2", 2});
    workbook::ScopedClassRegistration registration("Excel.Application", [death] {
        return std::make_shared<DyingApplication>(workbook::NewExcelApplication(), death);
    });
    RecordingUi ui;
    const ImportSummary summary = Import(book, MemoMode::OneCell, ui);
    EXPECT_TRUE(death->dead);
    EXPECT_EQ(summary.written, 10);
    EXPECT_EQ(summary.unchanged, 0);
    EXPECT_EQ(summary.duplicates.size(), 1014u);
    EXPECT_EQ(summary.applicationGoneAtRow, 1025);
    EXPECT_TRUE(summary.Incomplete());
    ASSERT_EQ(ui.reports.size(), 1u);
    // Said once, after the counts.
    const std::string& said = ui.reports[0].summary;
    EXPECT_EQ(said.substr(said.rfind('\n') + 1),
              "Excel が応答しなくなりました。1024行目までを処理し、1025行目から後は処理していませ"
              "ん。");
    EXPECT_NE(ui.reports[0].summary.find("図面メモを書き込んだ図面ファイル：10件"),
              std::string::npos)
        << ui.reports[0].summary;
    jww::TJwwData doc;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(doc.ReadMemo(drawings[static_cast<std::size_t>(i)]));
        EXPECT_EQ(doc.Header.Memo, "new " + std::to_string(i) + "\r\n");
    }
    EXPECT_TRUE(ui.errors.empty());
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
        MakeDrawing("a.jww", 600, "old"); // the memo of the run before is new no more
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

namespace {

// Every kind of row an import cannot write is listed with its row and a reason; the run goes on
// past single failures, ends at two in a row, and says how many named rows it left.
TEST_F(JobsTest, ImportReportsEveryRowItCouldNotWrite) {
    // The drawings are reported by the path found, with the system's separator.
    const std::string folder = (dir_ / "drawings").string() + qs::platform::kSeparator;
    const auto good = MakeDrawing("good.jww", 600, "old");
    for (int i = 1; i <= 6; ++i)
        fs::copy_file(good, folder + "good" + std::to_string(i) + ".jww");
    const auto later = MakeDrawing("later.jww", 600, "old");
    const std::string laterBefore = Slurp(later);
    std::ofstream(folder + "text.jww") << "this is a note, not a drawing\n";
    std::ofstream(folder + "text2.jww") << "another note\n";
    std::ofstream(folder + "cut.jww", std::ios::binary) << Slurp(good).substr(0, 500);
    jwwtest::HeaderValues oldHeader;
    oldHeader.version = 200;
    std::ofstream(folder + "old.jww", std::ios::binary) << jwwtest::HeaderBytes(oldHeader);
    // A drawing holding an object of a class the reader does not know: loading it keeps a
    // count of what it passed over, and the import, which writes back the drawing's own bytes,
    // keeps that object.
    jwwtest::Drawing unknown;
    unknown.header.version = 600;
    unknown.items = {jwwtest::MakeLine(1), jwwtest::UnknownClass{"CDataMystery"},
                     jwwtest::MakeLine(2)};
    std::ofstream(folder + "unknown.jww", std::ios::binary) << jwwtest::DrawingBytes(unknown);
    const std::string unknownBefore = Slurp(folder + "unknown.jww");
    MakeDrawing("d1.jww", 600, "");
    MakeDrawing("D1.jww", 600, "");
    fs::create_directory(folder + "folder.jww");

    const std::string book = folder + "memo.xls";
    // Single unusable rows between written ones.
    WriteBook(book, {{"missing.jww", "x", ""},
                     {"good1.jww", "new 1", ""},
                     {"text.jww", "x", ""},
                     {"good2.jww", "new 2", ""},
                     {"cut.jww", "x", ""},
                     {"good3.jww", "new 3", ""},
                     {"old.jww", "x", ""},
                     {"good4.jww", "new 4", ""},
                     {"unknown.jww", "x", ""},
                     {"D1.JWW", "x", ""},
                     {"good5.jww", "new 5", ""},
                     {"folder.jww", "x", ""},
                     {"good6.jww", "new 6", ""},
                     {"missing2.jww", "x", ""},
                     {"text2.jww", "x", ""}, // the second unusable row in a row: the end
                     {"later.jww", "never", ""},
                     {"", "", ""},
                     {"  later.jww  ", "never", ""},
                     {"   ", "", ""}});
    RecordingUi ui;
    const ImportSummary summary = Import(book, MemoMode::OneCell, ui);
    // Where names ignore letter case, d1.jww and D1.jww are one drawing and row 10 writes it.
    EXPECT_EQ(summary.written, kNamesIgnoreCase ? 8 : 7);
    EXPECT_EQ(summary.stoppedAtRow, 15);
    EXPECT_EQ(summary.laterNamedRows, 2);
    std::vector<std::string> notFound = {"missing.jww", "D1.JWW", "folder.jww", "missing2.jww"};
    if (kNamesIgnoreCase) notFound.erase(notFound.begin() + 1);
    EXPECT_EQ(summary.notFound, notFound);
    const std::string damaged = "：読み込めませんでした。図面ファイルではないか、壊れています。";
    ASSERT_EQ(ui.reports.size(), 1u);
    std::vector<std::string> details = {
        "1行目 missing.jww：図面ファイルが見つかりません。",
        "3行目 " + folder + "text.jww" + damaged,
        "5行目 " + folder + "cut.jww" + damaged,
        "7行目 " + folder + "old.jww" +
            "：読み込めませんでした。古い形式（バージョン "
            "200）の図面ファイルは読み込めません。",
        "10行目 "
        "D1.JWW：大文字と小文字の違いだけの図面ファイルが複数あり、どれか決められません。",
        "12行目 folder.jww：図面ファイルが見つかりません。",
        "14行目 missing2.jww：図面ファイルが見つかりません。",
        "15行目 " + folder + "text2.jww" + damaged,
    };
    if (kNamesIgnoreCase) details.erase(details.begin() + 4);
    EXPECT_EQ(ui.reports[0].details, details);
    EXPECT_EQ(ui.reports[0].summary,
              std::string("図面メモを書き込んだ図面ファイル：") + (kNamesIgnoreCase ? "8" : "7") +
                  "件\n見つからなかった図面ファイル：" + (kNamesIgnoreCase ? "3" : "4") +
                  "件\n図面メモを書き込めなかった図面ファイル：4件\n"
                  "15行目で終了しました（使える図面のない行が2行続いたため）。それより後の2行に"
                  "ある図面名は処理していません。");
    // Its memo changed, every other byte as it was, the object passed over among them.
    jww::TJwwData unknownNow;
    ASSERT_TRUE(Succeeded(unknownNow.LoadFromFile(folder + "unknown.jww")));
    EXPECT_EQ(unknownNow.Header.Memo, "x\r\n");
    EXPECT_EQ(unknownNow.UnreadObjectCount, 1);
    EXPECT_EQ(Slurp(folder + "unknown.jww").size(), unknownBefore.size() + 3);
    EXPECT_TRUE(SameBytes(Slurp(later), laterBefore));
    EXPECT_TRUE(fs::is_empty(dir_ / "temp"));

#ifndef _WIN32 // folder permissions of this kind are the POSIX system's
    // A drawing that cannot be replaced (its folder is read-only) is told as such. The system
    // lets its administrator write anywhere, so this part needs an ordinary user.
    if (::geteuid() != 0) {
        fs::create_directory(dir_ / "locked");
        const std::string locked = (dir_ / "locked" / "l.jww").string();
        fs::copy_file(good, locked);
        fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        const std::string lockedBook = (dir_ / "locked.xls").string();
        WriteBook(lockedBook, {{locked, "x", ""}});
        RecordingUi lockedUi;
        EXPECT_EQ(Import(lockedBook, MemoMode::OneCell, lockedUi).failed,
                  std::vector<std::string>{locked});
        ASSERT_EQ(lockedUi.reports.size(), 1u);
        EXPECT_EQ(lockedUi.reports[0].details,
                  std::vector<std::string>{"1行目 " + locked +
                                           "：書き込めませんでした。読み取り専用か、アクセスが許可"
                                           "されていません。"});
        fs::permissions(dir_ / "locked", fs::perms::owner_all);
    }
#endif
}

// Hundreds of rows not found: each is listed, the run goes on (single unusable rows between
// written ones never end it), and the summary stays a few lines.
TEST_F(JobsTest, ImportReportStaysShortWithHundredsOfRows) {
    const std::string bytes = Slurp(MakeDrawing("a.jww", 600, "old"));
    std::vector<std::array<std::string, 3>> rows;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "d" + std::to_string(i) + ".jww";
        std::ofstream((dir_ / "drawings" / name).string(), std::ios::binary) << bytes;
        rows.push_back({"gone" + std::to_string(i) + ".jww", "x", ""});
        rows.push_back({name, "memo " + std::to_string(i), ""});
    }
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    WriteBook(book, rows);
    RecordingUi ui;
    const ImportSummary summary = Import(book, MemoMode::OneCell, ui);
    EXPECT_EQ(summary.written, 300);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_EQ(ui.reports[0].details.size(), 300u);
    EXPECT_EQ(ui.reports[0].details[299], "599行目 gone299.jww：図面ファイルが見つかりません。");
    EXPECT_EQ(std::count(ui.reports[0].summary.begin(), ui.reports[0].summary.end(), '\n'), 1);
}

// The export tells which drawings could not be read (their rows hold column A only) and which
// memos were longer than a cell holds (cut to the first 32,767 characters, the run goes on).
TEST_F(JobsTest, ExportReportsUnreadableAndCutMemos) {
    const std::string folder = (dir_ / "drawings").string() + "/";
    // An upper line of 40,000 one-byte letters (40,000 characters) and a lower line of 10,000
    // two-byte characters, which fits a cell.
    std::string longLetters;
    for (int i = 0; i < 40000; ++i)
        longLetters += static_cast<char>('a' + i % 26);
    std::string longKana;
    for (int i = 0; i < 10000; ++i)
        longKana += kA;
    jwwtest::HeaderValues h = jwwtest::CanonicalHeader(600);
    h.memo = longLetters + "\r\n" + longKana;
    jwwtest::Drawing longMemo;
    longMemo.header = h;
    std::ofstream(folder + "b_long.jww", std::ios::binary) << jwwtest::DrawingBytes(longMemo);
    MakeDrawing("a.jww", 600, "short");
    std::ofstream(folder + "c_broken.jww") << "no drawing";
    MakeDrawing("d.jww", 600, "last");

    const std::string cut = longLetters.substr(0, 32767);
    std::string kanaUtf8;
    for (int i = 0; i < 10000; ++i)
        kanaUtf8 += "あ";
    for (const MemoMode mode : {MemoMode::OneCell, MemoMode::TwoCells}) {
        RecordingUi ui;
        WorkbookAccess workbook(ui);
        jww::TJwwData doc;
        JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
        std::vector<std::string> drawings = {folder + "d.jww", folder + "c_broken.jww",
                                             folder + "b_long.jww", folder + "a.jww"};
        SortDrawingPaths(drawings);
        const std::string book = folder + "memo.xls";
        const ExportSummary summary =
            RunExport({drawings, book, FileNameMode::NameOnly, mode}, context);
        ASSERT_TRUE(summary.done);
        EXPECT_EQ(summary.unreadable, std::vector<std::string>{folder + "c_broken.jww"});
        EXPECT_EQ(summary.cut, std::vector<std::string>{folder + "b_long.jww"});
        const auto rows = ReadBook(book, 4);
        EXPECT_EQ(rows[0], (std::array<std::string, 3>{"a.jww", "short", ""}));
        EXPECT_EQ(rows[1][1].size(), cut.size());
        EXPECT_TRUE(rows[1][1] == cut);
        EXPECT_TRUE(rows[1][2] == (mode == MemoMode::TwoCells ? kanaUtf8 : ""));
        EXPECT_EQ(rows[2], (std::array<std::string, 3>{"c_broken.jww", "", ""}));
        EXPECT_EQ(rows[3], (std::array<std::string, 3>{"d.jww", "last", ""}));
        ASSERT_EQ(ui.reports.size(), 1u);
        EXPECT_EQ(ui.reports[0].details,
                  (std::vector<std::string>{
                      "2行目 b_long.jww：図面メモがセルに入りきらないため、先頭の32767文字だけを"
                      "書き込みました。",
                      "3行目 c_broken.jww：図面メモを読み込めませんでした。図面ファイルではないか、"
                      "壊れています。"}));
        EXPECT_TRUE(ui.messages.empty() && ui.errors.empty());
    }
}

// How a name in column A finds its drawing, with real files; the current folder of the process
// holds drawings of the same names that must never be touched.
TEST_F(JobsTest, DrawingNamesResolveAsOnTheWorkbooksSystem) {
    const fs::path book = dir_ / "book";
    for (const char* dir : {"book/sub/Deep", "book/two", "elsewhere"})
        fs::create_directories(dir_ / dir);
    const char* files[] = {"book/d1.jww",         "book/plan.jww",           "book/sub/x.jww",
                           "book/sub/Deep/y.jww", "book/two/a.jww",          "book/two/A.jww",
                           "book/ＡＢ図面.jww",   "book/ Lead.jww",          "book/Трасса.jww",
                           "elsewhere/d1.jww",    "elsewhere/only_here.jww", "elsewhere/plan.jww"};
    for (const char* f : files)
        std::ofstream(dir_ / std::u8string(f, f + std::strlen(f))) << "x"; // UTF-8 on every system
    const std::string folder = book.string() + "/";
    const std::string b = folder;
    struct Case {
        std::string cell;
        NameLookup lookup;
        std::string path;
    } const cases[] = {
        {"d1.jww", NameLookup::Found, b + "d1.jww"},
        {"D1.JWW", NameLookup::Found, b + "d1.jww"},
        {"plan.jww  ", NameLookup::Found, b + "plan.jww"},
        {"  plan.jww\t", NameLookup::Found, b + "plan.jww"},
        {"plan.jww\u3000", NameLookup::Found, b + "plan.jww"},
        {" Lead.jww", NameLookup::Found, b + " Lead.jww"}, // a name that begins with a space
        {"lead.jww", NameLookup::NotFound, ""},
        {"sub\\x.jww", NameLookup::Found, b + "sub/x.jww"},
        {"SUB\\deep\\Y.JWW", NameLookup::Found, b + "sub/Deep/y.jww"},
        {"sub/x.jww", NameLookup::Found, b + "sub/x.jww"},
        {"two\\a.jww", NameLookup::Found, b + "two/a.jww"}, // the exact name wins
        // Where names ignore letter case the second file is the first one again.
        {"two\\A.JWW", kNamesIgnoreCase ? NameLookup::Found : NameLookup::Ambiguous,
         kNamesIgnoreCase ? b + "two/a.jww" : ""},
        {"ａｂ図面.jww", NameLookup::Found, b + "ＡＢ図面.jww"}, // full-width letters
        {"трасса.JWW", NameLookup::Found, b + "Трасса.jww"},
        {"C:\\図面\\plan.jww", NameLookup::Found, b + "plan.jww"},
        {"c:\\Users\\me\\SUB\\X.JWW", NameLookup::NotFound, ""}, // only the file name counts
        {"\\\\server\\share\\D1.jww", NameLookup::Found, b + "d1.jww"},
        {"\\図面\\plan.jww", NameLookup::Found, b + "plan.jww"},
        {"C:plan.jww", NameLookup::Found, b + "plan.jww"},
        {folder + "sub/x.jww", NameLookup::Found, b + "sub/x.jww"},
        {(dir_ / "elsewhere" / "only_here.jww").string(), NameLookup::Found,
         (dir_ / "elsewhere" / "only_here.jww").string()},
        {"/no/such/folder/plan.jww", NameLookup::Found, b + "plan.jww"},
        {"only_here.jww", NameLookup::NotFound, ""}, // in the current folder only
        {"sub", NameLookup::NotFound, ""},
        {"sub\\..\\plan.jww", NameLookup::Found, b + "sub/../plan.jww"},
        {"..", NameLookup::NotFound, ""},
        {"", NameLookup::Empty, ""},
        {"   ", NameLookup::Empty, ""},
    };
    const fs::path before = fs::current_path();
    fs::current_path(dir_ / "elsewhere");
    for (const auto& c : cases) {
        const ResolvedName r = ResolveDrawingName(c.cell, folder);
        EXPECT_EQ(r.lookup, c.lookup) << c.cell;
        EXPECT_EQ(SlashesOnly(r.path), SlashesOnly(c.path)) << c.cell;
        // A drawing found is named with the system's one separator throughout.
        if (qs::platform::kSeparator == '\\') {
            EXPECT_EQ(r.path.find('/'), std::string::npos) << r.path;
        }
    }

    // The whole import from the other folder: the drawing beside the workbook gets the memo.
    const std::string mine = MakeDrawing("d1.jww", 600, "old");
    std::ofstream(dir_ / "elsewhere" / "d1.jww", std::ios::binary) << Slurp(mine);
    std::ofstream(book / "d1.jww", std::ios::binary) << Slurp(mine);
    const std::string elsewhereBefore = Slurp((dir_ / "elsewhere" / "d1.jww").string());
    const std::string expected = Expected(mine, "new\r\n");
    WriteBook(folder + "memo.xls", {{"D1.JWW ", "new", ""}, {"only_here.jww", "x", ""}});
    RecordingUi ui;
    const ImportSummary summary = Import(folder + "memo.xls", MemoMode::OneCell, ui);
    fs::current_path(before);
    EXPECT_EQ(summary.written, 1);
    EXPECT_EQ(summary.notFound, std::vector<std::string>{"only_here.jww"});
    EXPECT_TRUE(SameBytes(Slurp((book / "d1.jww").string()), expected));
    EXPECT_TRUE(SameBytes(Slurp((dir_ / "elsewhere" / "d1.jww").string()), elsewhereBefore));
}

#ifndef _WIN32
// Where a name may end with a space, "a.jww " is a drawing of its own: the cell's text as it
// stands finds it, and the spaces are dropped only where no file carries them. Each row of an
// import writes its own drawing.
TEST_F(JobsTest, TrailingSpacesFindTheFileThatHasThem) {
    const std::string plain = MakeDrawing("a.jww", 600, "old");
    const std::string spaced = MakeDrawing("a.jww ", 600, "old");
    const std::string b = (dir_ / "drawings").string() + "/";
    struct Case {
        std::string cell, path;
    } const cases[] = {
        {"a.jww", plain},   {"a.jww ", spaced}, {"a.jww  ", plain},
        {" a.jww ", plain}, {"A.JWW ", spaced}, {"a.jww\t", plain},
    };
    for (const auto& c : cases) {
        const ResolvedName r = ResolveDrawingName(c.cell, b);
        EXPECT_EQ(r.lookup, NameLookup::Found) << '"' << c.cell << '"';
        EXPECT_EQ(r.path, c.path) << '"' << c.cell << '"';
    }

    const std::string expectedPlain = Expected(plain, "one\r\n");
    const std::string expectedSpaced = Expected(spaced, "two\r\n");
    WriteBook(b + "memo.xls", {{"a.jww", "one", ""}, {"a.jww ", "two", ""}});
    RecordingUi ui;
    const ImportSummary summary = Import(b + "memo.xls", MemoMode::OneCell, ui);
    EXPECT_EQ(summary.written, 2);
    EXPECT_FALSE(summary.Incomplete());
    EXPECT_TRUE(SameBytes(Slurp(plain), expectedPlain));
    EXPECT_TRUE(SameBytes(Slurp(spaced), expectedSpaced));
}
#endif

// The memo a drawing gets is the text the person sees in the cell, with workbooks made by each
// real maker on the machine. Programs without a calculation engine store a formula without its
// result (xlwt, openpyxl) or with a placeholder and a request to compute the book when it is
// opened (xlsxwriter): those rows are refused, each told with its number and why, and their
// drawings stay byte for byte as they were; the other rows of the same block are written.
// LibreOffice and gnumeric store what they computed: those rows are written as the person sees
// them. Line breaks inside cells, characters outside Shift-JIS and their look-alikes, in both
// memo modes.
TEST_F(JobsTest, ImportWritesWhatEachMakersCellsShow) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    const std::string script = (dir_ / "make.py").string();
    std::ofstream(script) << R"py(import sys
kind, path = sys.argv[1], sys.argv[2]
F = "formula"
rows = [
    ("r1.jww", "ABC\u69d8", "\u4e0b\u6bb5"),
    ("r2.jww", (F, '"ABC"&"\u69d8"'), ""),
    ("r3.jww", (F, "DATE(2024,1,15)"), ""),
    ("r4.jww", 12345, ""),
    ("r5.jww", "\u4e0a\u306e\u884c\n\u4e0b\u306e\u884c", "\u4e0b\u6bb5"),
    ("r6.jww", "upper\r\nlower", "C\r\nD"),
    ("r7.jww", "\U00020bb7\u91ce\u5bb6 caf\u00e9", ""),
    ("r8.jww", "\u301c\u2212", ""),
    ("r9.jww", (F, '""'), ""),
    ((F, '"r10"&".jww"'), "named by a formula", ""),
    ("r11.jww", (F, "1+2"), ""),
]
def is_formula(v): return isinstance(v, tuple)
def is_date(v): return is_formula(v) and v[1].startswith("DATE")
try:
    if kind == "xlwt":
        import xlwt
        wb = xlwt.Workbook()
        ws = wb.add_sheet("s")
        date = xlwt.easyxf(num_format_str="yyyy/mm/dd")
        for r, row in enumerate(rows):
            for c, v in enumerate(row):
                if is_formula(v):
                    if is_date(v): ws.write(r, c, xlwt.Formula(v[1]), date)
                    else: ws.write(r, c, xlwt.Formula(v[1]))
                elif v != "": ws.write(r, c, v)
        wb.save(path)
    elif kind == "openpyxl":
        import openpyxl
        wb = openpyxl.Workbook()
        ws = wb.active
        for r, row in enumerate(rows):
            for c, v in enumerate(row):
                if v == "": continue
                cell = ws.cell(row=r + 1, column=c + 1, value="=" + v[1] if is_formula(v) else v)
                if is_date(v): cell.number_format = "yyyy/mm/dd"
        wb.save(path)
    else:
        import xlsxwriter
        wb = xlsxwriter.Workbook(path)
        ws = wb.add_worksheet()
        date = wb.add_format({"num_format": "yyyy/mm/dd"})
        for r, row in enumerate(rows):
            for c, v in enumerate(row):
                if is_formula(v): ws.write_formula(r, c, "=" + v[1], date if is_date(v) else None)
                elif isinstance(v, str):
                    if v != "": ws.write_string(r, c, v)
                else: ws.write_number(r, c, v)
        wb.close()
except ImportError:
    print("missing")
)py";
    // What each row's drawing gets: in the one-cell mode, in the two-cell mode; formula: the row
    // shows a formula's result, which a maker without a calculation engine does not store.
    const std::string sama = Utf8ToCp932("ABC様");
    const std::string lowerCell = Utf8ToCp932("下段");
    const struct {
        std::string one, two;
        bool formula = false;
        bool replaced = false;
    } rows[] = {
        {sama + "\r\n", sama + "\r\n" + lowerCell},
        {sama + "\r\n", sama + "\r\n", true},
        {"2024/01/15\r\n", "2024/01/15\r\n", true},
        {"12345\r\n", "12345\r\n"},
        {Utf8ToCp932("上の行\r\n下の行"), Utf8ToCp932("上の行下の行\r\n") + lowerCell},
        {"upper\r\nlower", "upperlower\r\nCD"},
        {"?" + Utf8ToCp932("野家 caf") + "?\r\n", "?" + Utf8ToCp932("野家 caf") + "?\r\n", false,
         true},
        {"\x81\x60\x81\x7C\r\n", "\x81\x60\x81\x7C\r\n"},
        {"\r\n", "\r\n", true},
        {"named by a formula\r\n", "named by a formula\r\n", true},
        {"3\r\n", "3\r\n", true},
    };
    const std::string reason = "数式の結果がファイルに保存されていません（表計算ソフトで開いて"
                               "保存し直してください）。";

    // The books: three written by python3's makers, and the openpyxl one opened, computed and
    // saved by LibreOffice and by gnumeric, in both formats.
    const auto make = [&](const std::string& kind, const std::string& path) {
        const std::string out = (dir_ / "make.out").string();
        const std::string cmd = std::string(QS_PYTHON3) + " '" + script + "' " + kind + " '" +
                                path + "' > '" + out + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << kind;
        return Slurp(out).empty();
    };
    struct Book {
        std::string maker, path;
        bool computed; // the maker stores the results it computed
    };
    std::vector<Book> books;
    const fs::path folder = dir_ / "drawings";
    for (const std::string kind : {"xlwt", "openpyxl", "xlsxwriter"}) {
        const std::string path = (folder / (kind + (kind == "xlwt" ? ".xls" : ".xlsx"))).string();
        if (make(kind, path))
            books.push_back({kind, path, false});
        else
            std::cout << "[ skipped  ] " << kind << " is not installed\n";
    }
    const std::string source = (dir_ / "source.xlsx").string();
    if (make("openpyxl", source)) {
        if (fs::exists("/usr/bin/soffice")) {
            fs::create_directories(dir_ / "lo");
            for (const std::string format : {"xls:MS Excel 97", "xlsx:Calc MS Excel 2007 XML"}) {
                const std::string cmd =
                    "cd '" + dir_.string() + "' && timeout 180 /usr/bin/soffice " +
                    "-env:UserInstallation=file://" + (dir_ / "profile").string() +
                    " --headless --convert-to '" + format + "' --outdir '" +
                    (dir_ / "lo").string() + "' '" + source + "' >/dev/null 2>&1";
                ASSERT_EQ(std::system(cmd.c_str()), 0) << format;
            }
            for (const std::string ext : {".xls", ".xlsx"}) {
                const std::string path = (folder / ("libreoffice" + ext)).string();
                fs::copy_file(dir_ / "lo" / ("source" + ext), path);
                books.push_back({"LibreOffice", path, true});
            }
        } else {
            std::cout << "[ skipped  ] LibreOffice is not installed\n";
        }
        if (fs::exists("/usr/bin/ssconvert")) {
            for (const std::string ext : {".xls", ".xlsx"}) {
                const std::string path = (folder / ("gnumeric" + ext)).string();
                const std::string cmd =
                    "/usr/bin/ssconvert --recalc '" + source + "' '" + path + "' >/dev/null 2>&1";
                ASSERT_EQ(std::system(cmd.c_str()), 0) << ext;
                books.push_back({"gnumeric", path, true});
            }
        } else {
            std::cout << "[ skipped  ] gnumeric is not installed\n";
        }
    }

    for (const Book& book : books) {
        for (const MemoMode mode : {MemoMode::OneCell, MemoMode::TwoCells}) {
            SCOPED_TRACE(book.maker + " " + NameOf(book.path) +
                         (mode == MemoMode::OneCell ? ", one cell" : ", two cells"));
            std::vector<std::string> paths, before, expected, problems;
            std::size_t refused = 0;
            for (std::size_t i = 0; i < std::size(rows); ++i) {
                const auto& row = rows[i];
                const std::string number = std::to_string(i + 1);
                paths.push_back(MakeDrawing("r" + number + ".jww", 600, "old\r\nmemo"));
                before.push_back(Slurp(paths.back()));
                const bool refuse = row.formula && !book.computed;
                expected.push_back(
                    refuse ? before.back()
                           : Expected(paths.back(), mode == MemoMode::OneCell ? row.one : row.two));
                // Column A of row 10 is the formula: without its result no drawing is named.
                const std::string name = refuse && i == 9 ? "" : paths.back();
                if (refuse) {
                    problems.push_back(number + "行目 " + name + "：" + reason);
                    ++refused;
                } else if (row.replaced) {
                    problems.push_back(number + "行目 " + name +
                                       "：Shift-JISにない文字を?に置き換えました。");
                }
            }
            RecordingUi ui;
            const ImportSummary summary = Import(book.path, mode, ui);
            EXPECT_EQ(summary.written, static_cast<int>(std::size(rows) - refused));
            EXPECT_EQ(summary.unread.size(), refused);
            EXPECT_EQ(summary.replaced.size(), 1u);
            EXPECT_TRUE(summary.notFound.empty());
            EXPECT_TRUE(summary.failed.empty());
            for (std::size_t i = 0; i < std::size(rows); ++i)
                EXPECT_TRUE(SameBytes(Slurp(paths[i]), expected[i])) << "row " << i + 1;
            ASSERT_EQ(ui.reports.size(), 1u);
            EXPECT_EQ(ui.reports[0].details, problems);
            EXPECT_TRUE(ui.errors.empty());
        }
    }
}

// One sheet saved by LibreOffice and gnumeric in every format an office has besides the binary
// and XML workbooks: each gives the import the memos the same sheet saved as .xlsx gives, in
// both memo modes, formatted numbers as their formats show them. Where a program writes the
// sheet otherwise than it shows it (its XML spreadsheet drops number formats, its CSV holds the
// values, it knows no Japanese era), the rows that differ are listed with what that file holds.
TEST_F(JobsTest, ImportReadsEveryOfficeFormatAsItsXlsx) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    if (!fs::exists("/usr/bin/soffice") || !fs::exists("/usr/bin/ssconvert"))
        GTEST_SKIP() << "needs LibreOffice and gnumeric (scripts/setup installs them)";
    const std::string script = (dir_ / "make.py").string();
    // Texts with separators, quotes, line breaks, markup characters, half- and full-width
    // characters, the characters Shift-JIS holds under a look-alike's code point, texts that look
    // like numbers, numbers in the General format, a merged cell, a name with a space.
    std::ofstream(script) << R"py(import datetime, sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "\u56f3\u9762\u30e1\u30e2"
rows = [
    ("\u56f3\u97621.jww", "\u4e0a\u306e\u884c\u30e1\u30e2", "\u4e0b\u306e\u884c\u30e1\u30e2"),
    ("r2.jww", '\u30ab\u30f3\u30de,\u3068"\u5f15\u7528\u7b26"', "\u6539\u884c\n\u3042\u308a"),
    ("r3.jww", 123, 0.125),
    ("r4.jww", "\uff76\uff85\u534a\u89d2 \uff21\uff22\uff23", "\u301c\u2212"),
    ("r5.jww", "&<>", "\u534a\u89d2 \u30b9\u30da\u30fc\u30b9"),
    ("\u540d\u524d \u7a7a\u767d.jww", "x", None),
    ("r7.jww", "\u7d50\u5408\u30bb\u30eb", None),
    ("r8.jww", "0123", "1.50"),
    ("r9.jww", 123, 1500),
    ("r10.jww", datetime.date(2024, 1, 15), 0.125),
    ("r11.jww", 45306, None),
]
for r in rows: ws.append(r)
ws.merge_cells("B7:C7")
ws["B9"].number_format = "0000"
ws["C9"].number_format = '#,##0"\u5186"'
ws["B10"].number_format = "yyyy/m/d"
ws["C10"].number_format = "0.0%"
ws["B11"].number_format = '[$-411]ggge"\u5e74"m"\u6708"d"\u65e5"'
wb.create_sheet("\u4e8c\u679a\u76ee")["A1"] = "not read"
wb.save(sys.argv[1])
)py";
    const fs::path folder = dir_ / "drawings";
    const std::string source = (dir_ / "source.xlsx").string();
    ASSERT_EQ(std::system((std::string(QS_PYTHON3) + " '" + script + "' '" + source + "'").c_str()),
              0);
    for (const std::string name :
         {"図面1.jww", "r2.jww", "r3.jww", "r4.jww", "r5.jww", "名前 空白.jww", "r7.jww", "r8.jww",
          "r9.jww", "r10.jww", "r11.jww"})
        MakeDrawing(name, 600, "old\r\nmemo");

    // LibreOffice: one conversion per format (the filter options: separator, quote, character
    // set; 76 UTF-8, 64 Shift-JIS, 65535 UTF-16 with its byte-order mark).
    const std::string lo = (dir_ / "lo").string();
    const auto soffice = [&](const std::string& filter) {
        const std::string cmd = "cd '" + dir_.string() + "' && timeout 300 /usr/bin/soffice " +
                                "-env:UserInstallation=file://" + (dir_ / "profile").string() +
                                " --headless --convert-to '" + filter + "' --outdir '" + lo +
                                "' '" + source + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << filter;
    };
    const auto gnumeric = [&](const std::string& type, const std::string& name,
                              const std::string& options = "") {
        const std::string path = (dir_ / "gn" / name).string();
        fs::create_directories(dir_ / "gn");
        const std::string cmd = "WINDOWS_LANGUAGE=ja /usr/bin/ssconvert --export-type=" + type +
                                options + " '" + source + "' '" + path + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << type;
        return path;
    };
    const auto place = [&](const std::string& from, const std::string& name) {
        const fs::path to = folder / name;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to.string();
    };
    soffice("xlsx:Calc MS Excel 2007 XML");
    soffice("ods");
    soffice("fods");
    soffice("csv:Text - txt - csv (StarCalc):44,34,76");
    soffice("html:HTML (StarCalc)");
    const std::string reference = place(lo + "/source.xlsx", "reference.xlsx");
    // A row a file holds otherwise than its sheet shows it: its line in each memo mode.
    struct Otherwise {
        std::size_t row;
        std::string one, two;
    };
    struct Book {
        std::string maker, path;
        std::vector<Otherwise> rows = {};
    };
    std::vector<Book> books = {
        {"LibreOffice .ods", place(lo + "/source.ods", "lo.ods")},
        {"LibreOffice .fods", place(lo + "/source.fods", "lo.fods")},
        {"LibreOffice CSV, UTF-8", place(lo + "/source.csv", "utf8.csv")},
        {"LibreOffice web page", place(lo + "/source.html", "lo.html")},
        {"LibreOffice web page saved as .xls", place(lo + "/source.html", "lo_page.xls")},
    };
    // Excel's "CSV UTF-8": the same text after a byte-order mark.
    {
        const std::string marked = (folder / "utf8_mark.csv").string();
        std::ofstream(marked, std::ios::binary) << "\xEF\xBB\xBF" << Slurp(lo + "/source.csv");
        books.push_back({"CSV, UTF-8 with its byte-order mark", marked});
    }
    soffice("csv:Text - txt - csv (StarCalc):44,34,64");
    books.push_back({"LibreOffice CSV, Shift-JIS", place(lo + "/source.csv", "sjis.csv")});
    books.push_back(
        {"LibreOffice CSV, Shift-JIS, saved as .xls", place(lo + "/source.csv", "sjis_list.xls")});
    soffice("txt:Text - txt - csv (StarCalc):9,34,65535");
    books.push_back(
        {"LibreOffice Unicode text (UTF-16, tabs)", place(lo + "/source.txt", "unicode.txt")});
    books.push_back(
        {"LibreOffice Unicode text saved as .xls", place(lo + "/source.txt", "unicode.xls")});
    // The XML spreadsheet of Excel 2003: LibreOffice's own export stylesheet applied to its
    // one-file document. The export itself stops in that stylesheet's recursion over the 16,384
    // columns a sheet now has (libxslt's depth of 3,000); the document's empty columns beyond
    // the sheet's are made one first, which changes nothing of what is shown.
    {
        const std::string xslt = (dir_ / "xml2003.py").string();
        std::ofstream(xslt) << R"py(import re, sys
import lxml.etree as et
doc = open(sys.argv[1], "rb").read()
doc = re.sub(rb'number-(columns|rows)-repeated="[0-9]{4,}"', rb'number-\1-repeated="1"', doc)
sheet = et.XSLT(et.parse("/usr/lib/libreoffice/share/xslt/export/spreadsheetml/ooo2spreadsheetml.xsl"))
open(sys.argv[2], "wb").write(bytes(sheet(et.fromstring(doc).getroottree())))
)py";
        const std::string xml = (folder / "xml2003.xml").string();
        ASSERT_EQ(std::system((std::string(QS_PYTHON3) + " '" + xslt + "' '" + lo +
                               "/source.fods' '" + xml + "'")
                                  .c_str()),
                  0);
        // Its stylesheet writes number formats only as the words "General", "Short Date" and
        // "Percent".
        const std::vector<Otherwise> generalOnly = {
            {9, "9 r9.jww [123] []", "9 r9.jww [123] [1500]"},
            {10, "10 r10.jww [2024/1/15] []", "10 r10.jww [2024/1/15] [12.50%]"},
            {11, "11 r11.jww [2024/1/15] []", "11 r11.jww [2024/1/15] []"},
        };
        books.push_back({"LibreOffice XML spreadsheet 2003", xml, generalOnly});
        books.push_back({"LibreOffice XML spreadsheet 2003 saved as .xls",
                         place(xml, "xml2003.xls"), generalOnly});
    }
    // gnumeric: its .ods, its web page, its Excel 95 book in the Japanese code page (the language
    // of the Windows it writes for), its CSV.
    // gnumeric shows no Japanese era: the year.
    const Otherwise noEra = {11, "11 r11.jww [2024" + Utf8ToCp932("年1月15日") + "] []",
                             "11 r11.jww [2024" + Utf8ToCp932("年1月15日") + "] []"};
    books.push_back(
        {"gnumeric .ods", place(gnumeric("Gnumeric_OpenCalc:odf", "g.ods"), "g.ods"), {noEra}});
    books.push_back({"gnumeric web page",
                     place(gnumeric("Gnumeric_html:html40", "g.html"), "g.html"),
                     {noEra}});
    books.push_back(
        {"gnumeric Excel 95", place(gnumeric("Gnumeric_Excel:excel_biff7", "g95.xls"), "g95.xls")});
    // gnumeric's CSV holds the values, not what the cells show.
    books.push_back({"gnumeric CSV",
                     place(gnumeric("Gnumeric_stf:stf_csv", "g.csv"), "g.csv"),
                     {{9, "9 r9.jww [123] []", "9 r9.jww [123] [1500]"},
                      {10, "10 r10.jww [2024/01/15] []", "10 r10.jww [2024/01/15] [0.125]"},
                      {11, "11 r11.jww [2024/01/15] []", "11 r11.jww [2024/01/15] []"}}});

    // What the import would write, row by row: drawing, upper and lower line (CP932).
    const auto memos = [&](const std::string& book, MemoMode mode, RecordingUi& ui) {
        std::vector<std::string> lines;
        Import(book, mode, ui,
               [&](int row, const std::string& drawing, const std::string& upper,
                   const std::string& lower, bool, bool) {
                   lines.push_back(std::to_string(row) + " " + NameOf(drawing) + " [" + upper +
                                   "] [" + lower + "]");
               });
        return lines;
    };
    const std::string cp = Utf8ToCp932("カンマ,と\"引用符\"");
    // The drawing's name as the system names it, the memo's lines in CP932.
    const std::vector<std::string> oneCell = {
        "1 図面1.jww [" + Utf8ToCp932("上の行メモ") + "] []",
        "2 r2.jww [" + cp + "] []",
        "3 r3.jww [123] []",
        "4 r4.jww [" + Utf8ToCp932("ｶﾅ半角 ＡＢＣ") + "] []",
        "5 r5.jww [&<>] []",
        "6 名前 空白.jww [x] []",
        "7 r7.jww [" + Utf8ToCp932("結合セル") + "] []",
        "8 r8.jww [0123] []",
        "9 r9.jww [0123] []",
        "10 r10.jww [2024/1/15] []",
        "11 r11.jww [" + Utf8ToCp932("令和6年1月15日") + "] []",
    };
    RecordingUi referenceUi;
    const auto expected = memos(reference, MemoMode::OneCell, referenceUi);
    EXPECT_EQ(expected, oneCell);
    EXPECT_TRUE(referenceUi.errors.empty());
    const auto expectedTwo = memos(reference, MemoMode::TwoCells, referenceUi);
    EXPECT_EQ(expectedTwo[1], "2 r2.jww [" + cp + "] [" + Utf8ToCp932("改行あり") + "]");
    EXPECT_EQ(expectedTwo[3], "4 r4.jww [" + Utf8ToCp932("ｶﾅ半角 ＡＢＣ") + "] [\x81\x60\x81\x7C]");
    EXPECT_EQ(expectedTwo[8], "9 r9.jww [0123] [1," + Utf8ToCp932("500円") + "]");
    EXPECT_EQ(expectedTwo[9], "10 r10.jww [2024/1/15] [12.5%]");

    for (const Book& book : books) {
        SCOPED_TRACE(book.maker + " " + NameOf(book.path));
        auto one = expected, two = expectedTwo;
        for (const Otherwise& row : book.rows) {
            one[row.row - 1] = row.one;
            two[row.row - 1] = row.two;
        }
        RecordingUi ui;
        EXPECT_EQ(memos(book.path, MemoMode::OneCell, ui), one);
        EXPECT_EQ(memos(book.path, MemoMode::TwoCells, ui), two);
        EXPECT_TRUE(ui.errors.empty()) << (ui.errors.empty() ? "" : ui.errors[0]);
    }
}

// The memo is what the cell shows: the table of number formats (tests/app/data/number_formats) in
// the books every maker wrote of it, in both formats, each row's memo the text its cell shows;
// column A holding a formatted number names its drawing. The books kept beside the table, and on
// Linux the same table written now by the makers installed here.
TEST_F(JobsTest, ImportWritesWhatEachFormattedCellShows) {
    const auto table = test::NumberFormatTable();
    ASSERT_GE(table.size(), 40u);
    std::vector<std::pair<std::string, std::string>> books; // maker, path
    for (const auto& [maker, file] : test::NumberFormatBookFiles())
        books.push_back({maker, test::NumberFormatBooks() + "/" + file});
    if (!std::string_view(QS_PYTHON3).empty() && fs::exists("/usr/bin/soffice") &&
        fs::exists("/usr/bin/ssconvert")) {
        const std::string made = (dir_ / "made").string();
        const std::string cmd = std::string(QS_PYTHON3) + " '" + test::NumberFormatBooks() +
                                "/make_books.py' '" + made + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        for (const auto& [maker, file] : test::NumberFormatBookFiles())
            books.push_back({maker, made + "/" + file});
    }
    std::vector<std::string> drawings;
    for (std::size_t i = 0; i < table.size(); ++i)
        drawings.push_back(MakeDrawing(test::NumberFormatDrawing(i), 600, "old"));
    const std::string numbered = MakeDrawing("012.jww", 600, "old");
    for (std::size_t b = 0; b < books.size(); ++b) {
        const auto& [maker, source] = books[b];
        SCOPED_TRACE(source);
        // The book beside the drawings, which its column A names without a folder.
        const std::string book =
            (dir_ / "drawings" /
             ("book" + std::to_string(b) + fs::path(source).extension().string()))
                .string();
        fs::copy_file(source, book, fs::copy_options::overwrite_existing);
        std::map<int, std::array<std::string, 3>> memos; // row: drawing, upper, lower
        ImportRequest request;
        request.bookPath = book;
        request.memoMode = MemoMode::OneCell;
        request.dryRun = [&](int row, const std::string& name, const std::string& upper,
                             const std::string& lower, bool, bool) {
            memos[row] = {name, upper, lower};
        };
        RecordingUi ui;
        WorkbookAccess workbook(ui);
        jww::TJwwData doc;
        JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
        const ImportSummary summary = RunImport(request, context);
        EXPECT_TRUE(ui.errors.empty());
        EXPECT_TRUE(summary.notFound.empty());
        for (std::size_t i = 0; i < table.size(); ++i) {
            const auto& row = table[i];
            const std::string shown = row.ShownBy(maker);
            const auto& memo = memos[static_cast<int>(i) + 1];
            EXPECT_EQ(memo[0], drawings[i]);
            EXPECT_EQ(memo[1], Utf8ToCp932(shown))
                << "row " << i + 1 << ": " << row.code << " " << row.value;
            EXPECT_EQ(memo[2], "");
        }
        const auto& last = memos[static_cast<int>(table.size()) + 1];
        EXPECT_EQ(last[0], numbered);
        EXPECT_EQ(last[1], Utf8ToCp932("列Aの数値"));
    }
}

// The table's texts are what LibreOffice shows in a Japanese profile (its "as shown" export),
// except the rows whose note says what the application documents ("app:").
TEST_F(JobsTest, TheNumberFormatTableIsWhatLibreOfficeShows) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    if (!fs::exists("/usr/bin/soffice")) GTEST_SKIP() << "LibreOffice is not installed";
    const auto table = test::NumberFormatTable();
    const std::string profile = (dir_ / "profile").string();
    fs::create_directories(profile + "/user");
    std::ofstream(profile + "/user/registrymodifications.xcu")
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Setup/L10N"><prop oor:name="ooSetupSystemLocale" oor:op="fuse"><value>ja-JP</value></prop></item>
<item oor:path="/org.openoffice.Setup/L10N"><prop oor:name="ooLocale" oor:op="fuse"><value>ja-JP</value></prop></item>
</oor:items>
)";
    // Fields separated by commas, quoted by '"', UTF-8, from line 1, the cells as shown.
    const std::string cmd =
        "cd '" + dir_.string() + "' && timeout 300 /usr/bin/soffice -env:UserInstallation=file://" +
        profile + " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,1041," +
        "false,true,true' --outdir '" + dir_.string() + "' '" + test::NumberFormatBooks() +
        "/xlsxwriter.xlsx' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream csv(dir_ / "xlsxwriter.csv", std::ios::binary);
    std::string line;
    for (std::size_t i = 0; i < table.size() && std::getline(csv, line); ++i) {
        const auto& row = table[i];
        if (row.note.rfind("app:", 0) == 0) continue;
        // Column B after "nfNN.jww,", unquoted.
        std::string shown = line.substr(line.find(',') + 1);
        if (shown.size() >= 2 && shown.front() == '"' && shown.back() == '"') {
            shown = shown.substr(1, shown.size() - 2);
            for (std::size_t at; (at = shown.find("\"\"")) != std::string::npos;)
                shown.erase(at, 1);
        }
        EXPECT_EQ(shown, row.shown) << "row " << i + 1 << ": " << row.code;
    }
}

// A row whose memo cell lies inside a merged cell that starts in a row above (the person sees the
// text of that row spanning the rows) is listed and its drawing left alone; the merged cell's
// own row gets its text. Books of openpyxl and xlwt, and of the embedded application's reading
// of both formats.
TEST_F(JobsTest, ImportLeavesRowsUnderAMergedMemoAlone) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    const std::string script = (dir_ / "merge.py").string();
    std::ofstream(script) << R"py(import sys
kind, path = sys.argv[1], sys.argv[2]
if kind == "openpyxl":
    import openpyxl
    book = openpyxl.Workbook()
    sh = book.active
    for r in range(1, 6):
        sh.cell(r, 1, "m%d.jww" % r)
    sh.cell(1, 2, "one")
    sh.cell(2, 2, "spanning")
    sh.merge_cells("B2:B4")
    sh.cell(5, 2, "after")
    sh.cell(5, 3, "C5")
    book.save(path)
else:
    import xlwt
    book = xlwt.Workbook()
    sh = book.add_sheet("s")
    for r in range(5):
        sh.write(r, 0, "m%d.jww" % (r + 1))
    sh.write(0, 1, "one")
    sh.write_merge(1, 3, 1, 1, "spanning")
    sh.write(4, 1, "after")
    sh.write(4, 2, "C5")
    book.save(path)
)py";
    for (const std::string kind : {"openpyxl", "xlwt"}) {
        SCOPED_TRACE(kind);
        const std::string book =
            (dir_ / "drawings" / (kind + (kind == "xlwt" ? ".xls" : ".xlsx"))).string();
        const std::string cmd =
            std::string(QS_PYTHON3) + " '" + script + "' " + kind + " '" + book + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::vector<std::string> paths, before;
        for (int r = 1; r <= 5; ++r) {
            paths.push_back(MakeDrawing("m" + std::to_string(r) + ".jww", 600, "old\r\nmemo"));
            before.push_back(Slurp(paths.back()));
        }
        const std::string reason =
            "メモのセルが上の行からの結合セルの中にあります（表示されているのは上の行のメモです）。"
            "図面はそのままにしました。";
        RecordingUi ui;
        const ImportSummary summary = Import(book, MemoMode::OneCell, ui);
        EXPECT_EQ(summary.written, 3);
        EXPECT_EQ(summary.merged, (std::vector<std::string>{paths[2], paths[3]}));
        EXPECT_TRUE(summary.unread.empty());
        EXPECT_EQ(Slurp(paths[2]), before[2]);
        EXPECT_EQ(Slurp(paths[3]), before[3]);
        jww::TJwwData doc;
        ASSERT_TRUE(doc.LoadFromFile(paths[1]));
        EXPECT_EQ(doc.Header.Memo, "spanning\r\n");
        ASSERT_EQ(ui.reports.size(), 1u);
        EXPECT_EQ(ui.reports[0].details,
                  (std::vector<std::string>{"3行目 " + paths[2] + "：" + reason,
                                            "4行目 " + paths[3] + "：" + reason}));
        EXPECT_NE(ui.reports[0].summary.find(
                      "メモのセルが上の行と結合されているため書き込まなかった行：2件"),
                  std::string::npos);
        // Two cells: column C of the merged rows is not merged, yet the row stays as it is.
        RecordingUi two;
        const ImportSummary twoSummary = Import(book, MemoMode::TwoCells, two);
        EXPECT_EQ(twoSummary.merged.size(), 2u);
        fs::remove_all(dir_ / "drawings");
        fs::create_directories(dir_ / "drawings");
    }
}

// The list's order: ASCII letters as lower case, everything else by CP932 bytes, names CP932
// cannot hold last, ties by exact bytes.
TEST_F(JobsTest, DrawingNameOrder) {
    const std::vector<std::string> ordered = {
        "1.jww",      // digits before letters
        "B[2].jww",   // '[' (0x5B) before '_' (0x5F), and both before letters
        "B_plan.jww", //
        "b_plan.jww", // equal ignoring case: exact bytes decide, upper case first
        "Ba.jww",     //
        "broken.jww", //
        "c.jww",      //
        "Ａ.jww",     // full-width Ａ: 0x82 0x60, not folded
        "ａ.jww",     // 0x82 0x81
        "あ.jww",     // 0x82 0xA0
        "図面.jww",   // 0x90 0x7D
        "ｱ.jww",      // half-width katakana: one byte 0xB1
        "\u00e9.jww", // é: no CP932 form, after all the others
        "\ud55c.jww", // 한: none either, by UTF-8 bytes
    };
    for (std::size_t i = 0; i < ordered.size(); ++i)
        for (std::size_t j = 0; j < ordered.size(); ++j)
            EXPECT_EQ(DrawingNameLess(ordered[i], ordered[j]), i < j)
                << ordered[i] << " / " << ordered[j];
    std::vector<std::string> shuffled(ordered.rbegin(), ordered.rend());
    std::rotate(shuffled.begin(), shuffled.begin() + 5, shuffled.end());
    SortDrawingNames(shuffled);
    EXPECT_EQ(shuffled, ordered);

    std::vector<std::string> paths = {"/z/b.jww", "/a/B.jww", "/y/_.jww", "/x/b.jww"};
    SortDrawingPaths(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"/y/_.jww", "/a/B.jww", "/x/b.jww", "/z/b.jww"}));
}

// Names in either Unicode normal form find each other: "が" as one character, and as "か" and
// U+3099 as macOS writes it; "é" likewise.
TEST_F(JobsTest, NamesAreComparedComposed) {
    const std::string composed = "\u304C\u3044\u3068.jww",
                      decomposed = "\u304B\u3099\u3044\u3068.jww";
    const std::string latinComposed = "caf\u00E9.jww", latinDecomposed = "cafe\u0301.jww";
    const std::string nfdFile = MakeDrawing(decomposed, 600, "old");
    const std::string nfcFile = MakeDrawing(latinComposed, 600, "old");
    const std::string b = (dir_ / "drawings").string() + "/";
    struct Case {
        std::string cell, path;
    } const cases[] = {
        {composed, nfdFile},
        {decomposed, nfdFile},
        {"\u304C\u3044\u3068.JWW", nfdFile},
        {latinDecomposed, nfcFile},
        {"cafe\u0301.JWW", nfcFile},
    };
    for (const auto& c : cases) {
        const ResolvedName r = ResolveDrawingName(c.cell, b);
        EXPECT_EQ(r.lookup, NameLookup::Found) << c.cell;
        EXPECT_EQ(SlashesOnly(r.path), SlashesOnly(c.path)) << c.cell;
    }
    EXPECT_TRUE(SameNameIgnoringCase(composed, decomposed));

    const std::string expected = Expected(nfdFile, "new\r\n");
    WriteBook(b + "memo.xls", {{composed, "new", ""}});
    RecordingUi ui;
    EXPECT_EQ(Import(b + "memo.xls", MemoMode::OneCell, ui).written, 1);
    EXPECT_TRUE(SameBytes(Slurp(Utf8Path(nfdFile)), expected));
}

#ifndef _WIN32
// A name that is not UTF-8 (the Shift-JIS bytes of a share mounted without conversion) is listed
// in the export's report and written into column A so that the import finds the same file: its
// Shift-JIS reading where that reading names no other file, else with "<XX>" for each byte that
// is no character. Folders of such names too.
TEST_F(JobsTest, NamesThatAreNotUtf8AreToldAndFoundAgain) {
    const auto sjis = [](const std::string& utf8) { return *TryUtf8ToCp932(utf8); };
    const std::string b = (dir_ / "drawings").string() + "/";
    fs::create_directories(b + sjis("構造"));
    struct Case {
        std::string name; // as stored
        std::string cell; // column A
    } const cases[] = {
        {sjis("図面.jww"), "図面.jww"},
        {sjis("平面.jww"), "<95><BD><96><CA>.jww"}, // "平面.jww" is a file of its own
        {"caf\xE9<1>.jww", "caf<E9><3C>1>.jww"},    // not Shift-JIS either
        {sjis("構造") + "/" + sjis("柱.jww"), "構造/柱.jww"},
        {"plain.jww", "plain.jww"},
    };
    const std::string utf8Twin = MakeDrawing("平面.jww", 600, "twin");
    std::vector<std::string> drawings, names, expected;
    for (const auto& c : cases) {
        drawings.push_back(MakeDrawing(c.name, 600, "old"));
        names.push_back(c.name);
        expected.push_back(Expected(drawings.back(), "new\r\n"));
    }
    const std::string twinBefore = Slurp(utf8Twin);

    RecordingUi ui;
    WorkbookAccess workbook(ui);
    jww::TJwwData doc;
    JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
    ExportRequest request{drawings, b + "memo.xls", FileNameMode::NameOnly, MemoMode::OneCell,
                          names};
    const ExportSummary summary = RunExport(request, context);
    ASSERT_TRUE(summary.done);
    EXPECT_EQ(summary.unreadableNames.size(), 4u);
    const auto rows = ReadBook(request.bookPath, static_cast<int>(std::size(cases)));
    ASSERT_EQ(ui.reports.size(), 1u);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(rows[i][0], cases[i].cell) << i;
        EXPECT_EQ(rows[i][1], "old") << i;
        const bool told = std::any_of(
            ui.reports[0].details.begin(), ui.reports[0].details.end(), [&](const std::string& d) {
                return d.find("ファイル名を読み取れません") != std::string::npos &&
                       d.find(cases[i].cell) != std::string::npos;
            });
        EXPECT_EQ(told, cases[i].name != "plain.jww") << i;
    }
    EXPECT_NE(ui.reports[0].summary.find("ファイル名を読み取れなかった図面ファイル：4件"),
              std::string::npos)
        << ui.reports[0].summary;
    // The full path is spelt the same way part by part.
    request.fileNameMode = FileNameMode::FullPath;
    request.bookPath = b + "full.xls";
    ASSERT_TRUE(RunExport(request, context).done);
    EXPECT_EQ(ReadBook(request.bookPath, 4)[3][0], b + "構造/柱.jww");

    // The workbook edited: new memos for every row, and the import writes each drawing in place
    // under its own name.
    std::vector<std::array<std::string, 3>> edited;
    for (const auto& row : rows)
        edited.push_back({row[0], "new", ""});
    WriteBook(b + "memo.xls", edited);
    RecordingUi importUi;
    const ImportSummary imported = Import(b + "memo.xls", MemoMode::OneCell, importUi);
    EXPECT_EQ(imported.written, static_cast<int>(std::size(cases)));
    EXPECT_FALSE(imported.Incomplete());
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(SameBytes(Slurp(drawings[i]), expected[i])) << i;
    EXPECT_TRUE(SameBytes(Slurp(utf8Twin), twinBefore));
}

// On a share of a Windows server names ignore letter case: a row naming "A.JWW" writes the
// drawing "a.jww", which keeps its name.
TEST_F(JobsTest, ASaveOnACaseInsensitiveShareKeepsTheDrawingsName) {
    const std::string source = (dir_ / "drawings").string();
    const std::string drawing = MakeDrawing("a.jww", 600, "old");
    const std::string sub = MakeDrawing("Plan.jww", 600, "old");
    const std::string expected = Expected(drawing, "new\r\n");
    const std::string expectedSub = Expected(sub, "sub\r\n");
    QS_MOUNT_SHARE_OR_SKIP(share, source, (dir_ / "share").string(),
                           "case_insensitive,locks=local");
    WriteBook(share / "memo.xls", {{"A.JWW", "new", ""}, {"PLAN.JWW", "sub", ""}});
    RecordingUi ui;
    const ImportSummary summary = Import(share / "memo.xls", MemoMode::OneCell, ui);
    EXPECT_EQ(summary.written, 2);
    EXPECT_FALSE(summary.Incomplete());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(source))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Plan.jww", "a.jww", "memo.xls"}));
    EXPECT_TRUE(SameBytes(Slurp(drawing), expected));
    EXPECT_TRUE(SameBytes(Slurp(sub), expectedSub));
}
// Over a network share every file operation is a round trip. What each drawing costs is counted
// from the share's log: runs of 10 and 20 drawings, whose difference is what 10 further drawings
// cost (the workbook's and the run's own operations cancel out). An operation added per drawing
// fails here.
TEST_F(JobsTest, ExportAndImportMakeFewFileOperationsPerDrawingOnAShare) {
    const std::string source = (dir_ / "drawings").string();
    const std::string one = MakeDrawing("one.jww", 700, "old");
    const std::string log = (dir_ / "share.log").string();
    QS_MOUNT_SHARE_OR_SKIP(mounted, source, (dir_ / "share").string(), "log=" + log);
    const fs::path share = mounted.Path();
    const auto logged = [&] {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    };
    struct Counts {
        std::size_t exportOps = 0, importOps = 0;
        std::map<std::string, int> importByOp;
    };
    const auto run = [&](int drawings) {
        const std::string folder = "n" + std::to_string(drawings);
        fs::create_directories(fs::path(source) / folder);
        std::vector<std::string> paths;
        std::vector<std::array<std::string, 3>> rows;
        for (int i = 0; i < drawings; ++i) {
            const std::string name = "d" + std::to_string(100 + i) + ".jww";
            fs::copy_file(one, fs::path(source) / folder / name);
            paths.push_back((share / folder / name).string());
            rows.push_back({name, "new", ""});
        }
        WriteBook((share / folder / "memo.xls").string(), rows);
        Counts counts;
        {
            RecordingUi ui;
            WorkbookAccess workbook(ui);
            jww::TJwwData doc;
            JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
            const std::size_t before = logged().size();
            const ExportSummary exported = RunExport({paths, (share / folder / "book.xls").string(),
                                                      FileNameMode::NameOnly, MemoMode::OneCell},
                                                     context);
            EXPECT_TRUE(exported.done);
            counts.exportOps = logged().size() - before;
        }
        RecordingUi ui;
        const std::size_t before = logged().size();
        const ImportSummary imported =
            Import((share / folder / "memo.xls").string(), MemoMode::OneCell, ui);
        const std::vector<std::string> lines = logged();
        counts.importOps = lines.size() - before;
        for (std::size_t i = before; i < lines.size(); ++i)
            ++counts.importByOp[lines[i].substr(0, lines[i].find(' '))];
        EXPECT_EQ(imported.written, drawings);
        EXPECT_FALSE(imported.Incomplete());
        return counts;
    };
    // Measured when written, for drawings in a sub-folder of the share (each name looked up costs
    // a status of the share's root, of the sub-folder and of the file): export 11.9-12.1, import
    // 67 (52 of them statuses). One more look-up by name per drawing costs 3.
    constexpr double kExportOpsPerDrawing = 13, kImportOpsPerDrawing = 69;
    const Counts ten = run(10), twenty = run(20);
    const double exportPer = (double(twenty.exportOps) - double(ten.exportOps)) / 10;
    const double importPer = (double(twenty.importOps) - double(ten.importOps)) / 10;
    std::string byOp;
    for (const auto& [op, n] : twenty.importByOp)
        byOp += " " + op + " " + std::to_string(n - ten.importByOp.at(op));
    // The least a drawing can cost here: the export a look-up, its status, the open, a read,
    // and the close (flush, unlock, release); the import as much to read the whole drawing and
    // as much again to write the new file, its permissions, its flush and its rename, with the
    // checks before the replace.
    EXPECT_LE(exportPer, kExportOpsPerDrawing) << "per drawing, over 10 further drawings";
    EXPECT_LE(importPer, kImportOpsPerDrawing) << "per drawing, over 10 further drawings:" << byOp;
    std::cout << "file operations per drawing: export " << exportPer << ", import " << importPer
              << " (" << byOp << " )\n";
}
#endif

// Names compare character by character ignoring letter case; a byte that begins no well-formed
// character matches only itself, so that no other spelling of a letter (an overlong form, a
// sequence beyond U+10FFFF) stands for that letter or for a broken byte.
TEST(DrawingNames, SameNameIgnoringCase) {
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"plan.jww", "PLAN.JWW", true},
        {"ａｂ図面.jww", "ＡＢ図面.jww", true},
        {"трасса.jww", "Трасса.JWW", true},
        {"\u03b1.jww", "\u0391.jww", true}, // Greek
        {"plan.jww", "plan.jw", false},
        {"caf\xE9.jww", "CAF\xE9.JWW", true}, // a broken byte matches itself
        {"caf\xE9.jww", "caf\xC9.jww", false},
        {"a\xE3\x81", "A\xE3\x81", true},
        {"a\xE3\x81", "a\xE3", false},
        {"\xED\xA0\x80.jww", "\xED\xA0\x80.JWW", true},
        {"\xC1\x81.jww", "a.jww", false},     // an overlong A
        {"\xE0\x81\x81.jww", "a.jww", false}, // the same in three bytes
        {"\xF4\x90\x82\x80", "\x80", false},  // beyond U+10FFFF, not the byte 0x80
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameNameIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(SameNameIgnoringCase(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

} // namespace

namespace {

// Which file a path names and when it was last written, as the system tells it.
struct FileMark {
    platform::Status status;
    fs::file_time_type time;
};
FileMark MarkOf(const std::string& path) {
    FileMark m;
    EXPECT_EQ(platform::GetStatus(path, m.status), 0) << path;
    m.time = fs::last_write_time(Utf8Path(path));
    return m;
}

// Exports drawings (in folder) into book in mode.
void ExportAll(const std::vector<std::string>& paths, const std::string& book, MemoMode mode) {
    RecordingUi ui;
    WorkbookAccess workbook(ui);
    jww::TJwwData doc;
    JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
    ExportRequest request{paths, book, FileNameMode::NameOnly, mode};
    ASSERT_TRUE(RunExport(request, context).done);
}

// The memos of drawings as other programs leave them, in CP932: empty, two empty lines, the
// issue's site plan with a two-byte unit, one line without a line break, the lower line alone, a
// control byte inside a line, a broken two-byte character before the line break, a line longer
// than 32 bytes, bytes that are no character, three lines.
const std::vector<std::string> kStoredMemos = {
    "",
    "\r\n",
    "\x94\x7A\x92\x75\x90\x7D\r\n\x95\x7E\x92\x6E\x96\xCA\x90\xCF 250\x87\x75",
    "upper only",
    "\r\nlower only",
    "tab\there\r\nx",
    "AB\x81\r\nCD",
    "0123456789012345678901234567890123456789\r\nshort",
    "\x80\xA0\r\n\xFD",
    "a\r\nb\r\nc",
};

// Export, then import the workbook as it is, in both modes: no drawing of the corpus is
// rewritten whatever memo it holds; each keeps its bytes, its file and its time, and counts as
// unchanged. A workbook exported with two cells and imported with one is told before anything
// is written.
TEST_F(JobsTest, AnUneditedRoundTripLeavesEveryDrawingAlone) {
    const std::vector<std::int32_t> versions = {220, 230, 300, 351, 420, 600, 700};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kStoredMemos.size(); ++i) {
        jwwtest::Drawing d = jwwtest::EveryKindDrawing(versions[i % versions.size()]);
        d.header.memo = kStoredMemos[i];
        const std::string path = (dir_ / "drawings" / ("d" + std::to_string(i) + ".jww")).string();
        jwwtest::WriteAll(path, jwwtest::DrawingBytes(d));
        paths.push_back(path);
    }
    // And one as the drawing program leaves it, which the whole writer would not give back as
    // it is: empty colour names, bytes in the reserved words, objects the reader passes over.
    jwwtest::Drawing asLeft = jwwtest::EveryKindDrawing(700);
    for (auto& c : asLeft.header.colorsEx)
        c.name.clear();
    asLeft.header.reserved[2] = 7;
    asLeft.items.push_back(jwwtest::UnknownClass{"CDataFoo"});
    asLeft.header.memo = kStoredMemos[2];
    paths.push_back((dir_ / "drawings" / "as left.jww").string());
    jwwtest::WriteAll(paths.back(), jwwtest::DrawingBytes(asLeft));
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    std::vector<std::string> before;
    std::vector<FileMark> marks;
    for (const auto& p : paths) {
        fs::last_write_time(p, old);
        before.push_back(Slurp(p));
        marks.push_back(MarkOf(p));
    }
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    for (const MemoMode mode : {MemoMode::OneCell, MemoMode::TwoCells}) {
        SCOPED_TRACE(mode == MemoMode::OneCell ? "one cell" : "two cells");
        fs::remove(book);
        ExportAll(paths, book, mode);
        RecordingUi ui;
        const ImportSummary summary = Import(book, mode, ui);
        EXPECT_EQ(summary.written, 0);
        EXPECT_EQ(summary.unchanged, static_cast<int>(paths.size()));
        EXPECT_TRUE(summary.problems.empty());
        EXPECT_TRUE(ui.reports.empty() && ui.asked.empty());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_TRUE(SameBytes(Slurp(paths[i]), before[i])) << paths[i];
            const FileMark now = MarkOf(paths[i]);
            EXPECT_TRUE(platform::SameFile(now.status, marks[i].status)) << paths[i];
            EXPECT_TRUE(now.time == marks[i].time) << paths[i];
        }
    }
    // Exported with two cells, imported with one: the rows whose column C holds text are listed
    // and the user asked; No (the default) writes nothing.
    RecordingUi no;
    no.answer = false;
    const ImportSummary declined = Import(book, MemoMode::OneCell, no);
    EXPECT_TRUE(declined.declined);
    EXPECT_EQ(declined.written + declined.unchanged, 0);
    ASSERT_EQ(no.asked.size(), 1u);
    EXPECT_NE(no.asked[0].summary.find("C列にも文字があります"), std::string::npos);
    EXPECT_NE(no.asked[0].summary.find("このまま１セルで書き込みますか？"), std::string::npos);
    ASSERT_FALSE(no.asked[0].details.empty());
    EXPECT_TRUE(no.asked[0].details.front().starts_with("3行目 "));
    EXPECT_TRUE(
        no.asked[0].details.front().ends_with("d2.jww：C列「敷地面積 250㎡」は書き込まれません。"))
        << no.asked[0].details.front();
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_TRUE(SameBytes(Slurp(paths[i]), before[i])) << paths[i];
    EXPECT_TRUE(no.reports.empty());
}

// A changed memo goes into a drawing as the drawing program leaves it (names and padding the
// whole writer would rewrite), holding objects the reader passes over and an embedded image:
// the file afterwards is the file before with only the memo's bytes replaced.
TEST_F(JobsTest, ImportReplacesTheMemosBytesAndNothingElse) {
    jwwtest::Drawing d = jwwtest::EveryKindDrawing(700);
    for (auto& c : d.header.colorsEx)
        c.name.clear();
    d.header.reserved[0] = 12345;
    d.items.insert(d.items.begin() + 1, jwwtest::UnknownClass{"CDataFoo"});
    d.header.memo = "old";
    const std::string path = (dir_ / "drawings" / "site.jww").string();
    const std::string bytes = jwwtest::DrawingBytes(d);
    jwwtest::WriteAll(path, bytes);
    d.header.memo = "\x94\x7A\x92\x75\x90\x7D\r\n\x95\x7E\x92\x6E"; // 配置図 / 敷地
    const std::string expected = jwwtest::DrawingBytes(d);
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    WriteBook(book, {{"site.jww", "配置図", "敷地"}});
    RecordingUi ui;
    const ImportSummary summary = Import(book, MemoMode::TwoCells, ui);
    EXPECT_EQ(summary.written, 1);
    EXPECT_TRUE(summary.problems.empty());
    EXPECT_TRUE(SameBytes(Slurp(path), expected));
    EXPECT_NE(Slurp(path).find(d.images[0].data), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
}

// Text beyond 32 bytes a line is cut and the row listed (the drawing is written all the same);
// in one cell without a line break the lower line takes over where the upper one ends, and only
// what goes beyond both is cut. A dry run marks the row.
TEST_F(JobsTest, ImportListsRowsWhoseTextWasCut) {
    const std::string cutText = "メモが長すぎるため、32バイトを超えた部分を切り捨てました。";
    struct Case {
        MemoMode mode;
        std::string b, c;
        bool cut;
    };
    const std::string k40(40, 'k'), k70(70, 'k');
    const std::string dated = "敷地面積 250㎡ 2026年12月17日改訂"; // 33 bytes in CP932
    const Case cases[] = {
        {MemoMode::OneCell, k40, "", false},         {MemoMode::OneCell, k70, "", true},
        {MemoMode::OneCell, "up\n" + k40, "", true}, {MemoMode::TwoCells, "short", dated, true},
        {MemoMode::TwoCells, k40, "", true},         {MemoMode::TwoCells, "short", "short", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.b + " / " + c.c);
        const auto a = MakeDrawing("a.jww", 600, "old");
        const std::string book = (dir_ / "drawings" / "memo.xls").string();
        WriteBook(book, {{"a.jww", c.b, c.c}});
        // The dry run first: the row marked, nothing written.
        const std::string before = Slurp(a);
        ImportRequest request;
        request.bookPath = book;
        request.memoMode = c.mode;
        int marked = 0;
        request.dryRun = [&](int, const std::string&, const std::string&, const std::string&, bool,
                             bool cut) { marked += cut; };
        RecordingUi dry;
        WorkbookAccess workbook(dry);
        jww::TJwwData doc;
        JobContext context{dry, workbook, doc, [&] { doc.Clear(); }};
        const ImportSummary drySummary = RunImport(request, context);
        EXPECT_EQ(marked, c.cut ? 1 : 0);
        EXPECT_EQ(drySummary.cut.size(), c.cut ? 1u : 0u);
        EXPECT_TRUE(SameBytes(Slurp(a), before));

        RecordingUi ui;
        const ImportSummary summary = Import(book, c.mode, ui);
        EXPECT_EQ(summary.written, 1);
        EXPECT_EQ(summary.cut, c.cut ? std::vector<std::string>{a} : std::vector<std::string>{});
        if (c.cut) {
            ASSERT_EQ(ui.reports.size(), 1u);
            EXPECT_EQ(ui.reports[0].details,
                      std::vector<std::string>{"1行目 " + a + "：" + cutText});
            EXPECT_NE(
                ui.reports[0].summary.find("32バイトを超えた部分を切り捨てた図面ファイル：1件"),
                std::string::npos);
        } else {
            EXPECT_TRUE(ui.reports.empty());
        }
    }
}

// The one-cell mode with text in column C: the user is asked before anything is written; Yes
// writes column B alone, No nothing. Without text in column C nothing is asked.
TEST_F(JobsTest, OneCellModeAsksBeforeDroppingColumnC) {
    const auto a = MakeDrawing("a.jww", 600, "old a");
    const auto b = MakeDrawing("b.jww", 600, "old b");
    const std::string beforeA = Slurp(a), beforeB = Slurp(b);
    const std::string book = (dir_ / "drawings" / "memo.xls").string();
    WriteBook(book, {{"a.jww", "new a", ""}, {"b.jww", "new b", "lower b"}, {"gone.jww", "", "x"}});
    RecordingUi no;
    no.answer = false;
    const ImportSummary declined = Import(book, MemoMode::OneCell, no);
    EXPECT_TRUE(declined.declined);
    ASSERT_EQ(no.asked.size(), 1u);
    EXPECT_EQ(no.asked[0].details,
              std::vector<std::string>{"2行目 " + b + "：C列「lower b」は書き込まれません。"});
    EXPECT_TRUE(SameBytes(Slurp(a), beforeA));
    EXPECT_TRUE(SameBytes(Slurp(b), beforeB));
    EXPECT_TRUE(no.reports.empty());

    RecordingUi yes;
    const ImportSummary written = Import(book, MemoMode::OneCell, yes);
    EXPECT_FALSE(written.declined);
    EXPECT_EQ(yes.asked.size(), 1u);
    EXPECT_EQ(written.written, 2);
    jww::TJwwData doc;
    ASSERT_TRUE(doc.ReadMemo(b));
    EXPECT_EQ(doc.Header.Memo, "new b\r\n");

    // The two-cell mode reads column C: nothing to ask (a holds its row's memo already).
    RecordingUi two;
    const ImportSummary both = Import(book, MemoMode::TwoCells, two);
    EXPECT_EQ(both.written, 1);
    EXPECT_EQ(both.unchanged, 1);
    EXPECT_TRUE(two.asked.empty());
}

#ifndef _WIN32
// The user id of another user, made for the test where it runs as the superuser; 0 where none
// can be made.
uid_t OtherUser() {
    if (::geteuid() != 0) return 0;
    if (!::getpwnam("qstestcolleague"))
        std::system("useradd -M -N -s /usr/sbin/nologin qstestcolleague >/dev/null 2>&1");
    const passwd* p = ::getpwnam("qstestcolleague");
    return p ? p->pw_uid : 0;
}

// A workbook name in a shared folder that another user made a link to a file of the user's:
// the export replaces nothing through it, and tells why before anything is written. A link of
// the user's own is followed, and the file it leads to gets the format its name asks for.
TEST_F(JobsTest, ExportFollowsNoLinkAnotherUserPlanted) {
    const uid_t other = OtherUser();
    if (other == 0) GTEST_SKIP() << "another user can be made only by the superuser";
    const auto a = MakeDrawing("a.jww", 600, "memo");
    const fs::path share = dir_ / "share";
    fs::create_directory(share);
    ASSERT_EQ(::chmod(share.c_str(), 01777), 0);
    const std::string notes = (dir_ / "notes.txt").string();
    std::ofstream(notes) << "my notes";
    const std::string book = (share / "book.xls").string();
    ASSERT_EQ(::symlink(notes.c_str(), book.c_str()), 0);
    ASSERT_EQ(::lchown(book.c_str(), other, static_cast<gid_t>(-1)), 0);
    RecordingUi ui;
    WorkbookAccess workbook(ui);
    jww::TJwwData doc;
    JobContext context{ui, workbook, doc, [&] { doc.Clear(); }};
    ExportRequest request{{a}, book};
    EXPECT_FALSE(RunExport(request, context).done);
    EXPECT_EQ(Slurp(notes), "my notes");
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_NE(ui.errors[0].find("ほかのユーザーが作ったリンク"), std::string::npos) << ui.errors[0];
    EXPECT_TRUE(ui.questions.empty()) << "refused before the question";
    EXPECT_EQ(std::distance(fs::directory_iterator(share), fs::directory_iterator()), 1);

    // The user's own link: followed, and notes.txt now holds an .xls workbook (its first bytes
    // those of the compound file the .xls format is).
    ASSERT_EQ(::lchown(book.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    RecordingUi own;
    WorkbookAccess ownBook(own);
    JobContext ownContext{own, ownBook, doc, [&] { doc.Clear(); }};
    EXPECT_TRUE(RunExport(request, ownContext).done);
    EXPECT_EQ(Slurp(notes).substr(0, 4), "\xD0\xCF\x11\xE0");
    EXPECT_TRUE(fs::is_symlink(book));
}
#endif

} // namespace
