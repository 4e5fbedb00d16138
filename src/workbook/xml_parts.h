// XML as the workbook formats built on it store it: the parts of a zip package (.xlsx, .ods) and
// plain XML files (the XML spreadsheet of Excel 2003). Every part is parsed as a stream, a chunk
// at a time, and refused (BookFileError) when it grows beyond the part limit or far beyond its
// compressed size, nests too deeply, holds a tag or comment beyond the limit or a document type
// declaration of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "workbook/capped_text.h"
#include "workbook/error.h"

namespace qs::workbook {

// A name without its namespace prefix: parts are read by local names, whatever prefix the writer
// chose.
std::string_view LocalName(const char* name);

// An attribute by local name (the relationship id is "r:id" with whatever prefix was chosen);
// empty when the element has none.
std::string_view Attr(const char** attrs, std::string_view local);
// Whether the element has the attribute at all.
bool HasAttr(const char** attrs, std::string_view local);

// Receives the events of one part, names without their prefixes. A handler may end the parse
// early (Done) or refuse the part (Fail); both stop the parser at once.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void Start(std::string_view name, const char** attrs) = 0;
    virtual void End(std::string_view name) = 0;
    virtual void Chars(std::string_view) {}

    void Done() { done_ = true; }
    void Fail(std::string what, ErrorKind kind = ErrorKind::DamagedBook) {
        if (!error_.empty()) return;
        error_ = std::move(what);
        error_kind_ = kind;
    }
    bool stopped() const { return done_ || !error_.empty(); }
    const std::string& error() const { return error_; }
    ErrorKind error_kind() const { return error_kind_; }
    bool done() const { return done_; }

private:
    bool done_ = false;
    std::string error_;
    ErrorKind error_kind_ = ErrorKind::DamagedBook;
};

struct PackageArchive; // the zip library's handle

// A zip package of XML parts, read without holding any part whole.
class Package {
public:
    // BookFileError NotWorkbook when the file is no zip archive, BookTooLarge when it holds
    // more entries than any workbook.
    explicit Package(const std::string& path);
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool Has(const std::string& name) const;
    // Whether a part's name starts with the folder (without regard to ASCII case, as part names
    // are compared).
    bool HasPartIn(std::string_view folder) const;

    // Streams the part through the handler. BookFileError when it is missing, damaged, not
    // well-formed, beyond the limits or refused by the handler.
    void Parse(const std::string& name, XmlHandler& handler) const;

private:
    PackageArchive* zip_;
};

// Parses XML held as text in UTF-8 (whatever its declaration says) through the handler, with the
// limits of a part.
void ParseXmlText(std::string_view xml, XmlHandler& handler);

// Streams an XML file through the handler with the limits of a part. The encodings the parser
// knows (UTF-8, UTF-16, ISO-8859-1, US-ASCII) and Shift_JIS (CP932) are read. BookFileError as
// for a part.
void ParseXmlFile(const std::string& path, XmlHandler& handler);

} // namespace qs::workbook
