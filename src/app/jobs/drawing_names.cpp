#include "app/jobs/drawing_names.h"

#include "platform/platform.h"
#include "text/codepage.h"
#include "text/func.h"
#include "text/path.h"
#include "text/utf8.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace qs::app {

namespace {

// --- the file system, in three small questions (names are UTF-8 on every system) ---

bool IsRegularFile(const std::string& path) {
    return !path.empty() && platform::IsFile(path);
}

bool IsFolder(const std::string& path) {
    return !path.empty() && platform::IsFolder(path);
}

// Names of the files (or of the folders) in folder; empty when it cannot be read.
std::vector<std::string> EntriesOf(const std::string& folder, bool folders) {
    const std::string where = folder.empty() ? std::string(".") : folder;
    std::vector<std::string> all, names;
    if (platform::ListFolder(where, all) != 0) return names;
    const std::string prefix =
        platform::IsSeparator(where.back()) ? where : where + platform::kSeparator;
    for (auto& name : all)
        if (folders ? platform::IsFolder(prefix + name) : platform::IsFile(prefix + name))
            names.push_back(std::move(name));
    return names;
}

// --- letter case ---

// One code point of UTF-8 from text at pos (advanced); a byte that begins no well-formed
// character is returned as 0x110000 + byte, so that it compares only with itself.
char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
    const auto b = static_cast<unsigned char>(text[pos]);
    const utf8::Char c = utf8::Decode(text.substr(pos));
    pos += c.length;
    return c.ok ? c.code : 0x110000 + b;
}

// Upper-case letters that the drawings' code page holds, as their lower case.
char32_t FoldCase(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c >= U'\uFF21' && c <= U'\uFF3A') return c + 0x20;                   // full-width Latin
    if (c >= U'\u0391' && c <= U'\u03A9' && c != U'\u03A2') return c + 0x20; // Greek
    if (c >= U'\u0410' && c <= U'\u042F') return c + 0x20;                   // Cyrillic
    if (c == U'\u0401') return U'\u0451';
    return c;
}

// --- the list's order ---

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// What DrawingNameLess compares first: whether the name lies outside the code page, then its
// bytes (CP932, else UTF-8) with one-byte ASCII letters in lower case.
struct SortKey {
    bool outside;
    std::string bytes;
};

SortKey KeyOf(const std::string& name) {
    const auto cp932 = TryUtf8ToCp932(name);
    SortKey key{!cp932, cp932 ? *cp932 : name};
    for (std::size_t i = 0; i < key.bytes.size(); ++i) {
        if (!key.outside && IsLeadByte(static_cast<unsigned char>(key.bytes[i])))
            ++i; // the trail byte of a two-byte character is no letter
        else
            key.bytes[i] = LowerAscii(key.bytes[i]);
    }
    return key;
}

bool KeyLess(const SortKey& a, const SortKey& b) {
    if (a.outside != b.outside) return b.outside;
    return std::lexicographical_compare(
        a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
}

// --- name resolution ---

bool IsSpaceAt(std::string_view text, std::size_t pos, std::size_t& length) {
    static constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
    if (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n') {
        length = 1;
        return true;
    }
    if (text.substr(pos, 3) == kIdeographicSpace) {
        length = 3;
        return true;
    }
    return false;
}

std::string TrimTrailing(std::string_view text) {
    std::size_t end = text.size();
    for (;;) {
        std::size_t length = 0;
        if (end >= 1 && IsSpaceAt(text, end - 1, length) && length == 1)
            end -= 1;
        else if (end >= 3 && IsSpaceAt(text, end - 3, length) && length == 3)
            end -= 3;
        else
            break;
    }
    return std::string(text.substr(0, end));
}

std::string TrimLeading(std::string_view text) {
    std::size_t start = 0, length = 0;
    while (start < text.size() && IsSpaceAt(text, start, length))
        start += length;
    return std::string(text.substr(start));
}

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = slash + 1;
    }
    return parts;
}

// Walks parts from folder (ending with '/'), each part by its exact name or else by the single
// entry matching it ignoring letter case; the last part must be a file.
ResolvedName Walk(std::string folder, const std::vector<std::string>& parts) {
    if (parts.empty()) return {NameLookup::NotFound, {}};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const std::string exact = folder + parts[i];
        if (parts[i] == "..") {
            if (last) return {NameLookup::NotFound, {}};
            folder = exact + "/";
            continue;
        }
        if (last ? IsRegularFile(exact) : IsFolder(exact)) {
            // Where names ignore letter case the exact test also passes for another spelling:
            // the drawing keeps the name it has.
            const std::string stored = platform::StoredName(exact);
            folder += last ? stored : stored + "/";
            continue;
        }
        std::vector<std::string> matches;
        for (const auto& entry : EntriesOf(folder, !last))
            if (SameNameIgnoringCase(entry, parts[i])) matches.push_back(entry);
        if (matches.size() > 1) return {NameLookup::Ambiguous, {}};
        if (matches.empty()) return {NameLookup::NotFound, {}};
        folder += last ? matches.front() : matches.front() + "/";
    }
    return {NameLookup::Found, folder};
}

// "C:..." (a drive) or "//server/share/..." once separators are '/'.
bool IsWindowsFullPath(const std::string& name) {
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    return drive || name.rfind("//", 0) == 0;
}

// The root of a path that this system takes as full, never relative to some current folder
// (separators already '/'): "/" on POSIX; "C:/" or "//server/share/" on Windows, where "/a" and
// "C:a" depend on the current drive and folder. Empty for any other path.
std::string FullPathRoot(const std::string& name) {
    if constexpr (platform::kSeparator == '/') {
        return name.front() == '/' && name.rfind("//", 0) != 0 ? "/" : "";
    } else {
        if (name.size() >= 3 && name[1] == ':' && name[2] == '/' && IsWindowsFullPath(name))
            return name.substr(0, 3);
        if (name.rfind("//", 0) != 0) return {};
        const std::size_t server = name.find('/', 2);
        if (server == std::string::npos || server == 2) return {};
        const std::size_t share = name.find('/', server + 1);
        if (share == std::string::npos || share == server + 1) return {};
        return name.substr(0, share + 1);
    }
}

ResolvedName Resolve(std::string name, const std::string& bookFolder) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty()) return {NameLookup::Empty, {}};
    const bool windowsPath = IsWindowsFullPath(name);
    if (!windowsPath && name.front() != '/') return Walk(bookFolder, SplitPath(name));

    // A full path: here when this system has it, else its file name beside the workbook.
    ResolvedName direct{NameLookup::NotFound, {}};
    if (const std::string root = FullPathRoot(name); !root.empty())
        direct = Walk(root, SplitPath(name.substr(root.size())));
    if (direct.lookup == NameLookup::Found) return direct;
    std::string fileName = NameOf(name);
    if (windowsPath && name.find('/') == std::string::npos) fileName = name.substr(2); // "C:a.jww"
    ResolvedName beside = Walk(bookFolder, SplitPath(fileName));
    if (beside.lookup == NameLookup::NotFound && direct.lookup == NameLookup::Ambiguous)
        return direct;
    return beside;
}

} // namespace

bool DrawingNameLess(const std::string& a, const std::string& b) {
    const SortKey ka = KeyOf(a), kb = KeyOf(b);
    if (KeyLess(ka, kb)) return true;
    if (KeyLess(kb, ka)) return false;
    return a < b;
}

namespace {

// Sorts texts by DrawingNameLess of the name each one gives, then by the texts themselves, with
// each name's key made once rather than at every comparison (a code-page conversion each).
template <typename NameFn> void SortByName(std::vector<std::string>& texts, NameFn nameOf) {
    struct Entry {
        SortKey key;
        std::string name;
        std::string text;
    };
    std::vector<Entry> entries;
    entries.reserve(texts.size());
    for (auto& text : texts) {
        std::string name = nameOf(text);
        SortKey key = KeyOf(name);
        entries.push_back({std::move(key), std::move(name), std::move(text)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (KeyLess(a.key, b.key)) return true;
        if (KeyLess(b.key, a.key)) return false;
        return a.name != b.name ? a.name < b.name : a.text < b.text;
    });
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = std::move(entries[i].text);
}

} // namespace

void SortDrawingNames(std::vector<std::string>& names) {
    SortByName(names, [](const std::string& name) { return name; });
}

void SortDrawingPaths(std::vector<std::string>& paths) {
    SortByName(paths, [](const std::string& path) { return NameOf(path); });
}

bool IsDrawingName(const std::string& name) {
    return ExtensionUpper(name) == ".JWW";
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (FoldCase(NextCodePoint(a, i)) != FoldCase(NextCodePoint(b, j))) return false;
    return i == a.size() && j == b.size();
}

std::string TrimName(const std::string& cell) {
    return TrimLeading(TrimTrailing(cell));
}

ResolvedName ResolveDrawingName(const std::string& cell, const std::string& bookFolder) {
    if (TrimName(cell).empty()) return {NameLookup::Empty, {}};
    // The cell's text as it stands comes first: where names may end or begin with spaces, "a.jww "
    // is another drawing than "a.jww". Only where no file carries the text are the spaces after
    // it, and then those before it, dropped.
    const std::string trailingDropped = TrimTrailing(cell);
    const std::string candidates[] = {cell, trailingDropped, TrimLeading(trailingDropped)};
    ResolvedName found{NameLookup::NotFound, {}};
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        if (i > 0 && candidates[i] == candidates[i - 1]) continue;
        ResolvedName r = Resolve(candidates[i], bookFolder);
        if (r.lookup == NameLookup::Found) {
            // One separator throughout, the system's: the path is shown as found.
            std::replace_if(
                r.path.begin(), r.path.end(), [](char c) { return platform::IsSeparator(c); },
                platform::kSeparator);
            return r;
        }
        if (found.lookup == NameLookup::NotFound) found = std::move(r); // the first ambiguity
    }
    return found;
}

} // namespace qs::app
