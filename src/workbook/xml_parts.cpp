// libzip for the packages, expat for the XML; the limits that every part is read within.
#include "workbook/xml_parts.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <type_traits>

#include "platform/platform.h"
#include "text/utf8.h"
#include "workbook/error.h"

namespace qs::workbook {

// Every callback treats names and text as UTF-8 bytes, so an expat built with wide characters
// fails to compile here.
static_assert(std::is_same_v<XML_Char, char>, "the parser hands over UTF-8");

// Package allocates this in its constructor and frees it in its destructor.
struct PackageArchive {
    zip_t* zip;
};

namespace {

constexpr zip_uint64_t kMaxPartSize = 256u << 20; // inflated bytes of one part
// A part may inflate to at most this many times its compressed size once past the floor. XML
// parts of real workbooks compress 5 to 50 times; zip bombs 200 to 1000 times and more.
constexpr zip_uint64_t kRatioFloor = 8u << 20;
// Once more than 8 MiB has been fed, fed/100 must not exceed the compressed size: a part
// compressed to 100 KiB stops at about 10 MB.
constexpr zip_uint64_t kMaxRatio = 100;
constexpr zip_int64_t kMaxEntries = 100000;
constexpr int kMaxDepth = 256;                   // element nesting
// Measured as the bytes fed since the last reported event.
constexpr zip_uint64_t kMaxUnparsed = 16u << 20; // bytes of one tag or comment

// Passed to every callback as expat's user data.
struct ParseState {
    XML_Parser parser;
    XmlHandler& handler;
    int depth = 0;
    zip_uint64_t fed = 0;        // bytes given to the parser
    zip_uint64_t last_event = 0; // where the last event was reported
};

void Mark(ParseState& st) {
    const XML_Index at = XML_GetCurrentByteIndex(st.parser);
    // The byte index is -1 outside a callback; only a positive index moves the mark.
    if (at > 0) st.last_event = static_cast<zip_uint64_t>(at);
}

void Stop(ParseState& st) {
    XML_StopParser(st.parser, XML_FALSE);
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto& st = *static_cast<ParseState*>(data);
    Mark(st);
    // Depth is counted before the handler sees the element, so the 257th level of nesting fails
    // and is never passed on.
    if (++st.depth > kMaxDepth) {
        st.handler.Fail("elements nested too deeply");
        return Stop(st);
    }
    st.handler.Start(LocalName(name), attrs);
    // Once the handler has stopped, the parser is halted at once so no further events arrive.
    if (st.handler.stopped()) Stop(st);
}

void XMLCALL OnEnd(void* data, const XML_Char* name) {
    auto& st = *static_cast<ParseState*>(data);
    Mark(st);
    --st.depth;
    st.handler.End(LocalName(name));
    if (st.handler.stopped()) Stop(st);
}

void XMLCALL OnChars(void* data, const XML_Char* s, int len) {
    auto& st = *static_cast<ParseState*>(data);
    Mark(st);
    st.handler.Chars(std::string_view(s, static_cast<std::size_t>(len)));
    if (st.handler.stopped()) Stop(st);
}

// Comments and processing instructions are not passed on; marking them keeps the kMaxUnparsed
// check measuring from them.
void XMLCALL OnComment(void* data, const XML_Char*) {
    Mark(*static_cast<ParseState*>(data));
}

void XMLCALL OnProcessing(void* data, const XML_Char*, const XML_Char*) {
    Mark(*static_cast<ParseState*>(data));
}

// Any document type declaration stops the parse with a failure, so entity declarations inside it
// are refused along with it.
void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& st = *static_cast<ParseState*>(data);
    st.handler.Fail("a document type declaration");
    Stop(st);
}

// Shift_JIS as Windows reads it (code page 932), for the XML files older programs wrote in it:
// single bytes through a table, double-byte characters through the system's conversion.
bool IsShiftJisName(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view known :
         {"shift_jis", "shift-jis", "sjis", "x-sjis", "windows-31j", "cp932", "ms932"})
        if (lower == known) return true;
    return false;
}

// Expat calls this for each two-byte sequence; -1 rejects pairs the system cannot convert or that
// do not decode to exactly one non-ASCII character.
int XMLCALL ConvertCp932(void*, const char* s) {
    std::string out;
    if (platform::Cp932ToUtf8(std::string_view(s, 2), out) != 2 || out.empty()) return -1;
    const utf8::Char c = utf8::Decode(out);
    return c.ok && c.length == out.size() && c.code >= 0x80 ? static_cast<int>(c.code) : -1;
}

int XMLCALL OnUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    // Other names fail with XML_ERROR_UNKNOWN_ENCODING, which Feed reports as UnknownEncoding.
    if (!IsShiftJisName(name)) return XML_STATUS_ERROR;
    for (int b = 0; b < 256; ++b) {
        // A code point maps the byte itself, -2 marks a lead byte, and -1 an invalid byte: 0xA1
        // gives U+FF61, 0xDF gives U+FF9F, and 0x80, 0xA0 and 0xFD to 0xFF are invalid.
        if (b < 0x80)
            info->map[b] = b;
        else if (b >= 0xA1 && b <= 0xDF) // half-width katakana
            info->map[b] = 0xFF61 + (b - 0xA1);
        else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) // lead bytes
            info->map[b] = -2;
        else
            info->map[b] = -1;
    }
    info->data = nullptr;
    info->convert = ConvertCp932;
    info->release = nullptr;
    return XML_STATUS_OK;
}

// Frees the parser on every way out of Feed, throws included.
struct ParserHolder {
    XML_Parser p;
    ~ParserHolder() { XML_ParserFree(p); }
};

// Feeds the parser from read (bytes into the buffer, 0 at the end, below 0 on a failure, which is
// of the kind unreadable) until the end, the handler's stop or a limit. compressed: the size the
// bytes came from, 0 when they are not compressed.
void Feed(const std::string& what, const std::function<zip_int64_t(void*, int)>& read,
          ErrorKind unreadable, zip_uint64_t compressed, XmlHandler& handler,
          const char* encoding = nullptr) {
    // refuse always throws, so each call to it ends Feed.
    auto refuse = [&](const std::string& why, ErrorKind kind = ErrorKind::DamagedBook) -> void {
        throw BookFileError(kind, what + " " + why);
    };
    // A null encoding lets the document's declaration or byte order mark decide; ParseXmlText
    // passes "UTF-8" to override the declaration.
    ParserHolder holder{XML_ParserCreate(encoding)};
    if (!holder.p) throw BookFileError(ErrorKind::OutOfMemory, "out of memory");
    ParseState state{holder.p, handler};
    XML_SetUserData(holder.p, &state);
    XML_SetElementHandler(holder.p, OnStart, OnEnd);
    XML_SetCharacterDataHandler(holder.p, OnChars);
    XML_SetCommentHandler(holder.p, OnComment);
    XML_SetProcessingInstructionHandler(holder.p, OnProcessing);
    XML_SetStartDoctypeDeclHandler(holder.p, OnDoctype);
    XML_SetUnknownEncodingHandler(holder.p, OnUnknownEncoding, nullptr);

    static constexpr int kChunk = 1 << 16;
    for (;;) {
        // Reads straight into expat's own buffer, so no extra copy is made.
        void* buf = XML_GetBuffer(holder.p, kChunk);
        if (!buf) throw BookFileError(ErrorKind::OutOfMemory, "out of memory");
        const zip_int64_t n = read(buf, kChunk);
        if (n < 0) refuse("cannot be read", unreadable);
        state.fed += static_cast<zip_uint64_t>(n);
        // The limits are checked before parsing, so bytes past them are never parsed.
        if (state.fed > kMaxPartSize) refuse("expands beyond the limit", ErrorKind::BookTooLarge);
        // compressed is 0 for plain files and text, which skips the ratio check.
        if (compressed && state.fed > kRatioFloor && state.fed / kMaxRatio > compressed)
            refuse("expands far beyond its compressed size");
        // Passing n == 0 as the final flag tells expat the input is complete, so unclosed elements
        // become an error.
        if (XML_ParseBuffer(holder.p, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
            // A handler that finished the first worksheet stopped the parser itself, so done() is
            // checked before any error.
            if (handler.done()) return;
            if (!handler.error().empty()) refuse(handler.error(), handler.error_kind());
            if (XML_GetErrorCode(holder.p) == XML_ERROR_UNKNOWN_ENCODING)
                refuse("is in an encoding this program does not read", ErrorKind::UnknownEncoding);
            refuse(std::string("is not well-formed XML (") +
                   XML_ErrorString(XML_GetErrorCode(holder.p)) + ")");
        }
        // A single tag or comment larger than kMaxUnparsed fails here even though expat would keep
        // buffering it.
        if (state.fed - state.last_event > kMaxUnparsed) refuse("holds a tag beyond the limit");
        if (n == 0) break;
    }
}

struct ZipFileHolder {
    zip_file_t* f;
    ~ZipFileHolder() { zip_fclose(f); }
};

struct FileHolder {
    platform::Handle h = platform::kNoHandle;
    ~FileHolder() {
        if (h != platform::kNoHandle) platform::Close(h);
    }
};

} // namespace

// Uses the last colon: "ss:Index" gives "Index".
std::string_view LocalName(const char* name) {
    std::string_view n = name;
    auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// attrs is expat's null-terminated array of name, value pairs; an absent attribute and an empty
// one both give an empty view.
std::string_view Attr(const char** attrs, std::string_view local) {
    for (; attrs && attrs[0]; attrs += 2)
        if (LocalName(attrs[0]) == local) return attrs[1];
    return {};
}

bool HasAttr(const char** attrs, std::string_view local) {
    for (; attrs && attrs[0]; attrs += 2)
        if (LocalName(attrs[0]) == local) return true;
    return false;
}

Package::Package(const std::string& path) : zip_(new PackageArchive{nullptr}) {
    int err = 0;
    zip_->zip = zip_open(platform::LongPathForm(path).c_str(), ZIP_RDONLY, &err);
    // A throwing constructor never reaches the destructor, so each failure frees what was made
    // before it throws.
    if (!zip_->zip) {
        delete zip_;
        throw BookFileError(ErrorKind::NotWorkbook, "not a workbook (no zip archive)");
    }
    if (zip_get_num_entries(zip_->zip, 0) > kMaxEntries) {
        zip_discard(zip_->zip);
        delete zip_;
        throw BookFileError(ErrorKind::BookTooLarge, "the archive holds too many entries");
    }
}

Package::~Package() {
    zip_discard(zip_->zip);
    delete zip_;
}

bool Package::Has(const std::string& name) const {
    return zip_name_locate(zip_->zip, name.c_str(), 0) >= 0;
}

// Letters are compared without case, so "XL/" matches "xl/workbook.xml"; the strlen check keeps
// std::equal within the name.
bool Package::HasPartIn(std::string_view folder) const {
    const zip_int64_t n = zip_get_num_entries(zip_->zip, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(zip_->zip, static_cast<zip_uint64_t>(i), 0);
        if (!name || std::strlen(name) < folder.size()) continue;
        if (std::equal(folder.begin(), folder.end(), name, [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return true;
    }
    return false;
}

void Package::Parse(const std::string& name, XmlHandler& handler) const {
    const std::string what = "the part \"" + name + "\"";
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(zip_->zip, name.c_str(), 0, &st) != 0)
        throw BookFileError(ErrorKind::DamagedBook, "the package has no part \"" + name + "\"");
    if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxPartSize)
        throw BookFileError(ErrorKind::BookTooLarge, what + " announces a size beyond the limit");
    // An unknown or zero compressed size falls back to 1, so such a part fails the ratio check
    // once it passes 8 MiB.
    const zip_uint64_t compressed =
        (st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size > 0 ? st.comp_size : 1;
    zip_file_t* f = zip_fopen(zip_->zip, name.c_str(), 0);
    if (!f) throw BookFileError(ErrorKind::DamagedBook, what + " cannot be read");
    // The holder closes f on every path, including a throw from Feed.
    ZipFileHolder file{f};
    Feed(
        what, [&](void* buf, int n) { return zip_fread(f, buf, static_cast<zip_uint64_t>(n)); },
        ErrorKind::DamagedBook, compressed, handler);
}

void ParseXmlText(std::string_view xml, XmlHandler& handler) {
    Feed(
        "the XML text",
        [&](void* buf, int n) -> zip_int64_t {
            // Copies at most n bytes from the front of the text; once the text is used up, a
            // return of 0 ends the feed.
            const std::size_t take = std::min<std::size_t>(xml.size(), static_cast<std::size_t>(n));
            std::memcpy(buf, xml.data(), take);
            xml.remove_prefix(take);
            return static_cast<zip_int64_t>(take);
        },
        ErrorKind::DamagedBook, 0, handler, "UTF-8");
}

void ParseXmlFile(const std::string& path, XmlHandler& handler) {
    FileHolder file;
    // Checked first, so a missing file is reported apart from one that cannot be opened.
    if (!platform::IsFile(path)) throw BookFileError(ErrorKind::NoSuchFile, "no such file");
    if (const int code = platform::OpenForReading(path, file.h); code != 0)
        throw BookFileError(ErrorKind::CannotOpenFile, "cannot open the file", code);
    Feed(
        "the file",
        [&](void* buf, int n) -> zip_int64_t {
            std::size_t got = 0;
            // A failed read returns -1, which Feed reports as CannotReadFile; a read of 0 bytes
            // ends the feed.
            if (platform::Read(file.h, buf, static_cast<std::size_t>(n), got) != 0) return -1;
            return static_cast<zip_int64_t>(got);
        },
        ErrorKind::CannotReadFile, 0, handler);
}

} // namespace qs::workbook
