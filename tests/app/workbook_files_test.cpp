// The workbook operations against the embedded application and real files, checked with the
// reference readers and writers of python3 (xlrd, xlwt, openpyxl).
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "app/jobs/error_text.h"
#include "app/jobs/workbook_access.h"
#include "text/path.h"
#include "workbook/files/book_file.h"
#include "workbook/xls/compound_file.h"
#include "workbook/xls/xls.h"
#include "workbook_edits.h"
#include "workbook_rows.h"

// Tests that drive Linux programs (python3, LibreOffice) run in the Linux build only.
#define SKIP_WITHOUT_LINUX_PROGRAMS()                                                              \
    if (std::string_view(QS_PYTHON3).empty()) GTEST_SKIP() << "drives Linux programs"

namespace qs::app {
namespace {

class NullUi : public UserInterface {
public:
    void ShowMessage(std::string_view) override {}
    void ShowError(std::string_view text) override { errors.emplace_back(text); }
    bool Confirm(std::string_view) override { return true; }
    std::vector<std::string> errors;
};

class WorkbookFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qs_wbf_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string File(const std::string& name) const { return (dir_ / name).string(); }

    // Runs a python3 script with the given arguments; answers its standard output.
    std::string Python(const std::string& script, const std::vector<std::string>& args = {}) {
        std::string file = File("script.py");
        std::ofstream(file) << script;
        std::string cmd = std::string(QS_PYTHON3) + " " + file;
        for (const auto& a : args)
            cmd += " '" + a + "'";
        std::string out;
        std::FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return "popen failed";
        std::array<char, 4096> buf;
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        int rc = ::pclose(p);
        EXPECT_EQ(rc, 0) << "python failed: " << out;
        return out;
    }

    std::filesystem::path dir_;
};

// Texts an export writes: Japanese, empty, numeric-looking, date-looking, long.
const test::WorkbookRows kRows = {
    {"図面1.jww", "上の行メモ", "下の行メモ"},
    {"/home/user/図面/２.jww", "", "0123"},
    {"3.jww", "2024/01/02", "1.50"},
    {"4.jww", "TRUE", "=1+1"},
    {"5.jww", std::string(300, 'x'), "ｶﾅ かな 漢字 ☃"},
};

void Export(WorkbookAccess& wa, const std::string& path) {
    test::ExportRows(wa, path, kRows);
}

TEST_F(WorkbookFiles, XlsRoundTripThroughTheEmbeddedApplication) {
    NullUi ui;
    WorkbookAccess wa(ui);
    std::string path = File("memo.xls");
    Export(wa, path);
    ASSERT_TRUE(wa.OpenWorkbook(path));
    EXPECT_EQ(wa.RowCount(), 65536);
    for (std::size_t r = 0; r < kRows.size(); ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(wa.ReadCell(static_cast<int>(r) + 1, c + 1), kRows[r][c]) << r << "," << c;
    EXPECT_EQ(wa.ReadCell(static_cast<int>(kRows.size()) + 1, 1), "");
    EXPECT_EQ(wa.ReadCell(1, 200), "");
    wa.CloseAfterImport();
    EXPECT_TRUE(wa.ExcelBook().IsEmpty());
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(WorkbookFiles, XlsIsReadByXlrd) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    NullUi ui;
    WorkbookAccess wa(ui);
    std::string path = File("memo.xls");
    Export(wa, path);
    std::string out = Python(R"(
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
print(book.nsheets)
sh = book.sheet_by_index(0)
print(sh.name)
for r in range(sh.nrows):
    print("|".join(repr(sh.cell_value(r, c)) for c in range(3)))
for c in range(3):
    xf = book.xf_list[sh.colinfo_map[c].xf_index]
    print(book.format_map[xf.format_key].format_str, sh.colinfo_map[c].width > 2500)
for r in range(sh.nrows):
    xf = book.xf_list[sh.cell_xf_index(r, 0)]
    assert book.format_map[xf.format_key].format_str == "@"
)",
                             {path});
    std::string expected = "1\nJWW図面メモ\n";
    for (const auto& row : kRows) {
        std::string line;
        for (int c = 0; c < 3; ++c)
            line += (c ? "|" : "") + ("'" + row[c] + "'");
        expected += line + "\n";
    }
    expected += "@ True\n@ True\n@ True\n";
    EXPECT_EQ(out, expected);
}

// Needs LibreOffice (scripts/setup installs it); skipped where soffice is missing.
TEST_F(WorkbookFiles, XlsConvertsWithLibreOffice) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    if (!std::filesystem::exists("/usr/bin/soffice")) GTEST_SKIP() << "soffice not installed";
    NullUi ui;
    WorkbookAccess wa(ui);
    std::string path = File("memo.xls");
    Export(wa, path);
    std::string profile = "file://" + File("profile");
    std::string cmd = "cd '" + dir_.string() +
                      "' && timeout 180 /usr/bin/soffice -env:UserInstallation=" + profile +
                      " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' "
                      "--outdir '" +
                      dir_.string() + "' '" + path + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(File("memo.csv"), std::ios::binary);
    std::string csv((std::istreambuf_iterator<char>(in)), {});
    std::string expected;
    for (const auto& row : kRows) {
        for (int c = 0; c < 3; ++c) {
            std::string cell = row[c];
            if (cell.find_first_of(",\"") != std::string::npos) cell = "\"" + cell + "\"";
            expected += (c ? "," : "") + cell;
        }
        expected += "\n";
    }
    EXPECT_EQ(csv, expected);
}

TEST_F(WorkbookFiles, BigXlsNeedsTheExtendedAllocationTable) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    // 65535 rows of three distinct texts: a container beyond 109 allocation sectors.
    NullUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.CreateWorkbook());
    for (int c = 1; c <= 3; ++c)
        wa.SetColumnText(c);
    for (int r = 1; r <= 65535; ++r)
        for (int c = 1; c <= 3; ++c)
            wa.WriteCell(r, c, "行" + std::to_string(r) + "列" + std::to_string(c) + "メモの内容");
    std::string path = File("big.xls");
    wa.SaveAs(path);
    wa.CloseAfterExport();
    EXPECT_GT(std::filesystem::file_size(path), 109u * 128 * 512);
    std::string out = Python(R"(
import sys, xlrd
sh = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
print(sh.nrows, sh.cell_value(0, 0), sh.cell_value(65534, 2))
)",
                             {path});
    EXPECT_EQ(out, "65535 行1列1メモの内容 行65535列3メモの内容\n");
    ASSERT_TRUE(wa.OpenWorkbook(path));
    EXPECT_EQ(wa.ReadCell(40000, 2), "行40000列2メモの内容");
    wa.CloseAfterImport();
}

TEST_F(WorkbookFiles, OpensAnXlsWrittenByXlwt) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    std::string path = File("other.xls");
    Python(R"(
import sys, xlwt
book = xlwt.Workbook(encoding="utf-8")
sh = book.add_sheet("一覧")
sh.write(0, 0, "a.jww"); sh.write(0, 1, "メモ"); sh.write(0, 2, 12)
sh.write(1, 0, 3.25); sh.write(1, 1, True)
sh.write(3, 0, "after an empty row")
book.add_sheet("second").write(0, 0, "not read")
book.save(sys.argv[1])
)",
           {path});
    NullUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.OpenWorkbook(path));
    EXPECT_EQ(wa.RowCount(), 65536);
    EXPECT_EQ(wa.ReadCell(1, 1), "a.jww");
    EXPECT_EQ(wa.ReadCell(1, 2), "メモ");
    EXPECT_EQ(wa.ReadCell(1, 3), "12");
    EXPECT_EQ(wa.ReadCell(2, 1), "3.25");
    EXPECT_EQ(wa.ReadCell(3, 1), "");
    EXPECT_EQ(wa.ReadCell(4, 1), "after an empty row");
    wa.CloseAfterImport();
}

// xlwt splits its shared-string table into CONTINUE records its own way; 65535 distinct texts in
// both character widths span many of them.
TEST_F(WorkbookFiles, OpensALongXlsWrittenByXlwt) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    std::string path = File("long.xls");
    Python(R"(
import sys, xlwt
book = xlwt.Workbook(encoding="utf-8")
sh = book.add_sheet("long")
for r in range(65535):
    sh.write(r, 0, "row %d %s" % (r, "x" * (r % 41)))
    sh.write(r, 1, "行%d%s" % (r, "図" * (r % 13)))
book.save(sys.argv[1])
)",
           {path});
    NullUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.OpenWorkbook(path));
    for (int r = 0; r < 65535; r += (r < 300 ? 1 : 97)) {
        std::string a = "row " + std::to_string(r) + " " + std::string(r % 41, 'x');
        std::string b = "行" + std::to_string(r);
        for (int k = 0; k < r % 13; ++k)
            b += "図";
        ASSERT_EQ(wa.ReadCell(r + 1, 1), a);
        ASSERT_EQ(wa.ReadCell(r + 1, 2), b);
    }
    EXPECT_EQ(wa.ReadCell(65535, 1), "row 65534 " + std::string(65534 % 41, 'x'));
    wa.CloseAfterImport();
}

// LibreOffice writes numbers as RK and MULRK records and formulas with their values (a text value
// in a STRING record after the formula). Skipped where soffice is missing.
TEST_F(WorkbookFiles, OpensAnXlsWrittenByLibreOffice) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    if (!std::filesystem::exists("/usr/bin/soffice")) GTEST_SKIP() << "soffice not installed";
    Python(R"(
import sys, openpyxl
book = openpyxl.Workbook()
sh = book.active
sh.title = "計算"
sh["A1"] = "名前"; sh["B1"] = 12; sh["C1"] = 3.25; sh["D1"] = -7
sh["A2"] = "=B1*2"; sh["B2"] = '=A1&"です"'; sh["C2"] = "=C1/100"; sh["D2"] = "=1/0"
for c in range(1, 8):
    sh.cell(row=3, column=c, value=c * 100)
sh["A4"] = "x" * 300
book.save(sys.argv[1])
)",
           {File("src.xlsx")});
    std::string cmd = "cd '" + dir_.string() +
                      "' && timeout 180 /usr/bin/soffice -env:UserInstallation=file://" +
                      File("profile") + " --headless --convert-to xls --outdir '" + dir_.string() +
                      "' src.xlsx >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    NullUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.OpenWorkbook(File("src.xls")));
    const std::vector<std::vector<std::string>> expected = {
        {"名前", "12", "3.25", "-7"},
        {"24", "名前です", "0.0325", "#DIV/0!"},
        {"100", "200", "300", "400", "500", "600", "700"},
        {std::string(300, 'x')},
    };
    for (std::size_t r = 0; r < expected.size(); ++r)
        for (std::size_t c = 0; c < expected[r].size(); ++c)
            EXPECT_EQ(wa.ReadCell(static_cast<int>(r) + 1, static_cast<int>(c) + 1), expected[r][c])
                << r << "," << c;
    wa.CloseAfterImport();
}

TEST_F(WorkbookFiles, OpensAnXlsxWrittenByOpenpyxl) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    std::string path = File("other.xlsx");
    Python(R"(
import sys, openpyxl
book = openpyxl.Workbook()
sh = book.active
sh.title = "一覧"
sh["A1"] = "a.jww"; sh["B1"] = "メモ"; sh["C1"] = 12
sh["A2"] = 3.25; sh["B2"] = True; sh["C2"] = "0123"
sh["A4"] = "after an empty row"
book.create_sheet("second")["A1"] = "not read"
book.move_sheet("second", offset=-1)  # the first sheet lives in sheet2.xml now
book.save(sys.argv[1])
)",
           {path});
    NullUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.OpenWorkbook(path));
    EXPECT_EQ(wa.RowCount(), 1048576);
    EXPECT_EQ(wa.ReadCell(1, 1), "not read");
    wa.CloseAfterImport();

    Python(R"(
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
book.move_sheet("second", offset=1)
book.save(sys.argv[1])
)",
           {path});
    ASSERT_TRUE(wa.OpenWorkbook(path));
    EXPECT_EQ(wa.ReadCell(1, 1), "a.jww");
    EXPECT_EQ(wa.ReadCell(1, 2), "メモ");
    EXPECT_EQ(wa.ReadCell(1, 3), "12");
    EXPECT_EQ(wa.ReadCell(2, 1), "3.25");
    EXPECT_EQ(wa.ReadCell(2, 2), "TRUE");
    EXPECT_EQ(wa.ReadCell(2, 3), "0123");
    EXPECT_EQ(wa.ReadCell(3, 1), "");
    EXPECT_EQ(wa.ReadCell(4, 1), "after an empty row");
    wa.CloseAfterImport();
}

TEST_F(WorkbookFiles, XlsxPartsFoundThroughRelationships) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    // Inline strings, rich-text runs with a phonetic run, a sheet part with an unusual name, a
    // prefixed main namespace and cells without references.
    std::string path = File("hand.xlsx");
    Python(R"(
import sys, zipfile
M = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
P = "http://schemas.openxmlformats.org/package/2006/relationships"
z = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED)
z.writestr("[Content_Types].xml", "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'/>")
z.writestr("_rels/.rels", f"<Relationships xmlns='{P}'><Relationship Id='a' Type='{R}/officeDocument' Target='book/main.xml'/></Relationships>")
z.writestr("book/main.xml", f"<x:workbook xmlns:x='{M}' xmlns:rel='{R}'><x:sheets><x:sheet name='メモ' sheetId='7' rel:id='s9'/><x:sheet name='two' sheetId='1' rel:id='s1'/></x:sheets></x:workbook>")
z.writestr("book/_rels/main.xml.rels", f"<Relationships xmlns='{P}'><Relationship Id='s1' Type='{R}/worksheet' Target='parts/sheet1.xml'/><Relationship Id='s9' Type='{R}/worksheet' Target='/book/parts/first.xml'/><Relationship Id='t' Type='{R}/sharedStrings' Target='../book/strings.xml'/></Relationships>")
z.writestr("book/strings.xml", f"<sst xmlns='{M}'><si><t>plain</t></si><si><r><t>ri</t></r><r><rPr><b/></rPr><t>ch</t></r><rPh><t>ルビ</t></rPh></si></sst>")
z.writestr("book/parts/sheet1.xml", f"<worksheet xmlns='{M}'><sheetData><row r='1'><c r='A1' t='inlineStr'><is><t>wrong sheet</t></is></c></row></sheetData></worksheet>")
z.writestr("book/parts/first.xml", f"<x:worksheet xmlns:x='{M}'><x:sheetData>"
  "<x:row r='1'><x:c r='A1' t='s'><x:v>0</x:v></x:c><x:c r='B1' t='s'><x:v>1</x:v></x:c><x:c r='C1' t='inlineStr'><x:is><x:t>図面</x:t></x:is></x:c></x:row>"
  "<x:row><x:c><x:v>1.5</x:v></x:c><x:c t='b'><x:v>0</x:v></x:c><x:c t='str'><x:v>formula text</x:v></x:c></x:row>"
  "<x:row r='5'><x:c r='B5' t='inlineStr'><x:is><x:r><x:t>in</x:t></x:r><x:r><x:t>line</x:t></x:r></x:is></x:c></x:row>"
  "</x:sheetData></x:worksheet>")
z.close()
)",
           {path});
    NullUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.OpenWorkbook(path));
    const char* expected[][3] = {{"plain", "rich", "図面"},
                                 {"1.5", "FALSE", "formula text"},
                                 {"", "", ""},
                                 {"", "", ""},
                                 {"", "inline", ""}};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(wa.ReadCell(r + 1, c + 1), expected[r][c]);
    wa.CloseAfterImport();
}

// Formulas of an .xlsx: a stored result is read; a formula without one (no value, an empty
// value of a number, a formula to be computed always, any formula of a book to be computed when
// it is opened) answers FormulaResultNotStored for its own cell only, the cells beside it in the
// same block reading as usual. Characters written as "_xHHHH_" are decoded in shared, inline and
// formula texts ("_x005F_" is an underscore); what only looks like one stays as it is.
TEST_F(WorkbookFiles, XlsxFormulaResultsAndEscapedCharacters) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    const std::string path = File("formulas.xlsx"), computeOnOpen = File("compute.xlsx");
    Python(R"py(
import sys, zipfile
M = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
P = "http://schemas.openxmlformats.org/package/2006/relationships"
def book(path, calc, rows):
    z = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
    z.writestr("[Content_Types].xml", "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'/>")
    z.writestr("_rels/.rels", f"<Relationships xmlns='{P}'><Relationship Id='a' Type='{R}/officeDocument' Target='xl/workbook.xml'/></Relationships>")
    z.writestr("xl/workbook.xml", f"<workbook xmlns='{M}' xmlns:r='{R}'><sheets><sheet name='s' sheetId='1' r:id='s1'/></sheets>{calc}</workbook>")
    z.writestr("xl/_rels/workbook.xml.rels", f"<Relationships xmlns='{P}'><Relationship Id='s1' Type='{R}/worksheet' Target='sheet1.xml'/><Relationship Id='t' Type='{R}/sharedStrings' Target='strings.xml'/></Relationships>")
    z.writestr("xl/strings.xml", f"<sst xmlns='{M}'><si><t>up_x000D__x000A_down</t></si><si><t>_x005F_x0041_ _x0041 _x00G1_ _X0041_</t></si><si><r><t>_xD842_</t></r><r><t>_xDFB7_</t></r></si></sst>")
    z.writestr("xl/sheet1.xml", f"<worksheet xmlns='{M}'><sheetData>{rows}</sheetData></worksheet>")
    z.close()
book(sys.argv[1], "<calcPr calcId='191029'/>",
  "<row r='1'><c r='A1' t='str'><f>\"shown\"</f><v>shown</v></c><c r='B1'><f>1+2</f><v>3</v></c><c r='C1' t='str'><f>\"\"</f><v></v></c></row>"
  "<row r='2'><c r='A2'><f>1</f></c><c r='B2'><f>1</f><v></v></c><c r='C2'><f ca='1'>NOW()</f><v>45000</v></c></row>"
  "<row r='3'><c r='A3' t='s'><v>0</v></c><c r='B3' t='s'><v>1</v></c><c r='C3' t='s'><v>2</v></c></row>"
  "<row r='4'><c r='A4' t='inlineStr'><is><t>A_x0042_C_x000d_</t></is></c><c r='B4' t='str'><f>\"x\"</f><v>x_x000A_y</v></c><c r='C4'><v>7</v></c></row>")
book(sys.argv[2], "<calcPr calcId='124519' fullCalcOnLoad='1'/>",
  "<row r='1'><c r='A1' t='inlineStr'><is><t>a.jww</t></is></c><c r='B1'><f>1+2</f><v>0</v></c><c r='C1'><v>5</v></c></row>")
)py",
           {path, computeOnOpen});
    NullUi ui;
    WorkbookAccess wa(ui);
    const auto unread = [&](int row, int column) {
        try {
            wa.ReadCell(row, column);
        } catch (const workbook::AutomationError& e) {
            return e.error().kind == workbook::ErrorKind::FormulaResultNotStored;
        }
        return false;
    };
    ASSERT_TRUE(wa.OpenWorkbook(path));
    EXPECT_EQ(wa.ReadCell(1, 1), "shown");
    EXPECT_EQ(wa.ReadCell(1, 2), "3");
    EXPECT_EQ(wa.ReadCell(1, 3), "");
    EXPECT_TRUE(unread(2, 1));
    EXPECT_TRUE(unread(2, 2));
    EXPECT_TRUE(unread(2, 3));
    EXPECT_EQ(wa.ReadCell(3, 1), "up\r\ndown");
    EXPECT_EQ(wa.ReadCell(3, 2), "_x0041_ _x0041 _x00G1_ _X0041_");
    EXPECT_EQ(wa.ReadCell(3, 3), "\xF0\xA0\xAE\xB7"); // 𠮷, written as its two UTF-16 units
    EXPECT_EQ(wa.ReadCell(4, 1), "ABC\r");
    EXPECT_EQ(wa.ReadCell(4, 2), "x\ny");
    EXPECT_EQ(wa.ReadCell(4, 3), "7");
    wa.CloseAfterImport();

    ASSERT_TRUE(wa.OpenWorkbook(computeOnOpen));
    EXPECT_EQ(wa.ReadCell(1, 1), "a.jww");
    EXPECT_TRUE(unread(1, 2));
    EXPECT_EQ(wa.ReadCell(1, 3), "5");
    wa.CloseAfterImport();
    EXPECT_TRUE(ui.errors.empty());
}

// A text that looks like an escaped character is written with its underscore escaped, so that
// readers give back the text itself, not the character it would name. (openpyxl drops every
// "x005F_" of a shared string, so the literal "_x005F_" of the second row is read back by our
// reader only.)
TEST_F(WorkbookFiles, XlsxKeepsTextsThatLookEscaped) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    const test::WorkbookRows rows = {
        {"_x0041_.jww", "_x000D_ and _x00e9_", "a_x0042_c_x00"},
        {"_x005F_", "__x0041__", "_x_x0041_"},
    };
    NullUi ui;
    WorkbookAccess wa(ui);
    const std::string path = File("escaped.xlsx");
    test::ExportRows(wa, path, rows);
    ASSERT_TRUE(wa.OpenWorkbook(path));
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(wa.ReadCell(r + 1, c + 1), rows[r][c]);
    wa.CloseAfterImport();
    EXPECT_EQ(Python(R"py(
import sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
print("|".join(sheet.cell(row=1, column=c).value for c in (1, 2, 3)))
)py",
                     {path}),
              rows[0][0] + "|" + rows[0][1] + "|" + rows[0][2] + "\n");
}

TEST_F(WorkbookFiles, XlsxRoundTripAndReadByOpenpyxl) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    NullUi ui;
    WorkbookAccess wa(ui);
    std::string path = File("memo.xlsx");
    Export(wa, path);
    std::string out = Python(R"(
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sh = book.worksheets[0]
print(sh.title, sh.max_row, sh["A1"].value, sh["C2"].value, sh["B1"].number_format)
)",
                             {path});
    EXPECT_EQ(out, "JWW図面メモ 5 図面1.jww 0123 @\n");
    ASSERT_TRUE(wa.OpenWorkbook(path));
    for (std::size_t r = 0; r < kRows.size(); ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(wa.ReadCell(static_cast<int>(r) + 1, c + 1), kRows[r][c]) << r << "," << c;
    wa.CloseAfterImport();
}

TEST_F(WorkbookFiles, XlsxBeyondTheLimitsIsRefused) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    std::string path = File("limits.xlsx");
    struct Case {
        const char* name;
        const char* sheet_xml;
        bool big_part;
    } cases[] = {
        {"part expanding beyond the limit", "", true},
        {"row beyond the last row", "<row r='1048577'><c><v>1</v></c></row>", false},
        {"cell beyond the last column", "<row><c r='XFE1'><v>1</v></c></row>", false},
        {"shared string that does not exist", "<row><c t='s'><v>3</v></c></row>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Python(R"(
import sys, zipfile
M = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
P = "http://schemas.openxmlformats.org/package/2006/relationships"
z = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED)
z.writestr("xl/workbook.xml", f"<workbook xmlns='{M}' xmlns:r='{R}'><sheets><sheet name='a' sheetId='1' r:id='r1'/></sheets></workbook>")
z.writestr("xl/_rels/workbook.xml.rels", f"<Relationships xmlns='{P}'><Relationship Id='r1' Type='{R}/worksheet' Target='worksheets/sheet1.xml'/></Relationships>")
if sys.argv[3] == "1":
    with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
        f.write(f"<worksheet xmlns='{M}'><sheetData>".encode())
        block = b"<!--" + b" " * (1 << 20) + b"-->"
        for _ in range(300):
            f.write(block)
        f.write(b"</sheetData></worksheet>")
else:
    z.writestr("xl/worksheets/sheet1.xml", f"<worksheet xmlns='{M}'><sheetData>{sys.argv[2]}</sheetData></worksheet>")
z.close()
)",
               {path, c.sheet_xml, c.big_part ? "1" : "0"});
        NullUi ui;
        WorkbookAccess wa(ui);
        EXPECT_FALSE(wa.OpenWorkbook(path));
        ASSERT_EQ(ui.errors.size(), 1u);
        EXPECT_TRUE(ui.errors[0].starts_with(Say(kMsgCannotOpenBook) + "\n" + path + "\n"))
            << ui.errors[0];
    }
}

// Files that hold no workbook this program reads, saved with a workbook's name: each is refused
// with its own reason under the file's name, and stays as it was.
TEST_F(WorkbookFiles, RefusedWorkbookKindsSayWhy) {
    using workbook::ErrorKind;
    // The globals' BOF record alone of a binary workbook of Excel 95 (version 0x0500), in the
    // container under the name that version gives its stream: read as such a book, and damaged.
    const std::string biff5 = File("excel95.xls");
    workbook::WriteCompoundFile(biff5, u"Book",
                                {0x09, 0x08, 0x08, 0x00, 0x00, 0x05, 0x05, 0x00, 0, 0, 0, 0});
    struct Case {
        const char* name;
        std::string content; // empty: the file is made above
        ErrorKind kind;
    } cases[] = {
        {"excel95.xls", "", ErrorKind::DamagedBook},
        {"excel4.xls",
         std::string("\x09\x04\x06\x00\x00\x00\x10\x00\x00\x00", 10) + std::string(200, '\0'),
         ErrorKind::OldBinaryBook},
        {"doctype.xlsx", "\xEF\xBB\xBF<!DOCTYPE html>\n<html><body>x</body></html>",
         ErrorKind::HtmlFile},
        {"euc.xls",
         "<html><meta charset=\"EUC-JP\"><table><tr><td>\xBF\xDE\xCC\xCC</td></tr></table>",
         ErrorKind::UnknownEncoding},
        {"other.xml", "<?xml version=\"1.0\"?><list/>", ErrorKind::NotWorkbook},
    };
    NullUi ui;
    WorkbookAccess wa(ui);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = File(c.name);
        if (!c.content.empty()) std::ofstream(path, std::ios::binary) << c.content;
        std::ifstream in(path, std::ios::binary);
        const std::string before((std::istreambuf_iterator<char>(in)), {});
        ui.errors.clear();
        EXPECT_FALSE(wa.OpenWorkbook(path));
        EXPECT_EQ(ui.errors, std::vector<std::string>{Say(kMsgCannotOpenBook) + "\n" + path + "\n" +
                                                      std::string(BookErrorReason(c.kind))});
        EXPECT_TRUE(wa.ExcelApp().IsEmpty());
        std::ifstream again(path, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
    }
}

// What a look at a book finds before any application is given it: a password (a binary book
// encrypted in place, or a package kept encrypted in a compound file) and Excel 4.0 macro
// sheets. A book protected by a password is refused in Japanese rather than called damaged.
TEST_F(WorkbookFiles, PasswordsAndMacroSheetsAreFoundByALook) {
    SKIP_WITHOUT_LINUX_PROGRAMS(); // python3 edits the packages (installed_app_test does the rest)
    NullUi ui;
    WorkbookAccess wa(ui);
    const std::string plain_xls = File("plain.xls");
    Export(wa, plain_xls);
    const std::string plain_xlsx = File("plain.xlsx");
    Export(wa, plain_xlsx);
    // A binary book encrypted with a password: FILEPASS (RC4, as Excel writes it) after BOF.
    const std::string filepass = File("filepass.xls");
    std::filesystem::copy_file(plain_xls, filepass);
    test::EditXlsGlobals(filepass, [](test::BiffRecords& records) {
        std::vector<std::uint8_t> rc4 = {0x01, 0x00, 0x01, 0x00, 0x01, 0x00};
        rc4.resize(54, 0x5A);
        records.insert(records.begin() + 1, {0x002F, rc4});
    });
    // An .xlsx protected by a password: the package encrypted inside a compound file.
    const std::string package = File("protected.xlsx");
    workbook::WriteCompoundFile(package, u"EncryptionInfo", std::vector<std::uint8_t>(5000, 0x04));
    // Excel 4.0 macro sheets: a second sheet of that type in a binary book; a part under
    // xl/macrosheets/, or a sheet related to the workbook as a macro sheet, in a package.
    const std::string macro_xls = File("macro.xls");
    {
        workbook::Book book;
        for (const char* name : {"Memo", "Macro1"}) {
            book.sheets.push_back(std::make_shared<workbook::Sheet>());
            book.sheets.back()->name = name;
        }
        workbook::WriteXls(book, macro_xls);
        test::EditXlsGlobals(macro_xls, [](test::BiffRecords& records) {
            int sheets = 0;
            for (auto& [type, data] : records)
                if (type == 0x0085 && ++sheets == 2) data[5] = 1; // a macro sheet
        });
    }
    const std::string macro_part = File("macro_part.xlsx");
    std::filesystem::copy_file(plain_xlsx, macro_part);
    Python("import sys, zipfile\n"
           "with zipfile.ZipFile(sys.argv[1], 'a') as z:\n"
           "    z.writestr('xl/macrosheets/sheet1.xml', '<xm:macrosheet/>')\n",
           {macro_part});
    const std::string macro_rel = File("macro_rel.xlsx");
    Python("import sys, zipfile\n"
           "src = zipfile.ZipFile(sys.argv[1])\n"
           "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
           "    for item in src.infolist():\n"
           "        data = src.read(item.filename)\n"
           "        if item.filename == 'xl/_rels/workbook.xml.rels':\n"
           "            data = data.replace(b'</Relationships>', b'<Relationship Id=\"rId99\" "
           "Type=\"http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet\" "
           "Target=\"auto.xml\"/></Relationships>')\n"
           "        z.writestr(item, data)\n"
           "    z.writestr('xl/auto.xml', '<xm:macrosheet/>')\n",
           {plain_xlsx, macro_rel});
    struct Case {
        std::string path;
        bool password, macros;
    } cases[] = {
        {plain_xls, false, false}, {plain_xlsx, false, false}, {filepass, true, false},
        {package, true, false},    {macro_xls, false, true},   {macro_part, false, true},
        {macro_rel, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto look = workbook::LookAtBookFile(c.path);
        ASSERT_TRUE(look) << look.error().Describe();
        EXPECT_EQ(look->traits.passwordProtected, c.password);
        EXPECT_EQ(look->traits.macroSheets, c.macros);
        // The embedded application reads every book but those protected by a password.
        auto opened = workbook::OpenBookFile(c.path);
        EXPECT_EQ(static_cast<bool>(opened), !c.password);
        if (!c.password) continue;
        EXPECT_EQ(opened.error().kind, workbook::ErrorKind::PasswordProtected);
        ui.errors.clear();
        EXPECT_FALSE(wa.OpenWorkbook(c.path));
        EXPECT_EQ(ui.errors,
                  std::vector<std::string>{
                      Say(kMsgCannotOpenBook) + "\n" + c.path + "\n" +
                      "パスワードで保護されたブックです。保護を外して保存し直してください。"});
    }
    // xlrd, a reader of the format of its own, sees the password too.
    EXPECT_NE(Python("import sys, xlrd\n"
                     "try:\n"
                     "    xlrd.open_workbook(sys.argv[1])\n"
                     "    print('opened')\n"
                     "except xlrd.XLRDError as e:\n"
                     "    print(e)\n",
                     {filepass})
                  .find("encrypted"),
              std::string::npos);
}

// Lists that web systems and older programs save under a workbook's name open as a sheet as
// large as an .xlsx's, read as the other books are.
TEST_F(WorkbookFiles, ListsSavedUnderAWorkbooksNameOpen) {
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"page.xls",
         "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\">\r\n<body><table><tr><td>"
         "a.jww</td><td>上の行</td></tr></table></body></html>"},
        {"xml2003.xls",
         "<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n<Workbook "
         "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet><Table><Row><Cell>"
         "<Data Type=\"String\">a.jww</Data></Cell><Cell><Data Type=\"String\">上の行</Data>"
         "</Cell></Row></Table></Worksheet></Workbook>"},
        {"list.xls", "a.jww,上の行,下の行\r\nb.jww,x,y\r\n"},
        {"unicode.xls", std::string("\xFF\xFE"
                                    "a\0.\0j\0w\0w\0\t\0\x0A\x4E\x6E\x30\x4C\x88",
                                    20)},
        {"text.xlsx", "a.jww"},
    };
    NullUi ui;
    WorkbookAccess wa(ui);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = File(c.name);
        std::ofstream(path, std::ios::binary) << c.content;
        ASSERT_TRUE(wa.OpenWorkbook(path)) << (ui.errors.empty() ? "" : ui.errors.back());
        EXPECT_EQ(wa.RowCount(), 1048576);
        EXPECT_EQ(wa.ReadCell(1, 1), "a.jww");
        EXPECT_EQ(wa.ReadCell(1, 2), std::string(c.name) == "text.xlsx" ? "" : "上の行");
        wa.CloseAfterImport();
    }
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(WorkbookFiles, DamagedWorkbooksGiveTheOpenError) {
    NullUi ui;
    WorkbookAccess wa(ui);
    std::string good = File("good.xls");
    Export(wa, good);
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::mt19937 rng(5);
    std::string random(5000, '\0');
    for (char& ch : random)
        ch = static_cast<char>(rng());
    using workbook::ErrorKind;
    struct Case {
        const char* name;
        std::string content;
        ErrorKind kind;
    } cases[] = {
        {"empty.xls", "", ErrorKind::NotWorkbook},
        {"truncated.xls", bytes.substr(0, bytes.size() / 3), ErrorKind::DamagedBook},
        {"header_only.xls", bytes.substr(0, 512), ErrorKind::DamagedBook},
        {"random.xls", random, ErrorKind::NotWorkbook},
        {"random_after_magic.xls", bytes.substr(0, 8) + random, ErrorKind::DamagedBook},
        {"zip_not_a_workbook.xlsx", "PK\x03\x04" + random, ErrorKind::NotWorkbook},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = File(c.name);
        std::ofstream(path, std::ios::binary) << c.content;
        ui.errors.clear();
        EXPECT_FALSE(wa.OpenWorkbook(path));
        // The headline, the file, and why it was refused.
        EXPECT_EQ(ui.errors, std::vector<std::string>{Say(kMsgCannotOpenBook) + "\n" + path + "\n" +
                                                      std::string(BookErrorReason(c.kind))});
        EXPECT_TRUE(wa.ExcelApp().IsEmpty());
    }
}

// Each kind of cell read as the text its format shows, the same from every writer and both
// formats: numbers, truth values, errors, dates and times of built-in and custom formats, in
// both date systems.
const std::vector<std::string> kKindTexts = {
    "12.5",    "TRUE",          "FALSE", "#DIV/0!", "#N/A",  "2024-01-15", "2024-01-15 12:00:00",
    "9:05:00", "2024年1月15日", "3.50",  "2 days",  "12:00",
};

// Python lines shared by the scripts: the rows as (kind, value, number format).
const char* kKindRows = R"(
import datetime
ROWS = [("number", 12.5, "General"), ("bool", True, "General"), ("bool", False, "General"),
        ("error", "#DIV/0!", "General"), ("error", "#N/A", "General"),
        ("date", datetime.datetime(2024, 1, 15), "yyyy-mm-dd"),
        ("date", datetime.datetime(2024, 1, 15, 12), "yyyy-mm-dd h:mm:ss"),
        ("date", datetime.time(9, 5), "h:mm:ss"),
        ("date", datetime.datetime(2024, 1, 15), 'yyyy"年"m"月"d"日";@'),
        ("number", 3.5, "0.00"), ("number", 2, '0 "days"'),
        ("date", datetime.time(12, 0), "[h]:mm"),
]
)";

TEST_F(WorkbookFiles, CellKindsGiveTheSameTextFromEveryWriter) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    std::vector<std::string> books;
    for (const char* system : {"1900", "1904"}) {
        const std::string xls = File(std::string("xlwt") + system + ".xls");
        Python(std::string(kKindRows) + R"(
import sys, xlwt
book = xlwt.Workbook(encoding="utf-8")
book.dates_1904 = sys.argv[2] == "1904"
sh = book.add_sheet("kinds")
for r, (kind, value, fmt) in enumerate(ROWS):
    sh.write(r, 0, kind)
    style = xlwt.easyxf(num_format_str=fmt)
    if kind == "error":  # by code: xlwt's own table of error texts is off
        sh.row(r).set_cell_error(1, {"#DIV/0!": 0x07, "#N/A": 0x2A}[value])
    else:
        sh.write(r, 1, value, style)
book.save(sys.argv[1])
)",
               {xls, system});
        books.push_back(xls);
        const std::string xlsx = File(std::string("openpyxl") + system + ".xlsx");
        Python(std::string(kKindRows) + R"(
import sys, openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904
book = openpyxl.Workbook()
if sys.argv[2] == "1904":
    book.epoch = CALENDAR_MAC_1904
sh = book.active
for r, (kind, value, fmt) in enumerate(ROWS, start=1):
    sh.cell(r, 1, kind)
    c = sh.cell(r, 2, value)
    c.number_format = fmt
book.save(sys.argv[1])
)",
               {xlsx, system});
        books.push_back(xlsx);
    }
    if (std::filesystem::exists("/usr/bin/soffice")) {
        // LibreOffice writes both formats from a flat document with its own date and time styles.
        std::ofstream(File("lo.fods")) << R"FODS(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
 <number:date-style style:name="D"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
 <number:date-style style:name="DT"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/><number:text> </number:text><number:hours/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:date-style>
 <number:time-style style:name="T"><number:hours/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:time-style>
 <number:date-style style:name="J"><number:year number:style="long"/><number:text>年</number:text><number:month/><number:text>月</number:text><number:day/><number:text>日</number:text></number:date-style>
 <number:time-style style:name="E" number:truncate-on-overflow="false"><number:hours/><number:text>:</number:text><number:minutes number:style="long"/></number:time-style>
 <number:number-style style:name="N"><number:number number:decimal-places="2" number:min-integer-digits="1"/></number:number-style>
 <number:number-style style:name="DAYS"><number:number number:decimal-places="0" number:min-integer-digits="1"/><number:text> days</number:text></number:number-style>
 <number:boolean-style style:name="B"><number:boolean/></number:boolean-style>
 <style:style style:name="cB" style:family="table-cell" style:data-style-name="B"/>
 <style:style style:name="cD" style:family="table-cell" style:data-style-name="D"/>
 <style:style style:name="cDT" style:family="table-cell" style:data-style-name="DT"/>
 <style:style style:name="cT" style:family="table-cell" style:data-style-name="T"/>
 <style:style style:name="cJ" style:family="table-cell" style:data-style-name="J"/>
 <style:style style:name="cE" style:family="table-cell" style:data-style-name="E"/>
 <style:style style:name="cN" style:family="table-cell" style:data-style-name="N"/>
 <style:style style:name="cDAYS" style:family="table-cell" style:data-style-name="DAYS"/>
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="kinds">
<table:table-row><table:table-cell office:value-type="string"><text:p>number</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="12.5"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>bool</text:p></table:table-cell><table:table-cell table:style-name="cB" office:value-type="boolean" office:boolean-value="true"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>bool</text:p></table:table-cell><table:table-cell table:style-name="cB" office:value-type="boolean" office:boolean-value="false"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>error</text:p></table:table-cell><table:table-cell table:formula="of:=1/0"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>error</text:p></table:table-cell><table:table-cell table:formula="of:=NA()"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>date</text:p></table:table-cell><table:table-cell table:style-name="cD" office:value-type="date" office:date-value="2024-01-15"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>date</text:p></table:table-cell><table:table-cell table:style-name="cDT" office:value-type="date" office:date-value="2024-01-15T12:00:00"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>date</text:p></table:table-cell><table:table-cell table:style-name="cT" office:value-type="time" office:time-value="PT09H05M00S"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>date</text:p></table:table-cell><table:table-cell table:style-name="cJ" office:value-type="date" office:date-value="2024-01-15"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>number</text:p></table:table-cell><table:table-cell table:style-name="cN" office:value-type="float" office:value="3.5"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>number</text:p></table:table-cell><table:table-cell table:style-name="cDAYS" office:value-type="float" office:value="2"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>date</text:p></table:table-cell><table:table-cell table:style-name="cE" office:value-type="time" office:time-value="PT12H00M00S"/></table:table-row>
</table:table></office:spreadsheet></office:body></office:document>
)FODS";
        for (const char* to : {"xls", "xlsx"}) {
            std::string cmd = "cd '" + dir_.string() +
                              "' && timeout 180 /usr/bin/soffice -env:UserInstallation=file://" +
                              File("profile") + " --headless --convert-to " + to + " --outdir '" +
                              dir_.string() + "' lo.fods >/dev/null 2>&1";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            books.push_back(File(std::string("lo.") + to));
        }
    }
    NullUi ui;
    WorkbookAccess wa(ui);
    for (const auto& book : books) {
        SCOPED_TRACE(book);
        ASSERT_TRUE(wa.OpenWorkbook(book));
        for (std::size_t r = 0; r < kKindTexts.size(); ++r)
            EXPECT_EQ(wa.ReadCell(static_cast<int>(r) + 1, 2), kKindTexts[r]) << "row " << r + 1;
        wa.CloseAfterImport();
    }
}

// The first worksheet is read whatever tabs come before it; a book of chart sheets only gives
// the missing-worksheet error.
TEST_F(WorkbookFiles, ChartSheetsAreNotWorksheets) {
    SKIP_WITHOUT_LINUX_PROGRAMS();
    const std::string with = File("chart_first.xlsx"), without = File("charts_only.xlsx");
    Python(R"(
import sys, openpyxl
from openpyxl.chart import BarChart, Reference
book = openpyxl.Workbook()
data = book.active
data.title = "data"
data["A1"] = "a.jww"; data["B1"] = 3
chart = book.create_chartsheet("chart", 0)
bar = BarChart()
bar.add_data(Reference(data, min_col=2, min_row=1, max_row=1))
chart.add_chart(bar)
book.save(sys.argv[1])
book.remove(data)
book.save(sys.argv[2])
)",
           {with, without});
    NullUi ui;
    WorkbookAccess wa(ui);
    ASSERT_TRUE(wa.OpenWorkbook(with));
    EXPECT_EQ(wa.ReadCell(1, 1), "a.jww");
    EXPECT_EQ(wa.ReadCell(1, 2), "3");
    wa.CloseAfterImport();
    EXPECT_FALSE(wa.OpenWorkbook(without));
    EXPECT_EQ(ui.errors, std::vector<std::string>{Say(kMsgNoSheet)});
    EXPECT_TRUE(wa.ExcelApp().IsEmpty());
}

std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A new workbook is written beside the old one and replaces it only when complete: a write that
// fails (the file-size limit of a child process stands in for a full disk) or a replacement that
// fails leaves the old workbook as it was and no temporary file behind.
TEST_F(WorkbookFiles, OverwriteReplacesTheOldWorkbookOnlyWhenTheNewOneIsComplete) {
    for (const char* ext : {".xls", ".xlsx"}) {
        SCOPED_TRACE(ext);
        const auto folder = dir_ / (std::string("books") + ext);
        std::filesystem::create_directories(folder);
        const std::string path = (folder / (std::string("memo") + ext)).string();
        NullUi ui;
        WorkbookAccess wa(ui);
        Export(wa, path);
        const std::string old = Contents(path);
        auto fill = [&] {
            EXPECT_TRUE(wa.CreateWorkbook());
            for (int r = 1; r <= 3000; ++r)
                wa.WriteCell(r, 1, "新しい行 " + std::to_string(r * 7919));
        };

#ifndef _WIN32 // the failing write needs a child process with a file-size limit
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{old.size() + 4096, old.size() + 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            fill();
            try {
                wa.SaveAsAndClose(path);
            } catch (const workbook::AutomationError&) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        EXPECT_EQ(Contents(path), old);
        EXPECT_EQ(FilesIn(folder), std::vector<std::string>{NameOf(path)});
#endif

        // The target cannot be replaced (a folder of that name holding a file).
        const std::string blocked = (folder / (std::string("blocked") + ext)).string();
        std::filesystem::create_directories(blocked);
        std::ofstream(blocked + "/keep") << "x";
        fill();
        EXPECT_FALSE(wa.SaveAsAndClose(blocked));
        EXPECT_EQ(ui.errors, std::vector<std::string>{Say(kMsgCannotSaveBook) + "\n" + blocked +
                                                      "\n" + Say(kMsgOldBookKept)});
        EXPECT_TRUE(wa.ExcelApp().IsEmpty());
        EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{NameOf(blocked), NameOf(path)}));
        std::filesystem::remove_all(blocked);

        fill();
        EXPECT_TRUE(wa.SaveAsAndClose(path));
        EXPECT_EQ(FilesIn(folder), std::vector<std::string>{NameOf(path)});
        ASSERT_TRUE(wa.OpenWorkbook(path));
        EXPECT_EQ(wa.ReadCell(3000, 1), "新しい行 " + std::to_string(3000 * 7919));
        wa.CloseAfterImport();
    }
}

#ifndef _WIN32
// An existing workbook keeps being what it was: a link stays a link to the workbook it leads to,
// and the workbook keeps its permission bits and attributes.
TEST_F(WorkbookFiles, OverwriteKeepsTheLinkAndTheProtectionOfTheOldWorkbook) {
    const auto folder = dir_ / "kept";
    std::filesystem::create_directories(folder);
    const std::string real = (folder / "real.xls").string();
    const std::string link = (folder / "link.xls").string();
    NullUi ui;
    WorkbookAccess wa(ui);
    Export(wa, real);
    ASSERT_EQ(::symlink("real.xls", link.c_str()), 0);
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    ASSERT_EQ(::setxattr(real.c_str(), "user.note", "kept", 4, 0), 0);
    ASSERT_TRUE(wa.CreateWorkbook());
    wa.WriteCell(1, 1, "new");
    ASSERT_TRUE(wa.SaveAsAndClose(link));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    char note[8] = {};
    EXPECT_EQ(::getxattr(real.c_str(), "user.note", note, sizeof note), 4);
    EXPECT_STREQ(note, "kept");
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"link.xls", "real.xls"}));
    ASSERT_TRUE(wa.OpenWorkbook(link));
    EXPECT_EQ(wa.ReadCell(1, 1), "new");
    wa.CloseAfterImport();
    EXPECT_TRUE(ui.errors.empty());
}

// What no workbook can replace stays as it was, and the user is told: a link that leads nowhere
// (the system's reason follows) and a named pipe.
TEST_F(WorkbookFiles, OverwriteRefusesWhatNoWorkbookReplaces) {
    const auto folder = dir_ / "refused";
    std::filesystem::create_directories(folder);
    const std::string dangling = (folder / "dangling.xls").string();
    const std::string pipe = (folder / "pipe.xls").string();
    ASSERT_EQ(::symlink("gone/book.xls", dangling.c_str()), 0);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const struct {
        std::string path, reason;
    } cases[] = {{dangling, "\n" + SystemReason(ENOENT)}, {pipe, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        NullUi ui;
        WorkbookAccess wa(ui);
        ASSERT_TRUE(wa.CreateWorkbook());
        wa.WriteCell(1, 1, "new");
        EXPECT_FALSE(wa.SaveAsAndClose(c.path));
        EXPECT_EQ(ui.errors, std::vector<std::string>{Say(kMsgCannotSaveBook) + "\n" + c.path +
                                                      "\n" + Say(kMsgOldBookKept) + c.reason});
        EXPECT_TRUE(wa.ExcelApp().IsEmpty());
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"dangling.xls", "pipe.xls"}));
}
#endif

} // namespace
} // namespace qs::app
