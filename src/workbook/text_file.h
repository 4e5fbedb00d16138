// Text files as the formats built on plain text hold them (comma- and tab-separated text, web
// pages): which encoding the bytes are in, and the text read as UTF-8 a piece at a time, never
// the whole file at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qs::workbook {

enum class TextEncoding { Utf8, Utf16Le, Utf16Be, Cp932 };

// The name of the one sheet of a file that holds no names of sheets: the file's name without its
// extension, as spreadsheet applications name it.
std::string SheetNameOf(const std::string& path);

// The encoding its byte-order mark gives (UTF-8, UTF-16 little- or big-endian); none without one.
std::optional<TextEncoding> EncodingOfMark(std::string_view head);

class TextFile {
public:
    // Opens the file: BookFileError NoSuchFile or CannotOpenFile.
    explicit TextFile(const std::string& path);
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // The file's first bytes, at most n.
    std::string Head(std::size_t n);

    // Decides the encoding the text is read in: its byte-order mark's; else declared, when the
    // file names one; else UTF-8 when every byte of the file belongs to a well-formed UTF-8
    // character (which reads the file once); else CP932 (Shift-JIS as Windows reads it).
    TextEncoding Decide(std::optional<TextEncoding> declared = std::nullopt);

    // The next piece of the text in UTF-8, in the encoding decided (the mark left out): whole
    // characters, a byte or unit that begins no character of the encoding as U+FFFD. False at
    // the end of the file.
    bool Next(std::string& piece);

private:
    bool Fill(); // reads the next chunk into raw_ after what is carried; false at the end
    void Rewind(std::size_t skip);
    bool IsUtf8Throughout();

    platform::Handle file_ = platform::kNoHandle;
    TextEncoding encoding_ = TextEncoding::Utf8;
    std::string raw_; // bytes read and not yet converted
    bool at_end_ = false;
};

} // namespace qs::workbook
