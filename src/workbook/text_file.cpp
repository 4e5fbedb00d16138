/*
 * TextFile reads the file in chunks of kChunk bytes into raw_, which holds the bytes read but not
 * yet converted, and carries any cut character over to the next chunk. Decide settles the
 * encoding: a byte-order mark, else the declared one, else a scan of the whole file for
 * well-formed UTF-8. It then rewinds past the mark, and Next converts raw_ to UTF-8 piece by piece
 * from there. Head, Decide and the scan all seek back to the start, so calling them between calls
 * to Next restarts the text.
 */
#include "workbook/text_file.h"

#include "text/codepage.h"
#include "text/path.h"
#include "text/utf8.h"
#include "workbook/error.h"

namespace qs::workbook {

namespace {

constexpr std::size_t kChunk = 1 << 16;

// A CP932 lead byte takes one trail byte after it, so Next walks raw_ two bytes at a time from
// each lead byte.
bool IsCp932Lead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Only called with a value from EncodingOfMark: the UTF-8 mark is 3 bytes (EF BB BF), each UTF-16
// mark 2.
std::size_t MarkLength(TextEncoding e) {
    return e == TextEncoding::Utf8 ? 3 : 2;
}

// s with every byte that begins no well-formed character as U+FFFD (a broken byte becomes the
// replacement character).
void AppendCleanUtf8(std::string_view s, std::string& out) {
    // Well-formed bytes are not copied one at a time; each broken byte flushes the run before it
    // and then adds U+FFFD. For example "a\xFFb" appends "a", then U+FFFD, then "b" after the
    // loop.
    std::size_t run = 0; // start of the well-formed run not yet appended
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        const utf8::Char c = utf8::Decode(s.substr(i));
        if (c.ok) {
            i += c.length;
            continue;
        }
        out.append(s.substr(run, i - run));
        out += utf8::kReplacementUtf8;
        // Only the broken byte is passed over, so the byte after it is tried again as the start of
        // a character.
        run = ++i;
    }
    out.append(s.substr(run));
}

} // namespace

std::string SheetNameOf(const std::string& path) {
    std::string name = NameOf(path);
    // dot > 0 keeps a name that only starts with a dot whole (".csv"); "data.tar.csv" becomes
    // "data.tar".
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::optional<TextEncoding> EncodingOfMark(std::string_view head) {
    if (head.starts_with("\xEF\xBB\xBF")) return TextEncoding::Utf8;
    if (head.starts_with("\xFF\xFE")) return TextEncoding::Utf16Le;
    if (head.starts_with("\xFE\xFF")) return TextEncoding::Utf16Be;
    return std::nullopt;
}

TextFile::TextFile(const std::string& path) {
    if (!platform::IsFile(path)) throw BookFileError(ErrorKind::NoSuchFile, "no such file");
    if (const int code = platform::OpenForReading(path, file_); code != 0)
        throw BookFileError(ErrorKind::CannotOpenFile, "cannot open the file", code);
}

TextFile::~TextFile() {
    if (file_ != platform::kNoHandle) platform::Close(file_);
}

// The chunk is appended after the carried bytes; resizing to old + got drops the unread tail. A
// zero read sets at_end_, so later calls return false without reading.
bool TextFile::Fill() {
    if (at_end_) return false;
    const std::size_t old = raw_.size();
    raw_.resize(old + kChunk);
    std::size_t got = 0;
    if (const int code = platform::Read(file_, raw_.data() + old, kChunk, got); code != 0)
        throw BookFileError(ErrorKind::CannotReadFile, "cannot read the file", code);
    raw_.resize(old + got);
    at_end_ = got == 0;
    return got > 0;
}

// Dropping raw_ and clearing at_end_ lets Fill read again from the new position.
void TextFile::Rewind(std::size_t skip) {
    if (const int code = platform::Seek(file_, skip); code != 0)
        throw BookFileError(ErrorKind::CannotReadFile, "cannot read the file", code);
    raw_.clear();
    at_end_ = false;
}

// The loop stops once n bytes are held or the file ends, so a shorter file gives fewer bytes.
std::string TextFile::Head(std::size_t n) {
    Rewind(0);
    while (raw_.size() < n && Fill()) {
    }
    std::string head = raw_.substr(0, n);
    Rewind(0);
    return head;
}

bool TextFile::IsUtf8Throughout() {
    Rewind(0);
    while (Fill()) {
        // Bytes of a character cut by the chunk's end stay in raw_ and are checked together with
        // the next chunk.
        const std::size_t whole = utf8::WholeLength(raw_);
        for (std::size_t i = 0; i < whole;) {
            if (static_cast<unsigned char>(raw_[i]) < 0x80) {
                ++i;
                continue;
            }
            const utf8::Char c = utf8::Decode(std::string_view(raw_).substr(i, whole - i));
            if (!c.ok) return false;
            i += c.length;
        }
        raw_.erase(0, whole);
    }
    // Leaves the file at its end; Decide rewinds afterwards.
    return raw_.empty(); // a character cut short at the end is none
}

TextEncoding TextFile::Decide(std::optional<TextEncoding> declared) {
    // Three bytes are enough for the longest mark.
    const std::optional<TextEncoding> marked = EncodingOfMark(Head(3));
    if (marked)
        encoding_ = *marked;
    else if (declared)
        encoding_ = *declared;
    else
        encoding_ = IsUtf8Throughout() ? TextEncoding::Utf8 : TextEncoding::Cp932;
    // Skipping the mark keeps U+FEFF out of the first piece.
    Rewind(marked ? MarkLength(*marked) : 0);
    return encoding_;
}

bool TextFile::Next(std::string& piece) {
    piece.clear();
    // A chunk can convert to nothing (a single lead byte waiting), so reading goes on until
    // something is converted.
    while (piece.empty()) {
        const bool more = Fill();
        if (!more && raw_.empty()) return false;
        std::size_t use = raw_.size(); // bytes converted now; the rest waits for the next chunk
        switch (encoding_) {
        case TextEncoding::Utf8:
            // At the end the whole of raw_ is converted, so a cut character becomes U+FFFD.
            if (more) use = utf8::WholeLength(raw_);
            AppendCleanUtf8(std::string_view(raw_).substr(0, use), piece);
            break;
        case TextEncoding::Cp932: {
            // A lead byte at the end of what is read waits for its trail byte.
            std::size_t i = 0;
            // For "\x82\xA0\x82", i goes 0, 2, 4, passing size 3, so use is 2 and the last byte
            // waits.
            while (i < raw_.size())
                i += IsCp932Lead(static_cast<unsigned char>(raw_[i])) ? 2 : 1;
            if (more && i > raw_.size()) use = raw_.size() - 1;
            piece = Cp932ToUtf8(std::string_view(raw_).substr(0, use));
            break;
        }
        case TextEncoding::Utf16Le:
        case TextEncoding::Utf16Be: {
            const bool le = encoding_ == TextEncoding::Utf16Le;
            std::size_t units = raw_.size() / 2;
            auto unit = [&](std::size_t k) {
                const auto a = static_cast<unsigned char>(raw_[2 * k]);
                const auto b = static_cast<unsigned char>(raw_[2 * k + 1]);
                return static_cast<char16_t>(le ? a | (b << 8) : (a << 8) | b);
            };
            // A high surrogate at the end waits for its low one.
            if (more && units > 0 && unit(units - 1) >= 0xD800 && unit(units - 1) <= 0xDBFF)
                --units;
            std::u16string text(units, u'\0');
            for (std::size_t k = 0; k < units; ++k)
                text[k] = unit(k);
            piece = utf8::FromUtf16(text); // a surrogate that is not half of a pair: U+FFFD
            // The units converted are used; an odd byte or a held high surrogate stays in raw_.
            use = more ? 2 * units : raw_.size();
            if (!more && raw_.size() % 2) piece += utf8::kReplacementUtf8; // a byte left over
            break;
        }
        }
        raw_.erase(0, use);
        if (!more && !raw_.empty()) raw_.clear(); // nothing more will complete it
    }
    return true;
}

} // namespace qs::workbook
