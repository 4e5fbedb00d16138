// A web page's first table, tokenised as the page is decoded: one piece at a time, the text of a
// cell cut at what a cell holds, a tag at most kMaxTag bytes, comments and scripts passed over
// without being held.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include "text/utf8.h"
#include "workbook/capped_text.h"
#include "workbook/covered_cells.h"
#include "workbook/error.h"
#include "workbook/html/html.h"
#include "workbook/text_file.h"

namespace qs::workbook {

namespace {

constexpr std::size_t kMaxTag = 1u << 20;       // bytes between < and >
constexpr std::size_t kCharsetScan = 16u << 10; // where the page must declare its charset
constexpr std::uint32_t kMaxRowSpan = 65534;    // as browsers hold a rowspan
constexpr std::uint32_t kMaxColSpan = 1000;     // as browsers hold a colspan

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
    return out;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

struct Entity {
    std::string_view name, text;
};
constexpr Entity kEntities[] = {
    {"amp", "&"},
    {"lt", "<"},
    {"gt", ">"},
    {"quot", "\""},
    {"apos", "'"},
    {"yen", "\xC2\xA5"},
    {"copy", "\xC2\xA9"},
    {"reg", "\xC2\xAE"},
    {"trade", "\xE2\x84\xA2"},
    {"times", "\xC3\x97"},
    {"divide", "\xC3\xB7"},
    {"middot", "\xC2\xB7"},
    {"hellip", "\xE2\x80\xA6"},
    {"ndash", "\xE2\x80\x93"},
    {"mdash", "\xE2\x80\x94"},
    {"lsquo", "\xE2\x80\x98"},
    {"rsquo", "\xE2\x80\x99"},
    {"ldquo", "\xE2\x80\x9C"},
    {"rdquo", "\xE2\x80\x9D"},
    {"laquo", "\xC2\xAB"},
    {"raquo", "\xC2\xBB"},
    {"bull", "\xE2\x80\xA2"},
    {"deg", "\xC2\xB0"},
    {"plusmn", "\xC2\xB1"},
    {"sect", "\xC2\xA7"},
    {"para", "\xC2\xB6"},
    {"euro", "\xE2\x82\xAC"},
    {"cent", "\xC2\xA2"},
    {"pound", "\xC2\xA3"},
};

// The text of a character reference without its & and ;, none when it is no reference known
// here (it then stays as it stands). A non-breaking space is a space: what the cell shows, and a
// character Shift-JIS holds.
std::optional<std::string> Reference(std::string_view name) {
    if (name == "nbsp" || name == "ensp" || name == "emsp" || name == "thinsp") return " ";
    if (name.starts_with("#")) {
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        auto [p, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size())
            return std::nullopt;
        if (code == 0xA0) return " ";
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = utf8::kReplacement;
        std::string out;
        utf8::Append(out, code);
        return out;
    }
    for (const auto& e : kEntities)
        if (e.name == name) return std::string(e.text);
    return std::nullopt;
}

// Elements whose content is no text of the page.
bool IsRawText(std::string_view name) {
    return name == "script" || name == "style" || name == "title" || name == "textarea" ||
           name == "xmp";
}

// Elements that start a line of their own.
bool IsBlock(std::string_view name) {
    for (std::string_view n : {"p", "div", "li", "ul", "ol", "h1", "h2", "h3", "h4", "h5", "h6",
                               "table", "tr", "pre", "blockquote", "dl", "dt", "dd"})
        if (name == n) return true;
    return false;
}

struct Tag {
    std::string name; // lower case
    bool end = false;
    std::string Attribute(std::string_view raw, std::string_view wanted) const;
};

// Parses the text between < and >: its name and whether it ends an element.
Tag ParseTag(std::string_view raw) {
    Tag t;
    std::size_t i = 0;
    if (i < raw.size() && raw[i] == '/') {
        t.end = true;
        ++i;
    }
    while (i < raw.size() && !IsSpace(raw[i]) && raw[i] != '/' && raw[i] != '>')
        t.name += LowerAscii(raw[i++]);
    return t;
}

// An attribute's value (without its quotes; empty when it has none).
std::string Tag::Attribute(std::string_view raw, std::string_view wanted) const {
    std::size_t i = (end ? 1 : 0) + name.size();
    while (i < raw.size()) {
        while (i < raw.size() && (IsSpace(raw[i]) || raw[i] == '/'))
            ++i;
        std::size_t start = i;
        while (i < raw.size() && !IsSpace(raw[i]) && raw[i] != '=' && raw[i] != '/')
            ++i;
        const std::string attr = Lower(raw.substr(start, i - start));
        while (i < raw.size() && IsSpace(raw[i]))
            ++i;
        std::string value;
        if (i < raw.size() && raw[i] == '=') {
            ++i;
            while (i < raw.size() && IsSpace(raw[i]))
                ++i;
            if (i < raw.size() && (raw[i] == '"' || raw[i] == '\'')) {
                const char q = raw[i++];
                const std::size_t close = raw.find(q, i);
                const std::size_t stop = close == std::string_view::npos ? raw.size() : close;
                value = raw.substr(i, stop - i);
                i = stop + 1;
            } else {
                start = i;
                while (i < raw.size() && !IsSpace(raw[i]))
                    ++i;
                value = raw.substr(start, i - start);
            }
        }
        if (attr == wanted) return value;
        if (attr.empty()) ++i;
    }
    return {};
}

std::uint32_t Span(const std::string& v, std::uint32_t most) {
    std::uint32_t n = 1;
    const char* b = v.data();
    while (b < v.data() + v.size() && IsSpace(*b))
        ++b;
    auto [p, ec] = std::from_chars(b, v.data() + v.size(), n);
    if (ec == std::errc::result_out_of_range) return most;
    return ec == std::errc() && n >= 1 ? std::min(n, most) : 1;
}

// The first table of a page, read from its text.
class TableReader {
public:
    explicit TableReader(Sheet& sheet) : sheet_(sheet) {}

    bool found() const { return found_; }
    bool done() const { return done_; }

    void Feed(std::string_view s) {
        for (std::size_t i = 0; i < s.size() && !done_;) {
            switch (state_) {
            case State::Text: {
                const std::size_t stop = s.find_first_of("<&", i);
                const std::size_t end = stop == std::string_view::npos ? s.size() : stop;
                Text(s.substr(i, end - i));
                i = end;
                if (i == s.size()) break;
                buf_.clear();
                state_ = s[i] == '<' ? State::TagOpen : State::Reference;
                ++i;
                break;
            }
            case State::TagOpen:
                if (buf_.empty() && s[i] == '!') {
                    buf_.push_back('!');
                    ++i;
                } else if (buf_ == "!" && s[i] == '-') {
                    buf_.push_back('-'); // "!-"
                    ++i;
                } else if (buf_ == "!-" && s[i] == '-') {
                    state_ = State::Comment;
                    match_ = 0;
                    ++i;
                } else if (!buf_.empty()) { // <! other than a comment: up to its >
                    state_ = State::Declaration;
                } else if (s[i] == '/' || s[i] == '?' ||
                           (LowerAscii(s[i]) >= 'a' && LowerAscii(s[i]) <= 'z')) {
                    state_ = s[i] == '?' ? State::Declaration : State::Tag;
                } else { // a < that starts no tag is text
                    Text("<");
                    state_ = State::Text;
                }
                break;
            case State::Tag: {
                // Up to the > outside quoted values.
                for (; i < s.size(); ++i) {
                    const char c = s[i];
                    if (quote_) {
                        if (c == quote_) quote_ = 0;
                    } else if (c == '"' || c == '\'') {
                        // Only a value's quote: after = (and maybe spaces).
                        std::size_t k = buf_.size();
                        while (k > 0 && IsSpace(buf_[k - 1]))
                            --k;
                        if (k > 0 && buf_[k - 1] == '=') quote_ = c;
                    } else if (c == '>') {
                        break;
                    }
                    buf_ += c;
                    if (buf_.size() > kMaxTag)
                        throw BookFileError(ErrorKind::DamagedBook,
                                            "the page holds a tag beyond the limit");
                }
                if (i == s.size()) break;
                ++i;
                state_ = State::Text;
                OnTag(buf_);
                break;
            }
            case State::Comment:
                // Up to -->.
                for (; i < s.size() && match_ < 3; ++i) {
                    const char c = s[i];
                    if (c == '-')
                        match_ = match_ < 2 ? match_ + 1 : 2;
                    else if (c == '>' && match_ == 2)
                        match_ = 3;
                    else
                        match_ = 0;
                }
                if (match_ == 3) state_ = State::Text;
                break;
            case State::Declaration: {
                const std::size_t close = s.find('>', i);
                if (close == std::string_view::npos) {
                    i = s.size();
                } else {
                    i = close + 1;
                    state_ = State::Text;
                }
                break;
            }
            case State::Raw: {
                // Up to "</" and the element's name.
                const std::string end = "</" + raw_;
                for (; i < s.size() && match_ < end.size(); ++i)
                    match_ = LowerAscii(s[i]) == end[match_] ? match_ + 1 : s[i] == '<' ? 1 : 0;
                if (match_ == end.size()) {
                    buf_ = "/" + raw_;
                    state_ = State::Tag; // the rest of the end tag
                }
                break;
            }
            case State::Reference: {
                const char c = s[i];
                const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                       (c >= '0' && c <= '9') || c == '#';
                if (name_char && buf_.size() < 32) {
                    buf_ += c;
                    ++i;
                    break;
                }
                if (c == ';') {
                    if (auto text = Reference(buf_)) {
                        ++i;
                        state_ = State::Text;
                        Literal(*text);
                        break;
                    }
                }
                Text("&" + buf_); // no reference: as it stands
                state_ = State::Text;
                break;
            }
            }
        }
    }

    void Finish() {
        if (state_ == State::Reference) Text("&" + buf_);
        if (in_table_) EndRow();
    }

private:
    enum class State { Text, TagOpen, Tag, Comment, Declaration, Raw, Reference };

    void OnTag(std::string_view raw) {
        const Tag tag = ParseTag(raw);
        if (!tag.end && IsRawText(tag.name) && (raw.empty() || raw.back() != '/')) {
            raw_ = tag.name;
            state_ = State::Raw;
            match_ = 0;
            return;
        }
        if (tag.name == "table") {
            if (!tag.end) {
                if (level_++ == 0 && !found_) {
                    found_ = in_table_ = true;
                    return;
                }
            } else if (level_ > 0 && --level_ == 0 && in_table_) {
                EndRow();
                in_table_ = false;
                done_ = true;
                return;
            }
        }
        if (!in_table_) return;
        if (level_ == 1) {
            if (tag.name == "tr") {
                EndRow();
                if (!tag.end) in_row_ = true;
                return;
            }
            if (tag.name == "td" || tag.name == "th") {
                EndCell();
                if (!tag.end) StartCell(tag, raw);
                return;
            }
            if (tag.name == "thead" || tag.name == "tbody" || tag.name == "tfoot" ||
                tag.name == "caption" || tag.name == "colgroup") {
                EndRow();
                return;
            }
        }
        if (!in_cell_) return;
        if (tag.name == "br" && !tag.end)
            ++breaks_;
        else if ((tag.name == "td" || tag.name == "th") && !tag.end)
            space_ = true; // the cells of a table inside the cell: one after the other
        else if (IsBlock(tag.name) && line_has_text_ && breaks_ == 0)
            breaks_ = 1;
    }

    void StartCell(const Tag& tag, std::string_view raw) {
        if (!in_row_) in_row_ = true; // a cell outside any row starts one
        // The first column not spanned by a cell of a row above.
        col_ = covered_.Free(col_, row_);
        cell_col_ = col_;
        const std::uint32_t colspan = Span(tag.Attribute(raw, "colspan"), kMaxColSpan);
        const std::uint32_t rowspan = Span(tag.Attribute(raw, "rowspan"), kMaxRowSpan);
        if (rowspan > 1) covered_.Cover(cell_col_, cell_col_ + colspan, row_ + rowspan);
        if (covered_.exhausted())
            throw BookFileError(ErrorKind::BookTooLarge, "the table's spans cover too many cells");
        col_ = std::min<std::uint64_t>(col_ + colspan, kXlsxMaxColumns + std::uint64_t{1});
        if ((colspan > 1 || rowspan > 1) && row_ < kXlsxMaxRows && cell_col_ < kXlsxMaxColumns) {
            if (sheet_.merged.size() >= kMaxMergedRanges)
                throw BookFileError(ErrorKind::BookTooLarge,
                                    "the table holds too many merged cells");
            sheet_.merged.push_back(
                {static_cast<std::uint32_t>(row_), static_cast<std::uint32_t>(cell_col_),
                 static_cast<std::uint32_t>(
                     std::min<std::uint64_t>(row_ + rowspan - 1, kXlsxMaxRows - 1)),
                 static_cast<std::uint32_t>(
                     std::min<std::uint64_t>(col_ - 1, kXlsxMaxColumns - 1))});
        }
        in_cell_ = true;
        text_.Clear();
        line_has_text_ = space_ = false;
        breaks_ = 0;
    }

    void EndCell() {
        if (!in_cell_) return;
        in_cell_ = false;
        if (text_.empty()) return;
        if (row_ >= kXlsxMaxRows)
            throw BookFileError(ErrorKind::BookTooLarge, "the table holds more rows than a sheet");
        if (cell_col_ >= kXlsxMaxColumns)
            throw BookFileError(ErrorKind::BookTooLarge,
                                "the table holds more columns than a sheet");
        if (++cells_ > kMaxFileCells)
            throw BookFileError(ErrorKind::BookTooLarge, "the table holds too many cells");
        sheet_.Set(static_cast<int>(row_), static_cast<int>(cell_col_), MakeText(text_.Take()));
    }

    void EndRow() {
        EndCell();
        if (!in_row_) return;
        in_row_ = false;
        row_ = std::min<std::uint64_t>(row_ + 1, kXlsxMaxRows + std::uint64_t{1});
        col_ = 0;
    }

    // Character data: runs of white space are one space, none at the start or end of a line.
    void Text(std::string_view s) {
        if (!in_cell_) return;
        for (std::size_t i = 0; i < s.size();) {
            if (IsSpace(s[i])) {
                space_ = true;
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < s.size() && !IsSpace(s[end]))
                ++end;
            Literal(s.substr(i, end - i));
            i = end;
        }
    }
    // Text shown as it stands (a run of text, a reference's character), after the line breaks
    // and the space before it.
    void Literal(std::string_view s) {
        if (!in_cell_ || s.empty()) return;
        if (breaks_ > 0) {
            for (; breaks_ > 0; --breaks_)
                text_.Add("\n");
        } else if (space_ && line_has_text_) {
            text_.Add(" ");
        }
        text_.Add(s);
        line_has_text_ = true;
        space_ = false;
    }

    Sheet& sheet_;
    State state_ = State::Text;
    std::string buf_;       // the tag or reference being read
    std::string raw_;       // the element whose content is passed over
    std::size_t match_ = 0; // characters of the end being looked for, matched so far
    char quote_ = 0;
    int level_ = 0; // tables open
    bool found_ = false, done_ = false, in_table_ = false, in_row_ = false, in_cell_ = false;
    std::uint64_t row_ = 0, col_ = 0, cell_col_ = 0;
    std::size_t cells_ = 0;
    CoveredCells covered_; // by cells of rows above
    CappedText text_;
    bool line_has_text_ = false, space_ = false;
    int breaks_ = 0; // line breaks waiting for the text after them
};

// The charset a page declares in a meta element (or an XML declaration), lower case; empty when
// it declares none.
std::string DeclaredCharset(const std::string& head) {
    const std::string lower = Lower(head);
    if (lower.starts_with("<?xml")) {
        const std::string decl = lower.substr(0, lower.find("?>"));
        if (const std::size_t e = decl.find("encoding"); e != std::string::npos) {
            const std::size_t i = decl.find_first_of("\"'", e);
            const std::size_t end = i == std::string::npos ? i : decl.find(decl[i], i + 1);
            if (end != std::string::npos) return decl.substr(i + 1, end - i - 1);
        }
    }
    for (std::size_t meta = 0; (meta = lower.find("<meta", meta)) != std::string::npos;) {
        const std::string tag = lower.substr(meta, lower.find('>', meta) - meta);
        meta += 5;
        // charset="x", or content="text/html; charset=x"
        const std::size_t at = tag.find("charset");
        if (at == std::string::npos) continue;
        std::size_t i = at + 7;
        while (i < tag.size() && IsSpace(tag[i]))
            ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && (IsSpace(tag[i]) || tag[i] == '"' || tag[i] == '\''))
            ++i;
        std::size_t end = i;
        while (end < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[end])) ||
                                    tag[end] == '-' || tag[end] == '_'))
            ++end;
        if (end > i) return tag.substr(i, end - i);
    }
    return {};
}

} // namespace

Book ReadHtmlTable(const std::string& path) {
    TextFile file(path);
    const std::string charset = DeclaredCharset(file.Head(kCharsetScan));
    std::optional<TextEncoding> declared;
    bool known = true;
    if (charset == "utf-8" || charset == "utf8") {
        declared = TextEncoding::Utf8;
    } else if (charset == "shift_jis" || charset == "shift-jis" || charset == "sjis" ||
               charset == "x-sjis" || charset == "windows-31j" || charset == "cp932" ||
               charset == "ms932" || charset == "ms_kanji" || charset == "csshiftjis") {
        declared = TextEncoding::Cp932;
    } else if (!charset.empty() && !charset.starts_with("utf-16")) {
        known = false;
    }
    // A page in another encoding is read only when it is plain ASCII (which reads the same in
    // all of them).
    if (file.Decide(declared) == TextEncoding::Cp932 && !known)
        throw BookFileError(ErrorKind::UnknownEncoding,
                            "the page is in an encoding this program does not read (" + charset +
                                ")");
    auto sheet = std::make_shared<Sheet>();
    sheet->name = SheetNameOf(path);
    TableReader table(*sheet);
    std::string piece;
    while (!table.done() && file.Next(piece))
        table.Feed(piece);
    table.Finish();
    if (!table.found()) throw BookFileError(ErrorKind::HtmlFile, "a web page without a table");
    Book book;
    book.sheets.push_back(std::move(sheet));
    return book;
}

} // namespace qs::workbook
