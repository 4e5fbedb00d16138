// A minimal writer of one-line JSON objects for the command line's reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qs::cli {

// Appends s as a JSON string; bytes that are not valid UTF-8 become U+FFFD.
void AppendJsonString(std::string& out, std::string_view s);
std::string HexBytes(std::string_view bytes);

class JsonObject {
public:
    JsonObject& Add(std::string_view key, std::string_view value);
    JsonObject& Add(std::string_view key, const char* value) {
        return Add(key, std::string_view(value));
    }
    JsonObject& Add(std::string_view key, bool value);
    JsonObject& Add(std::string_view key, std::int64_t value);
    JsonObject& Add(std::string_view key, int value) {
        return Add(key, static_cast<std::int64_t>(value));
    }
    // value must already be JSON.
    JsonObject& AddRaw(std::string_view key, std::string_view json);
    std::string str() const { return body_ + "}"; }

private:
    void Key(std::string_view key);
    std::string body_ = "{";
};

} // namespace qs::cli
