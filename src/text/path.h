// The parts of a file name (UTF-8; separated by '/', on Windows also by '\').
#pragma once

#include "platform/platform.h"

#include <string>
#include <string_view>

namespace qs {

// Position of the last separator, or npos.
inline std::size_t LastSeparator(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (platform::IsSeparator(path[i - 1])) return i - 1;
    return std::string_view::npos;
}

// The folder part up to and including the last separator; empty when there is none.
inline std::string FolderOf(std::string_view path) {
    const auto slash = LastSeparator(path);
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// The part after the last separator.
inline std::string NameOf(std::string_view path) {
    const auto slash = LastSeparator(path);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The extension of the last part, dot included, with ASCII letters in upper case; empty when
// there is none.
inline std::string ExtensionUpper(std::string_view path) {
    const std::string name = NameOf(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

} // namespace qs
