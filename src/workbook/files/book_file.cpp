#include "workbook/files/book_file.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "workbook/xls/xls.h"
#include "workbook/xlsx/xlsx.h"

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

// What a file that is neither container format holds, judged by its first bytes.
Error ForeignFile(const std::string& head) {
    const auto byte = [&](std::size_t i) {
        return i < head.size() ? static_cast<unsigned char>(head[i]) : 0u;
    };
    // The binary workbooks before Excel 97 are a bare record stream starting with a BOF record
    // (0x0009, 0x0209, 0x0409) of 4 to 16 bytes.
    if (byte(0) == 0x09 && (byte(1) == 0x00 || byte(1) == 0x02 || byte(1) == 0x04) &&
        byte(3) == 0 && byte(2) >= 4 && byte(2) <= 16)
        return {ErrorKind::OldBinaryBook, "a workbook of a version before Excel 97"};
    // Texts saved by a spreadsheet with the name of a workbook: UTF-16 with its mark, or bytes
    // without controls other than line ends and tabs.
    if ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))
        return {ErrorKind::TextFile, "a text file, not a workbook"};
    std::string_view text(head);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::string lower = Lower(text);
    const std::size_t start = lower.find_first_not_of(" \t\r\n");
    const std::string_view body =
        start == std::string::npos ? std::string_view() : std::string_view(lower).substr(start);
    if (body.starts_with("<")) {
        if (lower.find("urn:schemas-microsoft-com:office:spreadsheet") != std::string::npos &&
            lower.find("<workbook") != std::string::npos)
            return {ErrorKind::XmlSpreadsheet, "an XML spreadsheet of Excel 2003"};
        if (body.starts_with("<!doctype html") || lower.find("<html") != std::string::npos ||
            body.starts_with("<table") || body.starts_with("<meta"))
            return {ErrorKind::HtmlFile, "a web page (HTML), not a workbook"};
        return {ErrorKind::NotWorkbook, "an XML file, not a workbook"};
    }
    const bool text_only = !body.empty() && std::all_of(body.begin(), body.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 || b == '\t' || b == '\r' || b == '\n';
    });
    if (text_only) return {ErrorKind::TextFile, "a text file, not a workbook"};
    return {ErrorKind::NotWorkbook, "the file is not a workbook"};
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

bool IsCompoundFile(const std::string& head) {
    return head.starts_with("\xD0\xCF\x11\xE0");
}
bool IsZip(const std::string& head) {
    return head.starts_with("PK");
}

} // namespace

Expected<BookLook> LookAtBookFile(const std::string& path) {
    Expected<std::string> head = Head(path);
    if (!head) return head.error();
    BookLook look;
    try {
        if (IsCompoundFile(*head)) {
            look.format = FileFormat::Xls;
            look.traits = LookAtXls(path);
        } else if (IsZip(*head)) {
            look.format = FileFormat::Xlsx;
            look.traits = LookAtXlsx(path);
        } else {
            return ForeignFile(*head);
        }
    } catch (const BookFileError& e) {
        return e.error();
    }
    return look;
}

Expected<OpenedBook> OpenBookFile(const std::string& path) {
    Expected<std::string> read = Head(path);
    if (!read) return read.error();
    const std::string& head = *read;
    OpenedBook opened;
    try {
        if (IsCompoundFile(head)) {
            opened.format = FileFormat::Xls;
            opened.book = ReadXls(path);
        } else if (IsZip(head)) {
            opened.format = FileFormat::Xlsx;
            opened.book = ReadXlsx(path);
        } else {
            return ForeignFile(head);
        }
    } catch (const BookFileError& e) {
        return e.error();
    }
    return opened;
}

} // namespace qs::workbook
