// XML workbook reader: libzip for the package, pugixml for the parts. Only the first sheet's cells
// are read. Every part is read with a size limit that holds whatever the archive announces.
#include <zip.h>

#include <charconv>
#include <pugixml.hpp>

#include "platform/platform.h"
#include "workbook/xlsx.h"

namespace qs::workbook {

namespace {

// Read checks this cap twice: against the size the archive's directory announces, and against the
// bytes actually inflated.
constexpr zip_uint64_t kMaxPartSize = 256u << 20; // uncompressed bytes of one part
// Checked once, on opening, so an archive with more entries is refused before any part is read.
constexpr zip_int64_t kMaxEntries = 100000;
// Cells the sheet may spread over (stored rows are as wide as their last cell).
constexpr std::size_t kMaxCellSlots = 8u << 20;

// Owns one libzip handle for the length of a read; copying is deleted so the handle is discarded
// only once, in the destructor.
class Archive {
public:
    // The path goes through the platform's long-path form; err receives libzip's code, but only
    // the failure itself is reported.
    explicit Archive(const std::string& path) {
        int err = 0;
        zip_ = zip_open(platform::LongPathForm(path).c_str(), ZIP_RDONLY, &err);
        if (!zip_) throw BookFileError("not a workbook (no zip archive)");
        if (zip_get_num_entries(zip_, 0) > kMaxEntries)
            throw BookFileError("the archive holds too many entries");
    }
    ~Archive() {
        // zip_discard closes the archive without writing anything back, which fits a handle opened
        // read-only.
        if (zip_) zip_discard(zip_);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // With flags 0 the name must match an entry's full path exactly; a negative index means no
    // such entry.
    bool Has(const std::string& name) const { return zip_name_locate(zip_, name.c_str(), 0) >= 0; }

    // The part's bytes; BookFileError when it is missing, damaged or larger than the limit.
    std::string Read(const std::string& name) const {
        zip_stat_t st;
        zip_stat_init(&st);
        // zip_stat fails when the name is absent, so a missing part is reported before anything is
        // opened.
        if (zip_stat(zip_, name.c_str(), 0, &st) != 0)
            throw BookFileError("the package has no part \"" + name + "\"");
        // Only an announced size is checked here; when the directory gives none, the check inside
        // the loop still caps the result.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxPartSize)
            throw BookFileError("the part \"" + name + "\" announces a size beyond the limit");
        zip_file_t* f = zip_fopen(zip_, name.c_str(), 0);
        if (!f) throw BookFileError("cannot read the part \"" + name + "\"");
        std::string out;
        char buf[65536];
        for (;;) {
            zip_int64_t n = zip_fread(f, buf, sizeof buf);
            if (n < 0) {
                // The file is closed before each throw because nothing else owns it.
                zip_fclose(f);
                throw BookFileError("the part \"" + name + "\" is damaged");
            }
            // A read of zero bytes marks the end of the entry's data.
            if (n == 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            // Checked after each append, so out can reach at most one 64 KiB chunk past the cap
            // before the throw.
            if (out.size() > kMaxPartSize) {
                zip_fclose(f);
                throw BookFileError("the part \"" + name + "\" expands beyond the limit");
            }
        }
        zip_fclose(f);
        return out;
    }

private:
    zip_t* zip_ = nullptr;
};

// Strips a namespace prefix at the first colon: "x:row" gives "row", and "row" stays "row".
std::string_view LocalName(const pugi::xml_node& n) {
    std::string_view name = n.name();
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Returns the first element child with that local name, whatever its prefix, or an empty node;
// further Child calls and text() on an empty node give empty results.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local) {
    for (auto c : parent.children())
        if (c.type() == pugi::node_element && LocalName(c) == local) return c;
    return {};
}

// An attribute by local name (the relationship id is "r:id" with whatever prefix the writer chose).
pugi::xml_attribute Attr(const pugi::xml_node& n, std::string_view local) {
    for (auto a : n.attributes()) {
        std::string_view name = a.name();
        auto colon = name.find(':');
        if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == local) return a;
    }
    return {};
}

// The part is read whole through Archive::Read, so its size limits apply before parsing; a parse
// error becomes BookFileError naming the part.
pugi::xml_document Parse(const Archive& zip, const std::string& name) {
    std::string bytes = zip.Read(name);
    pugi::xml_document doc;
    auto result = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default);
    if (!result) throw BookFileError("the part \"" + name + "\" is not well-formed XML");
    return doc;
}

// "xl/workbook.xml" gives "xl/"; a part at the root gives "".
std::string Folder(const std::string& part) {
    auto slash = part.find_last_of('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Resolves a relationship target against the folder of the part that holds it.
std::string Resolve(const std::string& base_folder, std::string target) {
    // A target starting with "/" ignores the base: "/xl/workbook.xml" gives "xl/workbook.xml",
    // while Resolve("xl/", "worksheets/sheet1.xml") gives "xl/worksheets/sheet1.xml".
    std::string path = target.starts_with("/") ? target.substr(1) : base_folder + target;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The <= also visits the segment after the last slash. Empty and "." segments are dropped, and
    // ".." removes the previous segment but never climbs above the root: "xl/../../a.xml" gives
    // "a.xml".
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string seg = path.substr(start, end - start);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; "book.xml" gives "_rels/book.xml.rels".
std::string RelsOf(const std::string& part) {
    auto slash = part.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return folder + "_rels/" + file + ".rels";
}

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.ends_with(tail);
}

// The text of a string item: its <t>, or the <t> of each rich-text run; phonetic runs are left out.
std::string ItemText(const pugi::xml_node& si) {
    std::string text;
    // Only direct children are read, and their texts are appended in document order.
    for (auto c : si.children()) {
        if (c.type() != pugi::node_element) continue;
        if (LocalName(c) == "t")
            text += c.text().get();
        else if (LocalName(c) == "r")
            text += Child(c, "t").text().get();
    }
    return text;
}

// "BC12" -> column 54 (0-based), row 11 (0-based). False when malformed or beyond the limits.
bool ParseRef(std::string_view ref, int& row, int& col) {
    std::size_t i = 0;
    long c = 0;
    // Letters are read as bijective base 26: "BC" is 2*26+3 = 55, so column 54. Checking against
    // the limit inside each loop stops the running values before they can overflow.
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
        c = c * 26 + (ref[i] - 'A' + 1);
        if (c > kXlsxMaxColumns) return false;
        ++i;
    }
    // No letters, or letters with no digits after them, is malformed; lowercase letters fail here
    // because the loop stops at i == 0.
    if (i == 0 || i == ref.size()) return false;
    long r = 0;
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9') return false;
        r = r * 10 + (ref[i] - '0');
        if (r > kXlsxMaxRows) return false;
    }
    if (r < 1) return false;
    row = static_cast<int>(r - 1);
    col = static_cast<int>(c - 1);
    return true;
}

} // namespace

// Finds the workbook part through the root relationships, the first <sheet> and its part through
// the workbook's relationships, then the shared strings, and stores every cell of that sheet that
// has a value.
Book ReadXlsx(const std::string& path) {
    Archive zip(path);
    std::string workbook_part = "xl/workbook.xml";
    // The root relationships are optional; without them, or without an officeDocument
    // relationship, the default path stays.
    if (zip.Has("_rels/.rels")) {
        auto rels = Parse(zip, "_rels/.rels");
        for (auto rel : Child(rels, "Relationships").children())
            if (EndsWith(Attr(rel, "Type").value(), "/officeDocument")) {
                workbook_part = Resolve("", Attr(rel, "Target").value());
                break;
            }
    }
    auto workbook = Parse(zip, workbook_part);
    auto sheets = Child(Child(workbook, "workbook"), "sheets");
    auto first = Child(sheets, "sheet");
    if (!first) throw BookFileError("the workbook has no sheet");
    // Attr matches by local name, so this finds "r:id" whatever its prefix, while "sheetId" does
    // not match.
    std::string sheet_id = Attr(first, "id").value();

    std::string sheet_part, strings_part;
    // The workbook's relationships part is required: Parse throws when it is absent.
    auto rels = Parse(zip, RelsOf(workbook_part));
    for (auto rel : Child(rels, "Relationships").children()) {
        std::string type = Attr(rel, "Type").value();
        std::string target = Resolve(Folder(workbook_part), Attr(rel, "Target").value());
        // Both tests run for every relationship, so a later match overwrites an earlier one.
        if (Attr(rel, "Id").value() == sheet_id) sheet_part = target;
        if (EndsWith(type, "/sharedStrings")) strings_part = target;
    }
    if (sheet_part.empty()) throw BookFileError("the first sheet has no part");

    std::vector<std::string> strings;
    // With no shared strings the table stays empty, and any "s" cell then fails its range check.
    if (!strings_part.empty() && zip.Has(strings_part)) {
        auto sst = Parse(zip, strings_part);
        // The order matters: an "s" cell's value is the 0-based position of an <si> among these.
        for (auto si : Child(sst, "sst").children())
            if (si.type() == pugi::node_element && LocalName(si) == "si")
                strings.push_back(ItemText(si));
    }

    auto sheet = std::make_shared<Sheet>();
    sheet->name = Attr(first, "name").value();
    auto doc = Parse(zip, sheet_part);
    auto data = Child(Child(doc, "worksheet"), "sheetData");
    // next_row and next_col give the position a row or cell takes when it has no "r": one past the
    // previous one.
    int next_row = 0;
    std::size_t slots = 0;
    for (auto row : data.children()) {
        if (row.type() != pugi::node_element || LocalName(row) != "row") continue;
        int r = next_row;
        if (auto attr = Attr(row, "r")) {
            // as_llong(0) gives 0 for a non-numeric value, which the range check then refuses;
            // r="5" gives row 4.
            long v = attr.as_llong(0);
            if (v < 1 || v > kXlsxMaxRows) throw BookFileError("row number beyond the limit");
            r = static_cast<int>(v - 1);
        }
        next_row = r + 1;
        int next_col = 0;
        for (auto c : row.children()) {
            if (c.type() != pugi::node_element || LocalName(c) != "c") continue;
            int cr = r, cc = next_col;
            // A reference may name a row other than the enclosing row's, and cr is used from then
            // on.
            if (auto ref = Attr(c, "r"); ref && !ParseRef(ref.value(), cr, cc))
                throw BookFileError("cell reference beyond the limit");
            // Catches implied columns that run past the last one, since ParseRef only checks
            // explicit references.
            if (cc >= kXlsxMaxColumns) throw BookFileError("column beyond the limit");
            next_col = cc + 1;
            std::string_view type = Attr(c, "t").value();
            std::string v = Child(c, "v").text().get();
            CellValue value;
            if (type == "s") {
                unsigned long i = 0;
                auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), i);
                // A non-numeric index, or one not below the table's size, throws.
                if (ec != std::errc() || i >= strings.size())
                    throw BookFileError("shared string index out of range");
                value = strings[i];
            } else if (type == "inlineStr") {
                value = ItemText(Child(c, "is"));
            } else if (type == "b") {
                // An empty <v> leaves the cell empty; "1" or "true" is true, and anything else is
                // false.
                if (!v.empty()) value = v == "1" || v == "true";
            } else if (type == "str" || type == "e" || type == "d") {
                value = v;
            } else if (!v.empty()) {
                double d = 0;
                auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
                if (ec == std::errc() && end == v.data() + v.size())
                    value = d;
                else
                    value = v;
            }
            // Empty text counts as no value, so it neither uses slots nor is stored.
            if (auto* s = std::get_if<std::string>(&value); s && s->empty()) value = {};
            if (std::holds_alternative<std::monostate>(value)) continue;
            // slots grows by how far a cell widens its row: a first cell at column 9 of a new row
            // adds 10, and a later cell at column 4 adds nothing.
            std::size_t have =
                cr < static_cast<int>(sheet->rows.size()) ? sheet->rows[cr].size() : 0;
            if (static_cast<std::size_t>(cc) >= have) slots += cc + 1 - have;
            // The throw comes before Set, so the counted slots never pass kMaxCellSlots.
            if (slots > kMaxCellSlots)
                throw BookFileError("the sheet spreads beyond the cell limit");
            sheet->Set(cr, cc, std::move(value));
        }
    }
    Book book;
    // The book holds only this sheet; the workbook's other sheets are not read.
    book.sheets.push_back(std::move(sheet));
    return book;
}

} // namespace qs::workbook
