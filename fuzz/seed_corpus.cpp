// Writes the seed files of the fuzz targets: drawings made with the tests' byte-level drawing
// builder (every entity kind in every layout, block nesting and cycles, images, bytes after the
// last section) and workbooks in both formats made with the product's writers. Also writes,
// with --hostile, the larger drawings of the load bounds (a long chain of definitions, many
// images, exponential nesting of definitions with long names) for measuring a load by hand.
//
//   fuzz_seeds DRAWING_FOLDER WORKBOOK_FOLDER
//   fuzz_seeds --hostile FOLDER
#include "fixture.h"

#include "workbook/xls/xls.h"
#include "workbook/xlsx/xlsx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using namespace jwwtest;

namespace {

// Builds an insertion of definition number at x; every other field takes the same fixed value in
// every seed, so seeds differ only in which definition is inserted and where.
Insert At(std::int32_t number, double x = 0) {
    return Insert{{}, x, 0, 1, 1, 0, number};
}

// Builds a block definition; the name and the items are moved in, so callers can pass temporaries
// without copying them.
BlockDef Def(std::int32_t number, std::string name, std::vector<Item> items = {}) {
    BlockDef d;
    d.number = number;
    d.name = std::move(name);
    d.items = std::move(items);
    return d;
}

// Writes the bytes in binary mode, replacing any earlier file. The stream is checked only after
// close(), so a failed open, write or flush all end up in the same check, and the program exits
// with status 1.
void Put(const std::string& folder, const std::string& name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void Drawings(const std::string& folder) {
    // Writes one drawing with every entity kind for each version number in the list, named after
    // it, for example every_kind_230.jww for 230.
    for (const std::int32_t v : {220, 223, 225, 230, 300, 351, 420, 600, 700})
        Put(folder, "every_kind_" + std::to_string(v) + ".jww", DrawingBytes(EveryKindDrawing(v)));

    Drawing nested;
    nested.header = CanonicalHeader(600);
    // The top level inserts definition 1 twice and definition 404, which no definition has.
    nested.items = {At(1, 1), At(1, 2), At(404)};
    // Definition 1 inserts 2 twice and the negative number -7, 2 inserts 3 and 3 inserts 1, which
    // closes the cycle 1→2→3→1. Nothing inserts definition 9, so it is never reached from the top
    // level.
    nested.defs = {Def(1, "A", {At(2), At(2), At(-7)}), Def(2, "B", {At(3)}), Def(3, "C", {At(1)}),
                   Def(9, "unreached", {At(2)})};
    Put(folder, "nested_cycle.jww", DrawingBytes(nested));

    Drawing variants = EveryKindDrawing(700);
    // Turns on the builder's long reference and escaped count forms for the same every-kind
    // drawing.
    variants.longRefs = true;
    variants.escapeCounts = true;
    // The six extra bytes include a zero byte, so the length is given explicitly and the string
    // does not stop at it.
    Put(folder, "long_forms_700.jww", DrawingBytes(variants) + std::string("tail\0\x01", 6));

    Drawing images;
    images.header = CanonicalHeader(700);
    // The second text names B.BMP, while the stored image is b.bmp.gz, which differs in case and
    // suffix.
    images.items = {MakeText("^@BM%temp%a.png,1,1"), MakeText("^@BM%temp%B.BMP,2,2")};
    // The stored images cover a gzip-style header, A.PNG (the same name as a.png apart from case),
    // a name that steps up a folder, and an image with no bytes.
    images.images = {Image{"a.png", "png bytes", {}}, Image{"b.bmp.gz", "\x1f\x8b gz", {}},
                     Image{"A.PNG", "shadowed", {}}, Image{"../x", "outside", {}},
                     Image{"zero.bmp", "", {}}};
    Put(folder, "images_700.jww", DrawingBytes(images));

    Drawing old;
    old.header = CanonicalHeader(600);
    old.items = {MakeLine(1)};
    // Plain text follows the last section of a version 600 drawing holding a single line.
    Put(folder, "old_600_tail.jww", DrawingBytes(old) + "bytes after the definitions");
}

// Writes one two-sheet book through both product writers, then writes the formats that have no
// writer as literal files.
void Workbooks(const std::string& folder) {
    using namespace qs::workbook;
    auto sheet = std::make_shared<Sheet>();
    sheet->name = "\xE5\x9B\xB3\xE9\x9D\xA2\xE3\x83\xA1\xE3\x83\xA2"; // 図面メモ
    sheet->Set(0, 0, qs::workbook::MakeText("a.jww"));
    sheet->Set(0, 1, qs::workbook::MakeText("upper \xE3\x81\x82\nlower"));
    sheet->Set(1, 0, qs::workbook::MakeText("b.jww"));
    sheet->Set(1, 1, 12.5);
    sheet->Set(1, 2, true);
    // The first index skips 2, leaving an empty line between b.jww and c.jww, as the hand-written
    // CSV below also has.
    sheet->Set(3, 0, qs::workbook::MakeText("c.jww"));
    sheet->columns[0] = Column{"@", 20};
    // A second sheet, so readers must handle more than one.
    auto second = std::make_shared<Sheet>();
    second->name = "second";
    second->Set(0, 0, qs::workbook::MakeText("x"));
    Book book;
    book.sheets = {sheet, second};
    WriteXls(book, folder + "/memo.xls");
    WriteXlsx(book, folder + "/memo.xlsx");

    // The formats the product reads but does not write, by hand.
    Put(folder, "memo.csv",
        "a.jww,\"upper \xE3\x81\x82\r\nlower\",\"q\"\"uote\"\r\nb.jww,12.5,TRUE\r\n\r\nc.jww\r\n");
    // Tab-separated lines whose non-ASCII bytes are not valid UTF-8.
    Put(folder, "memo_sjis.txt", "a.jww\t\x82\xA0\x83\x41\tx\r\nb.jww\t\xB1\r\n");
    // Starts with the FF FE byte order mark, and the text holds zero bytes, so the length 12 is
    // given explicitly (2 mark bytes and 10 text bytes).
    Put(folder, "memo_utf16.txt",
        std::string("\xFF\xFE"
                    "a\0\t\0\x42\x30\r\0\n\0",
                    12));
    // Covers a head with a style, a comment, a header cell, rowspan unquoted next to a quoted
    // colspan, named and numeric entities, and br and p inside cells.
    Put(folder, "memo.html",
        "<html><head><meta charset=\"utf-8\"><style>td{}</style></head><body><!-- c -->"
        "<table><tr><th>a</th><td rowspan=2 colspan=\"2\">b&amp;&#x3042;<br>c</td></tr>"
        "<tr><td>d<p>e</p></td></tr></table></body></html>");
    // Covers a style with a date format, a merged cell, a cell comment, a row index that skips a
    // row, and Number, String and DateTime data.
    Put(folder, "memo2003.xml",
        "<?xml version=\"1.0\"?><?mso-application progid=\"Excel.Sheet\"?>"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Styles><Style ss:ID=\"d\">"
        "<NumberFormat ss:Format=\"Short Date\"/></Style></Styles><Worksheet ss:Name=\"s\">"
        "<Table><Column ss:StyleID=\"d\"/><Row><Cell ss:MergeAcross=\"1\"><Data "
        "ss:Type=\"String\">a.jww</Data></Cell><Cell><Data ss:Type=\"Number\">45306</Data>"
        "<Comment><Data>c</Data></Comment></Cell></Row><Row ss:Index=\"3\"><Cell ss:StyleID="
        "\"d\"><Data ss:Type=\"DateTime\">2024-01-15T00:00:00</Data></Cell></Row></Table>"
        "</Worksheet></Workbook>");
    // Covers repeated rows and repeated columns, a spanned cell with its covered cell, a run of
    // spaces given as text:s with a count, and two paragraphs in one cell.
    Put(folder, "memo.fods",
        "<?xml version=\"1.0\"?><office:document "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body>"
        "<office:spreadsheet><table:table table:name=\"s\"><table:table-row "
        "table:number-rows-repeated=\"2\"><table:table-cell table:number-columns-spanned=\"2\" "
        "office:value-type=\"float\" office:value=\"1\"><text:p>0001<text:s "
        "text:c=\"2\"/></text:p><text:p>x</text:p></table:table-cell><table:covered-table-cell/>"
        "<table:table-cell table:number-columns-repeated=\"3\"><text:p>r</text:p>"
        "</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>"
        "</office:document>");
}

// Drawings whose loads took minutes while names and nodes were compared with every earlier one.
void Hostile(const std::string& folder) {
    // Definitions 0 to 8999 each insert the next one, and the last inserts nothing. The top level
    // inserts definition 0 110 times, so the whole chain is walked from many places.
    Drawing chain;
    chain.header = CanonicalHeader(600);
    constexpr int n = 9000;
    for (int k = 0; k < n; ++k)
        chain.defs.push_back(Def(k, "d" + std::to_string(k),
                                 k + 1 < n ? std::vector<Item>{At(k + 1)} : std::vector<Item>{}));
    for (int i = 0; i < 110; ++i)
        chain.items.push_back(At(0));
    Put(folder, "chain_9000.jww", DrawingBytes(chain));

    Drawing many;
    many.header = CanonicalHeader(700);
    // Names run from i000000.bmp to i099999.bmp: 11 characters and the terminator fit the 16-byte
    // buffer. Every image is empty.
    for (int i = 0; i < 100000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "i%06d.bmp", i);
        many.images.push_back(Image{name, "", {}});
    }
    Put(folder, "images_100000.jww", DrawingBytes(many));

    // Each of 40 definitions with a long name inserts the next twice.
    Drawing nesting;
    nesting.header = CanonicalHeader(600);
    constexpr int levels = 40;
    // Each name is 1500 copies of one letter, cycling a to z, followed by the level number. So k
    // and k+26 share their long run and differ only at the end. Full expansion from the single top
    // insertion reaches definition 39 2^39 times.
    for (int k = 0; k < levels; ++k)
        nesting.defs.push_back(
            Def(k, std::string(1500, static_cast<char>('a' + k % 26)) + std::to_string(k),
                k + 1 < levels ? std::vector<Item>{At(k + 1), At(k + 1)} : std::vector<Item>{}));
    nesting.items = {At(0)};
    Put(folder, "nesting_40.jww", DrawingBytes(nesting));
}

} // namespace

// "--hostile FOLDER" also has three arguments, so it is tested before the two-folder form; any
// other argument count prints the usage and returns 2.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--hostile") == 0) {
        Hostile(argv[2]);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds DRAWING_FOLDER WORKBOOK_FOLDER\n"
                             "       fuzz_seeds --hostile FOLDER\n");
        return 2;
    }
    Drawings(argv[1]);
    Workbooks(argv[2]);
    return 0;
}
