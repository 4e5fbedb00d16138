// The parts of a file name ('/'-separated, bytes as the system has them).
#pragma once

#include <string>
#include <string_view>

namespace qs {

// The folder part up to and including the last '/'; empty when there is none.
inline std::string FolderOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// The part after the last '/'.
inline std::string NameOf(std::string_view path) {
    const auto slash = path.rfind('/');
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
