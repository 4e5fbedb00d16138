/*
 * Builds one-line JSON objects as text. AppendJsonString quotes and escapes a string, and HexBytes
 * spells bytes as lowercase hex digits. JsonObject keeps its text in body_, which starts as "{"
 * and is closed only by str(), so the object can still grow after str() is called. Each Add writes
 * its key through Key and then appends its value in that value's JSON form.
 */
#include "cli/json.h"

#include <cstdio>

#include "text/utf8.h"

namespace qs::cli {

void AppendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t p = 0; p < s.size();) {
        const auto b = static_cast<unsigned char>(s[p]);
        if (b < 0x80) {
            switch (b) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (b < 0x20 || b == 0x7F) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", b);
                    out += esc;
                } else {
                    out += static_cast<char>(b);
                }
            }
            ++p;
            continue;
        }
        // A byte of 0x80 or above starts a multibyte sequence, which is decoded as a whole and
        // copied unchanged when it is valid.
        const utf8::Char c = utf8::Decode(s.substr(p));
        if (c.ok)
            out.append(s.substr(p, c.length));
        else
            out += utf8::kReplacementUtf8; // every broken byte: U+FFFD
        p += c.length;
    }
    out += '"';
}

std::string HexBytes(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void JsonObject::Key(std::string_view key) {
    // body_ is exactly "{" until the first key is written, so a longer body means a pair already
    // sits there and needs a comma before this one.
    if (body_.size() > 1) body_ += ',';
    AppendJsonString(body_, key);
    body_ += ':';
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view value) {
    Key(key);
    AppendJsonString(body_, value);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool value) {
    Key(key);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::int64_t value) {
    Key(key);
    body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
    Key(key);
    body_ += json;
    return *this;
}

} // namespace qs::cli
