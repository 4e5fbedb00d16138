// Separated text, parsed as it is decoded: one piece of the file at a time, each field cut at
// what a cell holds, so that neither a long field nor a long file is held whole.
#include "workbook/capped_text.h"
#include "workbook/csv/csv.h"
#include "workbook/error.h"
#include "workbook/text_file.h"

namespace qs::workbook {

namespace {

[[noreturn]] void TooLarge(const std::string& what) {
    throw BookFileError(ErrorKind::BookTooLarge, "the text holds " + what);
}

// The separator of a text whose name does not give one: a tab in its first line makes it
// tab-separated.
char SeparatorOf(std::string_view first_piece) {
    const std::size_t end = first_piece.find_first_of("\r\n");
    return first_piece.substr(0, end).find('\t') != std::string_view::npos ? '\t' : ',';
}

class Parser {
public:
    Parser(Sheet& sheet, char separator) : sheet_(sheet), sep_(separator) {}

    void Feed(std::string_view s) {
        for (std::size_t i = 0; i < s.size();) {
            const char c = s[i];
            if (skip_lf_) {
                skip_lf_ = false;
                if (c == '\n') {
                    ++i;
                    continue;
                }
            }
            switch (state_) {
            case State::FieldStart:
                if (c == '"') {
                    state_ = State::Quoted;
                    ++i;
                    continue;
                }
                state_ = State::Plain;
                continue;
            case State::Plain: {
                // Up to the next separator or line end, as it stands.
                const std::size_t end = Special(s, i);
                field_.Add(s.substr(i, end - i));
                i = end;
                if (i == s.size()) continue;
                EndField();
                if (s[i] != sep_) EndRecord(s[i] == '\r');
                ++i;
                continue;
            }
            case State::Quoted: {
                const std::size_t quote = s.find('"', i);
                const std::size_t end = quote == std::string_view::npos ? s.size() : quote;
                field_.Add(s.substr(i, end - i));
                i = end;
                if (i == s.size()) continue;
                state_ = State::QuoteSeen;
                ++i;
                continue;
            }
            case State::QuoteSeen:
                // "" inside quotes is a quote; any other character closes the quotes, and what
                // follows up to the separator is added as it stands.
                if (c == '"') {
                    field_.Add("\"");
                    state_ = State::Quoted;
                    ++i;
                } else {
                    state_ = State::Plain;
                }
                continue;
            }
        }
    }

    void Finish() {
        if (state_ != State::FieldStart || col_ > 0) {
            EndField();
            EndRecord(false);
        }
    }

private:
    enum class State { FieldStart, Plain, Quoted, QuoteSeen };

    std::size_t Special(std::string_view s, std::size_t from) const {
        for (std::size_t i = from; i < s.size(); ++i)
            if (s[i] == sep_ || s[i] == '\n' || s[i] == '\r') return i;
        return s.size();
    }

    void EndField() {
        if (!field_.empty()) {
            if (row_ >= kXlsxMaxRows) TooLarge("more rows than a sheet holds");
            if (col_ >= kXlsxMaxColumns) TooLarge("more columns than a sheet holds");
            if (++cells_ > kMaxFileCells) TooLarge("too many cells");
            sheet_.Set(static_cast<int>(row_), static_cast<int>(col_), MakeText(field_.Take()));
        }
        field_.Clear();
        ++col_;
        state_ = State::FieldStart;
    }
    void EndRecord(bool cr) {
        ++row_;
        col_ = 0;
        skip_lf_ = cr;
        state_ = State::FieldStart;
    }

    Sheet& sheet_;
    const char sep_;
    State state_ = State::FieldStart;
    bool skip_lf_ = false; // a CR ended the record: an LF right after it belongs to it
    std::size_t row_ = 0, col_ = 0, cells_ = 0;
    CappedText field_;
};

} // namespace

Book ReadDelimitedText(const std::string& path, char separator) {
    TextFile file(path);
    file.Decide();
    auto sheet = std::make_shared<Sheet>();
    sheet->name = SheetNameOf(path);
    std::string piece;
    std::optional<Parser> parser;
    while (file.Next(piece)) {
        if (!parser) parser.emplace(*sheet, separator ? separator : SeparatorOf(piece));
        parser->Feed(piece);
    }
    if (parser) parser->Finish();
    Book book;
    book.sheets.push_back(std::move(sheet));
    return book;
}

} // namespace qs::workbook
