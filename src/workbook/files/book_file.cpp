#include "workbook/files/book_file.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "text/path.h"
#include "text/utf8.h"
#include "workbook/csv/csv.h"
#include "workbook/html/html.h"
#include "workbook/ods/ods.h"
#include "workbook/text_file.h"
#include "workbook/xls/xls.h"
#include "workbook/xlsx/xlsx.h"
#include "workbook/xml2003/xml2003.h"

namespace qs::workbook {

namespace {

// How much of the file's start is looked at to tell what it holds.
constexpr std::size_t kHeadBytes = 4096;

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

// What a file holds, judged by its first bytes.
enum class Content {
    Compound,       // a compound file: the binary workbook
    Zip,            // a zip package: the XML workbook
    Ods,            // a zip package: the OpenDocument spreadsheet
    OldBinary,      // the binary workbooks before Excel 5
    XmlSpreadsheet, // the XML spreadsheet of Excel 2003
    FlatOds,        // the OpenDocument spreadsheet as one XML file
    Html,           // a web page
    OtherXml,
    Text, // separated text
    Other,
};

Content ContentOf(const std::string& head) {
    const auto byte = [&](std::size_t i) {
        return i < head.size() ? static_cast<unsigned char>(head[i]) : 0u;
    };
    if (head.starts_with("\xD0\xCF\x11\xE0")) return Content::Compound;
    if (head.starts_with("PK")) return IsOdsPackageHead(head) ? Content::Ods : Content::Zip;
    // The binary workbooks of Excel 2 to 4 are a bare record stream starting with a BOF record
    // (0x0009, 0x0209, 0x0409) of 4 to 16 bytes.
    if (byte(0) == 0x09 && (byte(1) == 0x00 || byte(1) == 0x02 || byte(1) == 0x04) &&
        byte(3) == 0 && byte(2) >= 4 && byte(2) <= 16)
        return Content::OldBinary;
    // Markup and text are told in UTF-8, whatever encoding they are in.
    std::string text = head;
    if (const auto mark = EncodingOfMark(head); mark && *mark != TextEncoding::Utf8) {
        std::u16string units;
        for (std::size_t i = 2; i + 1 < head.size(); i += 2)
            units.push_back(static_cast<char16_t>(*mark == TextEncoding::Utf16Le
                                                      ? byte(i) | (byte(i + 1) << 8)
                                                      : (byte(i) << 8) | byte(i + 1)));
        text = utf8::FromUtf16(units);
    } else if (mark) {
        text.erase(0, 3);
    }
    const std::string lower = Lower(text);
    const std::size_t start = lower.find_first_not_of(" \t\r\n");
    const std::string_view body =
        start == std::string::npos ? std::string_view() : std::string_view(lower).substr(start);
    if (body.starts_with("<")) {
        if (lower.find("urn:schemas-microsoft-com:office:spreadsheet") != std::string::npos &&
            lower.find("<workbook") != std::string::npos)
            return Content::XmlSpreadsheet;
        if (lower.find("urn:oasis:names:tc:opendocument:xmlns:office") != std::string::npos &&
            lower.find("application/vnd.oasis.opendocument.spreadsheet") != std::string::npos)
            return Content::FlatOds;
        if (body.starts_with("<!doctype html") || lower.find("<html") != std::string::npos ||
            lower.find("<table") != std::string::npos || body.starts_with("<meta"))
            return Content::Html;
        return Content::OtherXml;
    }
    const bool text_only = !body.empty() && std::all_of(body.begin(), body.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 || b == '\t' || b == '\r' || b == '\n';
    });
    return text_only ? Content::Text : Content::Other;
}

// The first bytes of the file, up to kHeadBytes.
Expected<std::string> Head(const std::string& path) {
    std::string head(kHeadBytes, '\0');
    if (!platform::IsFile(path)) return Error{ErrorKind::NoSuchFile, "no such file"};
    platform::Handle in = platform::kNoHandle;
    if (const int code = platform::OpenForReading(path, in); code != 0)
        return Error{ErrorKind::CannotOpenFile, "cannot open the file", FileAction::None, {}, code};
    std::size_t got = 0, total = 0;
    int code = 0;
    while (total < head.size() &&
           (code = platform::Read(in, head.data() + total, head.size() - total, got)) == 0 &&
           got > 0)
        total += got;
    platform::Close(in);
    if (code != 0)
        return Error{ErrorKind::CannotReadFile, "cannot read the file", FileAction::None, {}, code};
    head.resize(total);
    return head;
}

// The format of a content, or why it is no workbook this program reads.
Expected<FileFormat> FormatOf(Content content) {
    switch (content) {
    case Content::Compound:
        return FileFormat::Xls;
    case Content::Zip:
        return FileFormat::Xlsx;
    case Content::Ods:
    case Content::FlatOds:
        return FileFormat::Ods;
    case Content::Text:
        return FileFormat::Text;
    case Content::XmlSpreadsheet:
        return FileFormat::XmlSpreadsheet;
    case Content::Html:
        return FileFormat::Html;
    case Content::OldBinary:
        return Error{ErrorKind::OldBinaryBook, "a workbook of a version before Excel 5"};
    case Content::OtherXml:
        return Error{ErrorKind::NotWorkbook, "an XML file, not a workbook"};
    case Content::Other:
        break;
    }
    return Error{ErrorKind::NotWorkbook, "the file is not a workbook"};
}

} // namespace

Expected<BookLook> LookAtBookFile(const std::string& path) {
    Expected<std::string> head = Head(path);
    if (!head) return head.error();
    const Content content = ContentOf(*head);
    Expected<FileFormat> format = FormatOf(content);
    if (!format) return format.error();
    BookLook look;
    look.format = *format;
    try {
        if (content == Content::Compound) look.traits = LookAtXls(path);
        if (content == Content::Zip) look.traits = LookAtXlsx(path);
    } catch (const BookFileError& e) {
        return e.error();
    }
    return look;
}

Expected<OpenedBook> OpenBookFile(const std::string& path) {
    Expected<std::string> head = Head(path);
    if (!head) return head.error();
    const Content content = ContentOf(*head);
    Expected<FileFormat> format = FormatOf(content);
    if (!format) return format.error();
    OpenedBook opened;
    opened.format = *format;
    try {
        switch (content) {
        case Content::Compound:
            opened.book = ReadXls(path);
            break;
        case Content::Zip:
            opened.book = ReadXlsx(path);
            break;
        case Content::Ods:
            opened.book = ReadOds(path);
            break;
        case Content::FlatOds:
            opened.book = ReadFlatOds(path);
            break;
        case Content::Text:
            // A name of comma-separated text says its separator; any other text tells it by its
            // first line.
            opened.book = ReadDelimitedText(path, ExtensionUpper(path) == ".CSV" ? ',' : 0);
            break;
        case Content::XmlSpreadsheet:
            opened.book = ReadXmlSpreadsheetFile(path);
            break;
        case Content::Html:
            opened.book = ReadHtmlTable(path);
            break;
        case Content::OldBinary:
        case Content::OtherXml:
        case Content::Other:
            break; // refused above
        }
    } catch (const BookFileError& e) {
        return e.error();
    }
    return opened;
}

} // namespace qs::workbook
