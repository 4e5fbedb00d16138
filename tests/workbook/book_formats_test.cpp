// The readers of the workbook formats beside the binary and XML workbooks, on hand-made files:
// separated text in every encoding, web pages, the XML spreadsheet of Excel 2003 and the
// OpenDocument spreadsheet; each told by its content, and damaged or hostile files failing with
// their reason.
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "text/codepage.h"
#include "text/utf8.h"
#include "workbook/cell_text.h"
#include "workbook/files/book_file.h"
#include "workbook/number_format.h"
#include "workbook/ods/ods.h"
#include "workbook/xls/compound_file.h"

namespace qs::workbook {
namespace {

namespace fs = std::filesystem;

class BookFormats : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("qs_formats_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // A zip package of the given entries, in order, the first one stored as it is.
    std::string Zip(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& entries) {
        const std::string path = (dir_ / name).string();
        int err = 0;
        zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        EXPECT_NE(z, nullptr);
        bool first = true;
        for (const auto& [entry, content] : entries) {
            zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
            const zip_int64_t i = zip_file_add(z, entry.c_str(), src, ZIP_FL_OVERWRITE);
            EXPECT_GE(i, 0);
            if (first) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
            first = false;
        }
        EXPECT_EQ(zip_close(z), 0);
        return path;
    }

    fs::path dir_;
};

// A cell as the test compares it: a text as it is, other kinds marked.
std::string Show(const CellValue& v) {
    if (const Text* t = std::get_if<Text>(&v)) return *t ? **t : "";
    if (const double* d = std::get_if<double>(&v)) return "#" + std::to_string(*d);
    if (const bool* b = std::get_if<bool>(&v)) return *b ? "#TRUE" : "#FALSE";
    if (const CellError* e = std::get_if<CellError>(&v)) return std::string(ErrorText(e->code));
    if (const DateTime* d = std::get_if<DateTime>(&v)) return "@" + DateText(*d);
    if (std::holds_alternative<NoStoredResult>(v)) return "#NORESULT";
    return "";
}

using Grid = std::map<std::pair<int, int>, std::string>; // (row, col) -> shown cell

// The cells that differ, one line each: what was read and what was expected.
std::string Diff(const Grid& got, const Grid& want) {
    std::string out;
    for (const auto& [at, text] : got)
        if (!want.count(at) || want.at(at) != text)
            out += "(" + std::to_string(at.first) + "," + std::to_string(at.second) + ") read \"" +
                   text + "\", expected \"" + (want.count(at) ? want.at(at) : "(none)") + "\"\n";
    for (const auto& [at, text] : want)
        if (!got.count(at))
            out += "(" + std::to_string(at.first) + "," + std::to_string(at.second) +
                   ") not read, expected \"" + text + "\"\n";
    return out;
}
#define EXPECT_CELLS(got, want) EXPECT_TRUE((got) == (want)) << Diff((got), (want))

// Each stored cell, with the code of its number format where it has one of its own.
Grid CellsOf(const Book& book, const Sheet& sheet) {
    Grid g;
    for (const auto& c : sheet.Cells())
        g[{static_cast<int>(c.row), static_cast<int>(c.col)}] =
            Show(c.value) +
            (c.format == NumberFormats::kGeneral ? "" : " [" + book.formats.Code(c.format) + "]");
    return g;
}

// Opens the file by its content: the format it was told as and the first sheet's cells.
struct Opened {
    FileFormat format = FileFormat::Xlsx;
    std::string sheet;
    Grid cells;
    std::vector<CellRange> merged;
    bool date1904 = false;
};
Opened Open(const std::string& path) {
    Expected<OpenedBook> book = OpenBookFile(path);
    EXPECT_TRUE(book) << path << ": " << (book ? "" : book.error().Describe());
    Opened o;
    if (!book) return o;
    o.format = book->format;
    o.date1904 = book->book.date1904;
    EXPECT_EQ(book->book.sheets.size(), 1u);
    if (book->book.sheets.empty()) return o;
    o.sheet = book->book.sheets[0]->name;
    o.cells = CellsOf(book->book, *book->book.sheets[0]);
    o.merged = book->book.sheets[0]->merged;
    return o;
}

// What the cell shows: its value through its number format (number_format.h), as the import
// reads it.
std::string Shown(const std::string& path, int row, int col) {
    Expected<OpenedBook> book = OpenBookFile(path);
    if (!book || book->book.sheets.empty()) return "(not opened)";
    const Sheet& sheet = *book->book.sheets[0];
    return CellText(sheet.At(row, col),
                    NumberFormat(book->book.formats.Code(sheet.FormatAt(row, col))),
                    book->book.date1904);
}

ErrorKind Refusal(const std::string& path) {
    Expected<OpenedBook> book = OpenBookFile(path);
    EXPECT_FALSE(book) << path;
    return book ? ErrorKind::Other : book.error().kind;
}

std::string Utf16(std::string_view utf8, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : utf8::ToUtf16(utf8)) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

// --- separated text ---

// The same list in each encoding a spreadsheet application saves text in: every field a text as
// it stands, quoted fields holding separators, quotes and line breaks.
TEST_F(BookFormats, SeparatedTextInEveryEncoding) {
    const std::string csv = "図面1.jww,上の行メモ,下の行メモ\r\n"
                            "\"2.jww\",\"カンマ,と\"\"引用符\"\"\",\"改行\r\nあり\"\r\n"
                            "3.jww,0123,2024/1/15\r\n"
                            "4.jww,=1+1,  1.50 \r\n"
                            "\r\n"
                            "ｶﾅ.jww,,☃\r\n";
    const Grid expected = {
        {{0, 0}, "図面1.jww"},
        {{0, 1}, "上の行メモ"},
        {{0, 2}, "下の行メモ"},
        {{1, 0}, "2.jww"},
        {{1, 1}, "カンマ,と\"引用符\""},
        {{1, 2}, "改行\r\nあり"},
        {{2, 0}, "3.jww"},
        {{2, 1}, "0123"},
        {{2, 2}, "2024/1/15"},
        {{3, 0}, "4.jww"},
        {{3, 1}, "=1+1"},
        {{3, 2}, "  1.50 "},
        {{5, 0}, "ｶﾅ.jww"},
        {{5, 2}, "☃"},
    };
    // The same rows tab-separated, as "Unicode text" is saved.
    const std::string tsv = "図面1.jww\t上の行メモ\t下の行メモ\r\n"
                            "\"2.jww\"\t\"カンマ,と\"\"引用符\"\"\"\t\"改行\r\nあり\"\r\n"
                            "3.jww\t0123\t2024/1/15\r\n"
                            "4.jww\t=1+1\t  1.50 \r\n"
                            "\r\n"
                            "ｶﾅ.jww\t\t☃\r\n";
    const std::string snowman = "\xE2\x98\x83";
    const std::string cp932 = *TryUtf8ToCp932(csv.substr(0, csv.find(snowman))) + "?\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool snowman = true; // CP932 holds no snowman: the file has "?"
    } cases[] = {
        {"utf8.csv", csv},
        {"utf8_mark.csv", "\xEF\xBB\xBF" + csv},
        {"sjis.csv", cp932, false},
        {"utf16.txt", Utf16(tsv, true)},
        {"utf16be.txt", Utf16(tsv, false)},
        {"tabs.xls", tsv},
        {"commas_named_xls.xls", csv},
        {"lf_only.csv",
         [&] {
             std::string s = csv;
             for (std::size_t at = 0; (at = s.find("\r\n", at)) != std::string::npos;)
                 s.erase(at, 1);
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Opened o = Open(Write(c.name, c.bytes));
        EXPECT_EQ(o.format, FileFormat::Text);
        EXPECT_EQ(o.sheet, std::string(c.name).substr(0, std::string(c.name).find('.')));
        Grid want = expected;
        if (!c.snowman) want[{5, 2}] = "?";
        if (std::string(c.name) == "lf_only.csv") want[{1, 2}] = "改行\nあり";
        EXPECT_CELLS(o.cells, want);
    }
}

// Quoting as spreadsheet applications read it, and line ends of every system.
TEST_F(BookFormats, SeparatedTextQuotingAndLineEnds) {
    const struct {
        const char* bytes;
        Grid cells;
    } cases[] = {
        {"a,\"b\"c,d", {{{0, 0}, "a"}, {{0, 1}, "bc"}, {{0, 2}, "d"}}},
        {"a,b\"c\",d", {{{0, 0}, "a"}, {{0, 1}, "b\"c\""}, {{0, 2}, "d"}}},
        {"\"\"\"\"", {{{0, 0}, "\""}}},
        {"\"open, to the end\nof the file", {{{0, 0}, "open, to the end\nof the file"}}},
        {"a\rb\r\nc\nd", {{{0, 0}, "a"}, {{1, 0}, "b"}, {{2, 0}, "c"}, {{3, 0}, "d"}}},
        {"a,,\n,,b,", {{{0, 0}, "a"}, {{1, 2}, "b"}}},
        {"\n\n\nx", {{{3, 0}, "x"}}},
        {"\"\"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(Open(Write("q.csv", c.bytes)).cells, c.cells);
    }
}

// Characters that straddle the pieces the file is read in stay whole; the encoding is told by
// the whole file, not its start; a field is cut where a cell ends.
TEST_F(BookFormats, SeparatedTextAcrossPiecesAndLimits) {
    const std::size_t piece = 1 << 16;
    // Rows of characters of 2, 3 and 4 bytes (CP932: 1 and 2), shifted by up to three bytes so
    // that every kind of character meets the end of a piece somewhere.
    for (std::size_t shift : {0, 1, 2, 3}) {
        SCOPED_TRACE(shift);
        const std::string field = "é" + std::string("あ𠮷ｱ") + "漢";
        std::string utf8 = std::string(shift, 'x'), sjis = utf8;
        const std::string field932 = "\x82\xA0\xB1\x8A\xBF"; // あｱ漢
        std::size_t rows = 0;
        for (; utf8.size() < 2 * piece + 64; ++rows) {
            utf8 += field + "\n";
            sjis += field932 + "\n";
        }
        const auto same = [&](const Grid& g, const std::string& want) {
            std::size_t matching = 0;
            for (const auto& [at, text] : g)
                matching += text == (at.first == 0 ? std::string(shift, 'x') + want : want);
            return matching == rows && g.size() == rows;
        };
        EXPECT_TRUE(same(Open(Write("u8.csv", utf8)).cells, field)) << "UTF-8";
        EXPECT_TRUE(same(Open(Write("sj.csv", sjis)).cells, "あｱ漢")) << "CP932";
        EXPECT_TRUE(same(Open(Write("u16.txt", Utf16(utf8, true))).cells, field)) << "UTF-16";
    }
    // Plain ASCII for most of the file and one CP932 character at its end: CP932 throughout.
    const std::string late = std::string(3 * piece, 'a') + ",\x83\x41\x83\x43";
    EXPECT_EQ(Open(Write("late.csv", late)).cells.at({0, 1}), "アイ");
    // A field beyond what a cell holds is cut there.
    const std::string longField = "a," + std::string(40000, 'z') + ",b";
    const Grid cut = Open(Write("long.csv", longField)).cells;
    EXPECT_EQ(cut.at({0, 1}).size(), kMaxCellChars);
    EXPECT_EQ(cut.at({0, 2}), "b");
    // More columns than a sheet holds: refused, with the reason.
    EXPECT_EQ(Refusal(Write("wide.csv", std::string(kXlsxMaxColumns, ',') + "x")),
              ErrorKind::BookTooLarge);
}

// --- web pages ---

TEST_F(BookFormats, HtmlTableAsABrowserShowsIt) {
    const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>一覧 <td>x</td></title>"
        "<style>td { color: red } /* <table> */</style>"
        "<script>document.write('<table><tr><td>no</td></tr></table>')</script></head><body>\n"
        "<p>見出し</p><!-- <table><tr><td>commented</td></tr></table> -->\n"
        "<table border=1>\n"
        "<caption>表</caption>\n"
        "<thead><tr><th>図面</th><th>上</th><th>下</th></tr></thead>\n"
        "<tbody>\n"
        "<tr><td>a.jww</td><td>  上の\n  行  </td><td>一<br>二<BR/>三</td></tr>\n"
        "<tr><td>b.jww<td>&amp;&lt;&gt;&quot;&#12354; &#x3044;&nbsp;x&unknown;&amp</td>"
        "<td><p>段落1</p><p>段落2</p></td>\n"
        "<tr><td rowspan=\"2\">c.jww</td><td colspan=2>結合</td></tr>\n"
        "<tr><td>d</td><td>e</td></tr>\n"
        "<tr><td>f.jww</td><td><table><tr><td>内</td><td>側</td></tr></table></td>"
        "<td><span style='x'>飾り</span>文字</td></tr>\n"
        "</tbody></table>\n"
        "<table><tr><td>second table</td></tr></table></body></html>";
    const Opened o = Open(Write("page.xls", page));
    EXPECT_EQ(o.format, FileFormat::Html);
    EXPECT_EQ(o.sheet, "page");
    const Grid expected = {
        {{0, 0}, "図面"},
        {{0, 1}, "上"},
        {{0, 2}, "下"},
        {{1, 0}, "a.jww"},
        {{1, 1}, "上の 行"},
        {{1, 2}, "一\n二\n三"},
        {{2, 0}, "b.jww"},
        {{2, 1}, "&<>\"あ い x&unknown;&amp"},
        {{2, 2}, "段落1\n段落2"},
        {{3, 0}, "c.jww"},
        {{3, 1}, "結合"},
        {{4, 1}, "d"},
        {{4, 2}, "e"},
        {{5, 0}, "f.jww"},
        {{5, 1}, "内 側"},
        {{5, 2}, "飾り文字"},
    };
    EXPECT_CELLS(o.cells, expected);
}

// The page's encoding: its mark, its declaration, else what its bytes are.
TEST_F(BookFormats, HtmlEncodings) {
    const std::string body = "<table><tr><td>図面.jww</td><td>メモ</td></tr></table>";
    const std::string sjis = *TryUtf8ToCp932(body);
    const Grid expected = {{{0, 0}, "図面.jww"}, {{0, 1}, "メモ"}};
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"declared_sjis.xls", "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                              "charset=Shift_JIS\"></head><body>" +
                                  sjis},
        {"declared_utf8.html", "<meta charset='UTF-8'>" + body},
        {"undeclared_sjis.htm", "<html>" + sjis},
        {"undeclared_utf8.htm", "<html>" + body},
        {"xml_declared.xls", "<?xml version=\"1.0\" encoding=\"windows-31j\"?><html>" + sjis},
        {"utf16.xls", Utf16("<html>" + body, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Open(Write(c.name, c.bytes)).cells, expected);
    }
    // Another encoding holding more than ASCII is refused rather than misread.
    EXPECT_EQ(Refusal(Write("euc.xls", "<html><meta charset=\"EUC-JP\"><table><tr><td>\xBF\xDE"
                                       "\xCC\xCC</td></tr></table>")),
              ErrorKind::UnknownEncoding);
    // The same declared encoding for a page of plain ASCII reads the same in any: read.
    EXPECT_EQ(Open(Write("ascii.xls", "<html><meta charset=\"iso-8859-1\"><table><tr><td>a.jww"
                                      "</td></tr></table>"))
                  .cells,
              (Grid{{{0, 0}, "a.jww"}}));
}

// Damaged and hostile pages: each refused with its reason, or read within the limits.
TEST_F(BookFormats, HtmlLimits) {
    EXPECT_EQ(Refusal(Write("notable.xls", "<html><body><p>no table here</p></body></html>")),
              ErrorKind::HtmlFile);
    EXPECT_EQ(Refusal(Write("longtag.xls",
                            "<table><tr><td title=\"" + std::string(2u << 20, 'x') + "\">a</td>")),
              ErrorKind::DamagedBook);
    // Spans far beyond a sheet cover nothing they cannot: the cells after them stay where a
    // browser shows them.
    const Opened spans = Open(
        Write("spans.xls", "<table><tr><td rowspan=999999999 colspan=99999>a</td><td>b</td></tr>"
                           "<tr><td>c</td></tr></table>"));
    EXPECT_EQ(spans.cells, (Grid{{{0, 0}, "a"}, {{0, 1000}, "b"}, {{1, 1000}, "c"}}));
    // A page that never closes its table, comment or tag ends where the file does.
    EXPECT_EQ(Open(Write("open.xls", "<table><tr><td>a<td>b<!-- c")).cells,
              (Grid{{{0, 0}, "a"}, {{0, 1}, "b"}}));
    EXPECT_EQ(Open(Write("opentag.xls", "<table><tr><td>a</td><td title='x")).cells,
              (Grid{{{0, 0}, "a"}}));
    // Spans covering every column for the rest of the sheet, then many rows whose cells are
    // pushed past them: refused once the work goes beyond what any list needs, not after minutes.
    std::string covering = "<table><tr>";
    for (int i = 0; i < 17; ++i)
        covering += "<td colspan=1000 rowspan=65534></td>";
    for (int i = 0; i < 100000; ++i)
        covering += "<tr><td></td></tr>";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Refusal(Write("covering.xls", covering)), ErrorKind::BookTooLarge);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Cells beyond the last column of a sheet: refused.
    std::string wide = "<table><tr>";
    for (int i = 0; i < 17; ++i)
        wide += "<td colspan=1000></td>";
    EXPECT_EQ(Refusal(Write("wide.xls", wide + "<td>x</td></tr></table>")),
              ErrorKind::BookTooLarge);
}

// --- the XML spreadsheet of Excel 2003 ---

std::string Spreadsheet2003(const std::string& styles, const std::string& sheets,
                            const std::string& encoding = "UTF-8") {
    return "<?xml version=\"1.0\" encoding=\"" + encoding +
           "\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
           "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
           "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\" "
           "xmlns:html=\"http://www.w3.org/TR/REC-html40\">\n<Styles>" +
           styles + "</Styles>\n" + sheets + "</Workbook>";
}

TEST_F(BookFormats, XmlSpreadsheetCells) {
    const std::string styles =
        "<Style ss:ID=\"Default\" ss:Name=\"Normal\"/>"
        "<Style ss:ID=\"date\"><NumberFormat ss:Format=\"Short Date\"/></Style>"
        "<Style ss:ID=\"custom\"><NumberFormat "
        "ss:Format=\"yyyy&quot;年&quot;m&quot;月&quot;\"/></Style>"
        "<Style ss:ID=\"child\" ss:Parent=\"date\"><Font ss:Bold=\"1\"/></Style>";
    const std::string sheet =
        "<Worksheet ss:Name=\"図面メモ\"><Table>"
        "<Column ss:Index=\"3\" ss:StyleID=\"date\"/>"
        "<Row><Cell><Data ss:Type=\"String\">a.jww</Data></Cell>"
        "<Cell><ss:Data ss:Type=\"String\" xmlns=\"http://www.w3.org/TR/REC-html40\">"
        "<B>太字</B>と<Font html:Color=\"#FF0000\">赤</Font></ss:Data>"
        "<Comment><ss:Data><B>コメント</B></ss:Data></Comment></Cell>"
        "<Cell><Data "
        "ss:Type=\"String\">一&#10;二</Data><PhoneticText>ニ</PhoneticText></Cell></Row>"
        "<Row ss:Index=\"3\"><Cell><Data ss:Type=\"Number\">12.5</Data></Cell>"
        "<Cell ss:StyleID=\"date\"><Data ss:Type=\"Number\">45306</Data></Cell>"
        "<Cell><Data ss:Type=\"Number\">45306.5</Data></Cell></Row>"
        "<Row><Cell ss:StyleID=\"custom\"><Data ss:Type=\"Number\">45306</Data></Cell>"
        "<Cell ss:StyleID=\"child\"><Data ss:Type=\"Number\">45306</Data></Cell>"
        "<Cell><Data ss:Type=\"DateTime\">2024-01-15T09:05:00.000</Data></Cell></Row>"
        "<Row><Cell><Data ss:Type=\"Boolean\">1</Data></Cell>"
        "<Cell><Data ss:Type=\"Error\">#DIV/0!</Data></Cell>"
        "<Cell ss:Formula=\"=A1\"/></Row>"
        "<Row><Cell ss:MergeAcross=\"1\" ss:MergeDown=\"1\"><Data "
        "ss:Type=\"String\">結合</Data></Cell>"
        "<Cell><Data ss:Type=\"String\">右</Data></Cell></Row>"
        "<Row><Cell><Data ss:Type=\"String\">下</Data></Cell></Row>"
        "<Row ss:Span=\"2\"/><Row><Cell ss:Index=\"2\"><Data "
        "ss:Type=\"String\">跳び</Data></Cell></Row>"
        "</Table></Worksheet>"
        "<Worksheet ss:Name=\"二枚目\"><Table><Row><Cell><Data ss:Type=\"String\">no</Data></Cell>"
        "</Row></Table></Worksheet>";
    const Opened o = Open(Write("book.xml", Spreadsheet2003(styles, sheet)));
    EXPECT_EQ(o.format, FileFormat::XmlSpreadsheet);
    EXPECT_EQ(o.sheet, "図面メモ");
    const Grid expected = {
        {{0, 0}, "a.jww"},
        {{0, 1}, "太字と赤"},
        {{0, 2},
         "一\n二 [yyyy/m/d]"}, // column C's style: a date format, which shows texts as they are
        {{2, 0}, "#12.500000"},
        {{2, 1}, "#45306.000000 [yyyy/m/d]"}, // "Short Date" as the Japanese locale shows it
        {{2, 2}, "#45306.500000 [yyyy/m/d]"}, // the column's style
        {{3, 0}, "#45306.000000 [yyyy\"年\"m\"月\"]"},
        {{3, 1}, "#45306.000000 [yyyy/m/d]"}, // its parent's format
        {{3, 2}, "@2024/01/15 9:05:00 [yyyy/m/d]"},
        {{4, 0}, "#TRUE"},
        {{4, 1}, "#DIV/0!"},
        {{4, 2}, "#NORESULT [yyyy/m/d]"},
        {{5, 0}, "結合"},
        {{5, 2}, "右 [yyyy/m/d]"},
        {{6, 2}, "下 [yyyy/m/d]"}, // the merged cell covers A and B of this row too
        {{10, 1}, "跳び"},         // the row before stands for three
    };
    EXPECT_CELLS(o.cells, expected);
    EXPECT_EQ(o.merged, (std::vector<CellRange>{{5, 0, 6, 1}}));
    EXPECT_FALSE(o.date1904);
    // Through the renderer: as the Japanese edition shows them.
    const std::string path = (dir_ / "book.xml").string();
    EXPECT_EQ(Shown(path, 2, 1), "2024/1/15");
    EXPECT_EQ(Shown(path, 2, 2), "2024/1/15");
    EXPECT_EQ(Shown(path, 3, 0), "2024年1月");
    EXPECT_EQ(Shown(path, 3, 2), "2024/1/15");
    EXPECT_EQ(Shown(path, 4, 0), "TRUE");
    const Opened from1904 = Open(Write(
        "1904.xml", Spreadsheet2003("", "<ExcelWorkbook><Date1904/></ExcelWorkbook>" + sheet)));
    EXPECT_TRUE(from1904.date1904);
}

// Older programs write the file in Shift_JIS; a document type declaration is refused (no entity
// is expanded), as are files cut short.
TEST_F(BookFormats, XmlSpreadsheetEncodingsAndDamage) {
    const std::string sheet = "<Worksheet ss:Name=\"S\"><Table><Row><Cell><Data ss:Type=\"String\">"
                              "図面ｶﾅ.jww</Data></Cell></Row></Table></Worksheet>";
    const std::string sjis = *TryUtf8ToCp932(Spreadsheet2003("", sheet, "Shift_JIS"));
    EXPECT_EQ(Open(Write("sjis.xls", sjis)).cells, (Grid{{{0, 0}, "図面ｶﾅ.jww"}}));
    EXPECT_EQ(Open(Write("utf16.xml", Utf16(Spreadsheet2003("", sheet, "UTF-16"), true))).cells,
              (Grid{{{0, 0}, "図面ｶﾅ.jww"}}));
    const std::string whole = Spreadsheet2003("", sheet);
    EXPECT_EQ(Refusal(Write("cut.xml", whole.substr(0, whole.size() - 30))),
              ErrorKind::DamagedBook);
    EXPECT_EQ(Refusal(Write("euc.xml", Spreadsheet2003("", sheet, "EUC-JP"))),
              ErrorKind::UnknownEncoding);
    std::string doctype = whole;
    doctype.insert(doctype.find("<Workbook"), "<!DOCTYPE Workbook [<!ENTITY a \"aaaa\">]>");
    EXPECT_EQ(Refusal(Write("doctype.xml", doctype)), ErrorKind::DamagedBook);
    // Merges and column styles whose work would grow far beyond the file: refused, quickly.
    const auto start = std::chrono::steady_clock::now();
    std::string merges = "<Worksheet><Table><Row><Cell ss:MergeAcross=\"16383\" "
                         "ss:MergeDown=\"1048570\"/></Row>";
    for (int i = 0; i < 100000; ++i)
        merges += "<Row><Cell/></Row>";
    EXPECT_EQ(Refusal(Write("merges.xml", Spreadsheet2003("", merges + "</Table></Worksheet>"))),
              ErrorKind::BookTooLarge);
    std::string columns = "<Worksheet><Table>";
    for (int i = 0; i < 100000; ++i)
        columns += "<Column ss:Index=\"1\" ss:Span=\"16383\" ss:StyleID=\"s\"/>";
    EXPECT_EQ(Refusal(Write("columns.xml", Spreadsheet2003("<Style ss:ID=\"s\"/>",
                                                           columns + "</Table></Worksheet>"))),
              ErrorKind::BookTooLarge);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A cell beyond the last column or row of a sheet.
    EXPECT_EQ(Refusal(Write("far.xml",
                            Spreadsheet2003("", "<Worksheet><Table><Row ss:Index=\"1048577\"><Cell>"
                                                "<Data ss:Type=\"String\">x</Data></Cell></Row>"
                                                "</Table></Worksheet>"))),
              ErrorKind::BookTooLarge);
}

// --- the OpenDocument spreadsheet ---

std::string Content(const std::string& tables) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document-content "
           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
           "<office:body><office:spreadsheet>" +
           tables + "</office:spreadsheet></office:body></office:document-content>";
}

const std::string kMime = "application/vnd.oasis.opendocument.spreadsheet";

TEST_F(BookFormats, OdsCellsShowTheirStoredText) {
    const std::string table =
        "<table:table table:name=\"図面メモ\">"
        "<table:table-column table:number-columns-repeated=\"16384\"/>"
        "<table:table-header-rows><table:table-row>"
        "<table:table-cell office:value-type=\"string\"><text:p>図面</text:p></table:table-cell>"
        "</table:table-row></table:table-header-rows>"
        "<table:table-row>"
        "<table:table-cell office:value-type=\"string\"><text:p>a.jww</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"float\" office:value=\"123\"><text:p>0123</text:p>"
        "</table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p>上<text:span>の</text:span>行"
        "<office:annotation><dc:creator>me</dc:creator><text:p>コメント</text:p>"
        "</office:annotation></text:p><text:p><text:s text:c=\"2\"/>下<text:tab/>段"
        "<text:line-break/>三<text:ruby><text:ruby-base>漢字</text:ruby-base>"
        "<text:ruby-text>かんじ</text:ruby-text></text:ruby></text:p>"
        "<office:annotation><text:p>セルのコメント</text:p></office:annotation>"
        "</table:table-cell>"
        "<table:table-cell table:number-columns-repeated=\"16381\"/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"2\">"
        "<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"2\">"
        "<text:p>同じ</text:p></table:table-cell></table:table-row>"
        "<table:table-row-group><table:table-row>"
        "<table:table-cell table:number-columns-spanned=\"2\" table:number-rows-spanned=\"2\" "
        "office:value-type=\"string\"><text:p>結合</text:p></table:table-cell>"
        "<table:covered-table-cell office:value-type=\"string\"><text:p>隠れ</text:p>"
        "</table:covered-table-cell>"
        "<table:table-cell office:value-type=\"float\" office:value=\"2.5\"/>"
        "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-01-15\"/>"
        "</table:table-row></table:table-row-group>"
        "<table:table-row><table:covered-table-cell table:number-columns-repeated=\"2\"/>"
        "<table:table-cell office:value-type=\"string\"><text:p/></table:table-cell>"
        "<table:table-cell><text:p>x</text:p></table:table-cell></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"1048570\"><table:table-cell "
        "table:number-columns-repeated=\"16384\"/></table:table-row>"
        "</table:table>"
        "<table:table table:name=\"二枚目\"><table:table-row><table:table-cell><text:p>no</text:p>"
        "</table:table-cell></table:table-row></table:table>";
    const std::string path = Zip("book.ods", {{"mimetype", kMime},
                                              {"content.xml", Content(table)},
                                              {"META-INF/manifest.xml", "<manifest/>"}});
    const Opened o = Open(path);
    EXPECT_EQ(o.format, FileFormat::Ods);
    EXPECT_EQ(o.sheet, "図面メモ");
    const Grid expected = {
        {{0, 0}, "図面"},  {{1, 0}, "a.jww"},
        {{1, 1}, "0123"},  {{1, 2}, "上の行\n  下\t段\n三漢字"},
        {{2, 0}, "同じ"},  {{2, 1}, "同じ"},
        {{3, 0}, "同じ"},  {{3, 1}, "同じ"},
        {{4, 0}, "結合"},  {{4, 2}, "#2.500000"},
        {{4, 3}, "#TRUE"}, {{4, 4}, "@2024/01/15"},
        {{5, 3}, "x"},
    };
    EXPECT_CELLS(o.cells, expected);
    // The single-file form of the same.
    const std::string flat = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
                             "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                             "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                             "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" office:mimetype=\"" +
                             kMime + "\"><office:body><office:spreadsheet>" + table +
                             "</office:spreadsheet></office:body></office:document>";
    const Opened f = Open(Write("book.fods", flat));
    EXPECT_EQ(f.format, FileFormat::Ods);
    EXPECT_CELLS(f.cells, expected);
    EXPECT_EQ(f.merged, o.merged);
}

// Repeats that would make more cells than any sheet of a list needs are refused at once; a zip
// that is no spreadsheet is told by its content.
TEST_F(BookFormats, OdsLimits) {
    const auto ods = [&](const std::string& name, const std::string& rows) {
        return Zip(name, {{"mimetype", kMime},
                          {"content.xml", Content("<table:table>" + rows + "</table:table>")}});
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Refusal(ods("rows.ods", "<table:table-row table:number-rows-repeated=\"1000000\">"
                                      "<table:table-cell><text:p>x</text:p></table:table-cell>"
                                      "</table:table-row>")),
              ErrorKind::BookTooLarge);
    EXPECT_EQ(Refusal(ods("cols.ods", "<table:table-row table:number-rows-repeated=\"1000\">"
                                      "<table:table-cell table:number-columns-repeated=\"16384\">"
                                      "<text:p>x</text:p></table:table-cell></table:table-row>")),
              ErrorKind::BookTooLarge);
    EXPECT_EQ(Refusal(ods("far.ods", "<table:table-row><table:table-cell "
                                     "table:number-columns-repeated=\"99999999999999999999\"/>"
                                     "<table:table-cell><text:p>x</text:p></table:table-cell>"
                                     "</table:table-row>")),
              ErrorKind::BookTooLarge);
    // Spaces a cell cannot hold: the cell is cut, nothing more is made of them.
    std::string spaces = "<table:table-row><table:table-cell><text:p>";
    for (int i = 0; i < 100000; ++i)
        spaces += "<text:s text:c=\"32767\"/>";
    const Grid cut = Open(ods("spaces.ods", spaces + "x</text:p></table:table-cell>"
                                                     "</table:table-row>"))
                         .cells;
    EXPECT_EQ(cut.at({0, 0}), std::string(kMaxCellChars, ' '));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Many empty repeats and a few repeated cells within the limit are read.
    const Opened some = Open(ods("some.ods", "<table:table-row table:number-rows-repeated=\"3\">"
                                             "<table:table-cell table:number-columns-repeated="
                                             "\"2\"><text:p>y</text:p></table:table-cell>"
                                             "</table:table-row>"));
    EXPECT_EQ(some.cells.size(), 6u);
    // No content part; not a package at all although its first bytes say so.
    EXPECT_EQ(Refusal(Zip("nocontent.ods", {{"mimetype", kMime}, {"styles.xml", "<x/>"}})),
              ErrorKind::DamagedBook);
    EXPECT_EQ(Refusal(Write("cut.ods", std::string("PK\x03\x04", 4) + std::string(26, '\0'))),
              ErrorKind::NotWorkbook);
    // An OpenDocument text document is no spreadsheet: read as a zip package of another kind.
    EXPECT_EQ(Refusal(Zip("text.odt", {{"mimetype", "application/vnd.oasis.opendocument.text"},
                                       {"content.xml", Content("")}})),
              ErrorKind::DamagedBook);
    // A table without cells is an empty sheet; a content part without a table, a book without
    // sheets.
    Expected<OpenedBook> empty = OpenBookFile(ods("empty.ods", ""));
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->book.sheets.size(), 1u);
    EXPECT_TRUE(empty->book.sheets[0]->Cells().empty());
    Expected<OpenedBook> none =
        OpenBookFile(Zip("none.ods", {{"mimetype", kMime}, {"content.xml", Content("")}}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->book.sheets.empty());
}

// --- the binary workbooks of Excel 5.0 and 95 ---

// Records of a BIFF5 stream, little-endian.
struct Biff {
    std::vector<std::uint8_t> b;
    Biff& U8(unsigned v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Biff& U16(unsigned v) { return U8(v & 0xFF).U8(v >> 8); }
    Biff& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    Biff& F64(double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        return U32(static_cast<std::uint32_t>(v)).U32(static_cast<std::uint32_t>(v >> 32));
    }
    Biff& Bytes(std::string_view s) {
        for (char c : s)
            U8(static_cast<unsigned char>(c));
        return *this;
    }
    // A record: its type, its length and the data built by `data`.
    template <class F> Biff& Rec(unsigned type, F data) {
        Biff d;
        data(d);
        U16(type).U16(static_cast<unsigned>(d.b.size()));
        b.insert(b.end(), d.b.begin(), d.b.end());
        return *this;
    }
    Biff& Bof(unsigned kind) {
        return Rec(0x0809, [&](Biff& d) { d.U16(0x0500).U16(kind).U16(0).U16(0); });
    }
    Biff& Eof() {
        return Rec(0x000A, [](Biff&) {});
    }
    Biff& Cell(unsigned type, unsigned row, unsigned col, unsigned xf, std::string_view rest) {
        return Rec(type, [&](Biff& d) { d.U16(row).U16(col).U16(xf).Bytes(rest); });
    }
    Biff& Label(unsigned row, unsigned col, unsigned xf, std::string_view bytes) {
        Biff t;
        t.U16(static_cast<unsigned>(bytes.size())).Bytes(bytes);
        return Cell(0x0204, row, col, xf, std::string(t.b.begin(), t.b.end()));
    }
};

// A BIFF5 book: globals (code page, formats, XFs, a chart sheet and then the worksheet), then the
// worksheet's records.
std::vector<std::uint8_t> Biff5Book(unsigned code_page, std::string_view sheet_name,
                                    const std::function<void(Biff&)>& globals,
                                    const std::function<void(Biff&)>& cells) {
    Biff g;
    g.Bof(0x0005);
    if (code_page) g.Rec(0x0042, [&](Biff& d) { d.U16(code_page); });
    globals(g);
    // XF 0 General, XF 1 the built-in date format 14, XF 2 the book's format 0xA4.
    for (unsigned format : {0u, 14u, 0xA4u})
        g.Rec(0x00E0, [&](Biff& d) { d.U16(0).U16(format).U16(0).U16(0).U32(0).U32(0); });
    const std::size_t chart_at = g.b.size();
    g.Rec(0x0085, [](Biff& d) { d.U32(0).U8(0).U8(2).U8(5).Bytes("Chart"); });
    const std::size_t sheet_at = g.b.size();
    g.Rec(0x0085, [&](Biff& d) {
        d.U32(0).U8(1).U8(0).U8(static_cast<unsigned>(sheet_name.size())).Bytes(sheet_name);
    });
    g.Eof();
    Biff s;
    s.Bof(0x0010);
    cells(s);
    s.Eof();
    const auto offset = static_cast<std::uint32_t>(g.b.size());
    for (std::size_t at : {chart_at, sheet_at})
        for (int i = 0; i < 4; ++i)
            g.b[at + 4 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    g.b.insert(g.b.end(), s.b.begin(), s.b.end());
    return g.b;
}

TEST_F(BookFormats, Excel95BookInItsCodePage) {
    const std::string sjis_name = *TryUtf8ToCp932("図面メモ");
    const auto stream = Biff5Book(
        932, sjis_name,
        [](Biff& g) {
            g.Rec(0x041E, [](Biff& d) {
                const std::string code = *TryUtf8ToCp932("#,##0\"円\"");
                d.U16(0xA4).U8(static_cast<unsigned>(code.size())).Bytes(code);
            });
        },
        [](Biff& s) {
            s.Label(0, 0, 0, *TryUtf8ToCp932("図面1.jww"));
            s.Label(0, 1, 0, *TryUtf8ToCp932("上の行\nｶﾅ〜"));
            // A rich text: its runs after the text are not read.
            s.Cell(0x00D6, 0, 2, 0,
                   std::string("\x04\x00"
                               "abcd\x01\x00\x00\x00",
                               10));
            s.Cell(0x0203, 1, 0, 2, [] {
                Biff d;
                d.F64(1500);
                return std::string(d.b.begin(), d.b.end());
            }());
            s.Cell(0x027E, 1, 1, 1, std::string("\xEA\xC3\x02\x00", 4)); // RK 45306 * 4 + 2
            s.Cell(0x0205, 1, 2, 0, std::string("\x01\x00", 2));         // TRUE
            // An embedded chart: its records are passed over.
            s.Bof(0x0020).Label(5, 5, 0, "chart text").Eof();
            // A formula whose result is a text (the STRING record after it), one to be computed
            // when the book is opened.
            s.Cell(0x0006, 2, 0, 0,
                   std::string("\x00\x00\x00\x00\x00\x00\xFF\xFF\x00\x00\x00\x00\x00\x00", 14));
            s.Rec(0x0207, [](Biff& d) {
                const std::string t = *TryUtf8ToCp932("数式の文字");
                d.U16(static_cast<unsigned>(t.size())).Bytes(t);
            });
            s.Cell(0x0006, 2, 1, 0,
                   std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00", 14));
        });
    const std::string path = (dir_ / "excel95.xls").string();
    WriteCompoundFile(path, u"Book", stream);
    const Opened o = Open(path);
    EXPECT_EQ(o.format, FileFormat::Xls);
    EXPECT_EQ(o.sheet, "図面メモ");
    const Grid expected = {
        {{0, 0}, "図面1.jww"},
        {{0, 1}, "上の行\nｶﾅ～"}, // CP932's 0x8160 is the full-width tilde
        {{0, 2}, "abcd"},
        {{1, 0}, "#1500.000000 [#,##0\"円\"]"},
        {{1, 1}, "#45306.000000 [yyyy/m/d]"},
        {{1, 2}, "#TRUE"},
        {{2, 0}, "数式の文字"},
        {{2, 1}, "#NORESULT"},
    };
    EXPECT_CELLS(o.cells, expected);
    EXPECT_EQ(Shown(path, 1, 0), "1,500円");
    EXPECT_EQ(Shown(path, 1, 1), "2024/1/15");
}

// Texts of other code pages, and books that fail with their reason.
TEST_F(BookFormats, Excel95CodePagesAndDamage) {
    const auto book = [&](
                          const std::string& name, unsigned code_page, std::string_view text,
                          const std::function<void(Biff&)>& globals = [](Biff&) {}) {
        const std::string path = (dir_ / name).string();
        WriteCompoundFile(path, u"Book", Biff5Book(code_page, "S", globals, [&](Biff& s) {
                              s.Label(0, 0, 0, text);
                          }));
        return path;
    };
    EXPECT_EQ(Open(book("western.xls", 1252, "caf\xE9 \x80 \x81")).cells,
              (Grid{{{0, 0}, "café € \xEF\xBF\xBD"}}));
    EXPECT_EQ(Open(book("none.xls", 0, "caf\xE9")).cells, (Grid{{{0, 0}, "café"}}));
    EXPECT_EQ(Open(book("ascii_936.xls", 936, "a.jww")).cells, (Grid{{{0, 0}, "a.jww"}}));
    EXPECT_EQ(Refusal(book("chinese.xls", 936, "\xCD\xBC")), ErrorKind::UnknownEncoding);
    EXPECT_EQ(Refusal(book("password.xls", 932, "x",
                           [](Biff& g) { g.Rec(0x002F, [](Biff& d) { d.U16(0).U32(0); }); })),
              ErrorKind::DamagedBook);
    // A text longer than its record, a stream cut off.
    const std::string path = (dir_ / "damaged.xls").string();
    auto stream = Biff5Book(
        932, "S", [](Biff&) {},
        [](Biff& s) {
            s.Cell(0x0204, 0, 0, 0,
                   std::string("\x40\x00"
                               "short",
                               7));
        });
    WriteCompoundFile(path, u"Book", stream);
    EXPECT_EQ(Refusal(path), ErrorKind::DamagedBook);
    stream.resize(stream.size() - 6);
    WriteCompoundFile(path, u"Book", stream);
    EXPECT_EQ(Refusal(path), ErrorKind::DamagedBook);
    // A book of Excel 4.0 and older, a bare record stream: refused with its own reason.
    EXPECT_EQ(
        Refusal(Write("excel4.xls", std::string("\x09\x04\x06\x00\x00\x00\x10\x00\x00\x00", 10) +
                                        std::string(100, '\0'))),
        ErrorKind::OldBinaryBook);
}

} // namespace
} // namespace qs::workbook
