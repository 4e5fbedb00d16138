// XML workbook writer: the package parts (content types, relationships, workbook, styles, shared
// strings, one part per sheet) zipped with libzip in memory, then written as one file.
#include <zip.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <unordered_map>

#include "platform/platform.h"
#include "workbook/cell_text.h"
#include "workbook/error.h"
#include "workbook/xlsx/xlsx.h"

namespace qs::workbook {

namespace {

std::string Escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char ch = s[i];
        auto c = static_cast<unsigned char>(ch);
        // A text that looks like an escaped character keeps its underscore as one.
        if (ch == '_' && IsEscapedCharacter(s.substr(i))) {
            out += "_x005F_";
            continue;
        }
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                char buf[16];
                std::snprintf(buf, sizeof buf, "_x%04X_", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string ColumnName(int col) {
    std::string name;
    for (int c = col + 1; c > 0; c = (c - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
    return name;
}

std::string Number(double d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

int StyleOf(const Sheet& sheet, int col) {
    auto it = sheet.columns.find(col);
    return it != sheet.columns.end() && it->second.number_format == "@" ? 1 : 0;
}

} // namespace

void WriteXlsx(const Book& book, const std::string& path) {
    if (book.sheets.empty())
        throw BookFileError(ErrorKind::NoSheet, "a workbook needs at least one sheet");
    std::vector<std::string> strings;
    std::unordered_map<std::string, std::size_t> index;
    std::size_t total = 0;
    std::deque<std::pair<std::string, std::string>> parts; // name, content

    std::string content_types =
        std::string(kXmlHead) +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "<Override PartName=\"/xl/sharedStrings.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
    std::string workbook = std::string(kXmlHead) + "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" +
                           kRel + "\"><sheets>";
    std::string workbook_rels =
        std::string(kXmlHead) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";

    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const Sheet& sheet = *book.sheets[i];
        if (sheet.UsedRows() > static_cast<std::uint32_t>(kXlsxMaxRows))
            throw BookFileError(ErrorKind::TooManyRows,
                                "sheet \"" + sheet.name + "\" has more rows than the format holds");
        std::string n = std::to_string(i + 1);
        content_types += "<Override PartName=\"/xl/worksheets/sheet" + n +
                         ".xml\" ContentType=\"application/"
                         "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        workbook += "<sheet name=\"" + Escape(sheet.name) + "\" sheetId=\"" + n + "\" r:id=\"rId" +
                    n + "\"/>";
        workbook_rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRel +
                         "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        std::string xml = std::string(kXmlHead) + "<worksheet xmlns=\"" + kMain + "\">";
        if (i == 0)
            xml += "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>";
        if (!sheet.columns.empty()) {
            xml += "<cols>";
            for (const auto& [col, info] : sheet.columns) {
                std::string c = std::to_string(col + 1);
                double width = info.width > 0 ? info.width : 8.43;
                xml += "<col min=\"" + c + "\" max=\"" + c + "\" width=\"" + Number(width) + "\"";
                if (info.width > 0) xml += " customWidth=\"1\" bestFit=\"1\"";
                if (StyleOf(sheet, col)) xml += " style=\"1\"";
                xml += "/>";
            }
            xml += "</cols>";
        }
        xml += "<sheetData>";
        const auto& cells = sheet.Cells();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const auto& cell = cells[i];
            std::string rn = std::to_string(cell.row + 1);
            if (i == 0 || cells[i - 1].row != cell.row) xml += "<row r=\"" + rn + "\">";
            const CellValue& v = cell.value;
            std::string ref = ColumnName(static_cast<int>(cell.col)) + rn;
            std::string style = StyleOf(sheet, static_cast<int>(cell.col)) ? " s=\"1\"" : "";
            if (auto* t = std::get_if<Text>(&v)) {
                auto [it, added] = index.emplace(**t, strings.size());
                if (added) strings.push_back(**t);
                ++total;
                xml += "<c r=\"" + ref + "\"" + style + " t=\"s\"><v>" +
                       std::to_string(it->second) + "</v></c>";
            } else if (auto* d = std::get_if<double>(&v)) {
                xml += "<c r=\"" + ref + "\"" + style + "><v>" + Number(*d) + "</v></c>";
            } else if (auto* date = std::get_if<DateTime>(&v)) {
                xml += "<c r=\"" + ref + "\"" + style + "><v>" + Number(SerialFromDate(*date)) +
                       "</v></c>";
            } else if (auto* b = std::get_if<bool>(&v)) {
                xml +=
                    "<c r=\"" + ref + "\"" + style + " t=\"b\"><v>" + (*b ? "1" : "0") + "</v></c>";
            } else if (auto* e = std::get_if<CellError>(&v)) {
                xml += "<c r=\"" + ref + "\"" + style + " t=\"e\"><v>" +
                       std::string(ErrorText(e->code)) + "</v></c>";
            }
            if (i + 1 == cells.size() || cells[i + 1].row != cell.row) xml += "</row>";
        }
        xml += "</sheetData></worksheet>";
        parts.emplace_back("xl/worksheets/sheet" + n + ".xml", std::move(xml));
    }
    std::string n = std::to_string(book.sheets.size() + 1);
    workbook_rels +=
        "<Relationship Id=\"rId" + n + "\" Type=\"" + kRel + "/styles\" Target=\"styles.xml\"/>";
    n = std::to_string(book.sheets.size() + 2);
    workbook_rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRel +
                     "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
    workbook += "</sheets></workbook>";
    content_types += "</Types>";

    std::string sst = std::string(kXmlHead) + "<sst xmlns=\"" + kMain + "\" count=\"" +
                      std::to_string(total) + "\" uniqueCount=\"" + std::to_string(strings.size()) +
                      "\">";
    for (const auto& s : strings)
        sst += "<si><t xml:space=\"preserve\">" + Escape(s) + "</t></si>";
    sst += "</sst>";

    std::string styles =
        std::string(kXmlHead) + "<styleSheet xmlns=\"" + kMain +
        "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\"/></cellStyleXfs>"
        "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
        "xfId=\"0\"/>"
        "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
        "applyNumberFormat=\"1\"/></cellXfs>"
        "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
        "builtinId=\"0\"/></cellStyles>"
        "</styleSheet>";
    std::string root_rels =
        std::string(kXmlHead) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
        kRel +
        "/officeDocument\" Target=\"xl/workbook.xml\"/>"
        "</Relationships>";

    parts.emplace_front("xl/sharedStrings.xml", std::move(sst));
    parts.emplace_front("xl/styles.xml", std::move(styles));
    parts.emplace_front("xl/_rels/workbook.xml.rels", std::move(workbook_rels));
    parts.emplace_front("xl/workbook.xml", std::move(workbook));
    parts.emplace_front("_rels/.rels", std::move(root_rels));
    parts.emplace_front("[Content_Types].xml", std::move(content_types));

    // The archive is made in memory and written through the system layer, which creates the file
    // or empties the one reserved for it, never through a link, and keeps its protection.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* archive = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* zip = archive ? zip_open_from_source(archive, ZIP_TRUNCATE, &error) : nullptr;
    if (!zip) {
        if (archive) zip_source_free(archive);
        zip_error_fini(&error);
        throw BookFileError(ErrorKind::CannotWriteFile, "cannot make the archive");
    }
    zip_error_fini(&error);
    zip_source_keep(archive); // it outlives the archive's closing, which fills it
    for (const auto& [name, content] : parts) {
        zip_source_t* src = zip_source_buffer(zip, content.data(), content.size(), 0);
        if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            if (src) zip_source_free(src);
            zip_discard(zip);
            zip_source_free(archive);
            throw BookFileError(ErrorKind::CannotWriteFile, "cannot write the file");
        }
    }
    if (zip_close(zip) != 0) {
        const std::string detail =
            std::string("cannot write the file: ") + zip_error_strerror(zip_get_error(zip));
        zip_discard(zip);
        zip_source_free(archive);
        throw BookFileError(ErrorKind::CannotWriteFile, detail);
    }
    std::string bytes;
    bool made = zip_source_open(archive) == 0;
    if (made) {
        char piece[65536];
        zip_int64_t n;
        while ((n = zip_source_read(archive, piece, sizeof piece)) > 0)
            bytes.append(piece, static_cast<std::size_t>(n));
        made = n == 0;
        zip_source_close(archive);
    }
    zip_source_free(archive);
    if (!made) throw BookFileError(ErrorKind::CannotWriteFile, "cannot read the archive made");

    platform::Handle f = platform::kNoHandle;
    if (const int e = platform::CreateForWriting(path, platform::Create::Truncate, 0666, f))
        throw BookFileError(ErrorKind::CannotCreateFile, "cannot create the file", e);
    int e = platform::Write(f, bytes.data(), bytes.size());
    if (const int closed = platform::Close(f); e == 0) e = closed;
    if (e != 0) {
        platform::RemoveFile(path);
        throw BookFileError(ErrorKind::CannotWriteFile,
                            "cannot write the file: " + platform::ErrorText(e), e);
    }
}

} // namespace qs::workbook
