#include "app/jobs/drawing_names.h"

#include "platform/platform.h"
#include "text/codepage.h"
#include "text/func.h"
#include "text/path.h"
#include "text/utf8.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

namespace qs::app {

namespace {

// --- the file system, in three small questions (names are UTF-8 on every system) ---

// Names in folder; empty when it cannot be read.
std::vector<std::string> EntriesOf(const std::string& folder) {
    std::vector<std::string> names;
    platform::ListFolder(folder.empty() ? std::string(".") : folder, names);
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

// A name as it is compared: composed (NFC), each letter the code page holds in lower case.
std::u32string FoldedKey(const std::string& name) {
    const std::string composed = platform::NormalForm(name, true);
    std::u32string key;
    key.reserve(composed.size());
    for (std::size_t pos = 0; pos < composed.size();)
        key.push_back(FoldCase(NextCodePoint(composed, pos)));
    return key;
}

// --- names that are not UTF-8 ---

bool IsUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Char c = utf8::Decode(text.substr(pos));
        if (!c.ok) return false;
        pos += c.length;
    }
    return true;
}

// The bytes of a name read as CP932, where they are that and turn back into the same bytes (and
// hold no "\", which column A takes for a separator).
std::optional<std::string> Cp932Reading(const std::string& name) {
    const auto reading = TryCp932ToUtf8(name);
    if (!reading || reading->find('\\') != std::string::npos) return std::nullopt;
    const auto back = TryUtf8ToCp932(*reading);
    if (!back || *back != name) return std::nullopt;
    return reading;
}

// Each byte that begins no UTF-8 character, each '<' and each '\' (a separator in column A) as
// "<XX>".
std::string Escaped(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t pos = 0; pos < name.size();) {
        const utf8::Char c = utf8::Decode(std::string_view(name).substr(pos));
        if (c.ok && name[pos] != '<' && name[pos] != '\\') {
            out.append(name, pos, c.length);
            pos += c.length;
            continue;
        }
        const auto b = static_cast<unsigned char>(name[pos++]);
        out += '<';
        out += kHex[b >> 4];
        out += kHex[b & 15];
        out += '>';
    }
    return out;
}

int HexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The bytes an escaped name stands for ("<XX>" back to its byte); nullopt where it holds none.
std::optional<std::string> Unescaped(const std::string& text) {
    std::string out;
    bool any = false;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] == '<' && pos + 3 < text.size() && text[pos + 3] == '>' &&
            HexDigit(text[pos + 1]) >= 0 && HexDigit(text[pos + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[pos + 1]) * 16 + HexDigit(text[pos + 2]));
            pos += 3;
            any = true;
        } else {
            out += text[pos];
        }
    }
    if (!any) return std::nullopt;
    return out;
}

// How column A spells an entry of a folder without looking at its neighbours: the name itself
// when it is UTF-8, else its CP932 reading, else its escaped form.
std::string Spelling(const std::string& name) {
    if (IsUtf8(name)) return name;
    if (auto reading = Cp932Reading(name)) return *reading;
    return Escaped(name);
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

// The names under which a part of column A may stand in its folder as it is, each one status to
// ask: the text itself; in the other normal form (macOS writes names decomposed); an escaped
// name's bytes; and where names are bytes, the text's CP932 bytes (a share mounted without
// conversion).
std::vector<std::string> DirectSpellings(const std::string& part) {
    std::vector<std::string> spellings{part};
    const auto add = [&](std::string s) {
        if (std::find(spellings.begin(), spellings.end(), s) == spellings.end())
            spellings.push_back(std::move(s));
    };
    add(platform::NormalForm(part, true));
    add(platform::NormalForm(part, false));
    if (auto bytes = Unescaped(part); bytes && !IsUtf8(*bytes)) add(std::move(*bytes));
    if constexpr (platform::kSeparator == '/') {
        if (auto bytes = TryUtf8ToCp932(part); bytes && !IsUtf8(*bytes)) add(std::move(*bytes));
    }
    return spellings;
}

// Finds the entry of folder (ending with '/' or empty) that part names: a file when file, else a
// folder. First under the names it may stand as (DirectSpellings), kept as the folder stores
// them; else the entries whose spelling in column A equals part in NFC, and when there is none,
// those that equal it ignoring letter case too: one is taken, several make it ambiguous.
NameLookup FindEntry(const std::string& folder, const std::string& part, bool file,
                     std::string& entry, platform::Status& status, NameLookupMemory* memory) {
    // One status each, kept for the caller.
    const auto isKind = [&](const std::string& name) {
        return platform::GetStatus(folder + name, status, true, platform::Detail::Kind) == 0 &&
               status.kind == (file ? platform::Kind::Regular : platform::Kind::Folder);
    };
    for (const std::string& spelling : DirectSpellings(part)) {
        if (!isKind(spelling)) continue;
        // Where names ignore letter case the test also passes for another spelling: the
        // drawing keeps the name it has.
        entry = platform::StoredName(folder + spelling, memory ? &memory->caseKeeping : nullptr);
        return NameLookup::Found;
    }
    const std::u32string wanted = FoldedKey(part);
    const std::string composed = platform::NormalForm(part, true);
    std::vector<std::string> same, sameIgnoringCase;
    for (auto& name : EntriesOf(folder)) {
        const std::string spelling = Spelling(name);
        if (FoldedKey(spelling) != wanted || !isKind(name)) continue;
        (platform::NormalForm(spelling, true) == composed ? same : sameIgnoringCase)
            .push_back(std::move(name));
    }
    const std::vector<std::string>& matches = same.empty() ? sameIgnoringCase : same;
    if (matches.size() > 1) return NameLookup::Ambiguous;
    if (matches.empty()) return NameLookup::NotFound;
    entry = matches.front();
    isKind(entry);
    return NameLookup::Found;
}

// Walks parts from folder (ending with '/'), each part found by FindEntry; the last part must be
// a file.
ResolvedName Walk(std::string folder, const std::vector<std::string>& parts,
                  NameLookupMemory* memory) {
    if (parts.empty()) return {NameLookup::NotFound, {}, {}};
    platform::Status status;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (parts[i] == "..") {
            if (last) return {NameLookup::NotFound, {}, {}};
            folder += "../";
            continue;
        }
        std::string entry;
        const NameLookup found = FindEntry(folder, parts[i], last, entry, status, memory);
        if (found != NameLookup::Found) return {found, {}, {}};
        folder += last ? entry : entry + "/";
    }
    return {NameLookup::Found, folder, status};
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

ResolvedName Resolve(std::string name, const std::string& bookFolder, NameLookupMemory* memory) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty()) return {NameLookup::Empty, {}, {}};
    const bool windowsPath = IsWindowsFullPath(name);
    if (!windowsPath && name.front() != '/') return Walk(bookFolder, SplitPath(name), memory);

    // A full path: here when this system has it, else its file name beside the workbook.
    ResolvedName direct{NameLookup::NotFound, {}, {}};
    if (const std::string root = FullPathRoot(name); !root.empty())
        direct = Walk(root, SplitPath(name.substr(root.size())), memory);
    if (direct.lookup == NameLookup::Found) return direct;
    std::string fileName = NameOf(name);
    if (windowsPath && name.find('/') == std::string::npos) fileName = name.substr(2); // "C:a.jww"
    ResolvedName beside = Walk(bookFolder, SplitPath(fileName), memory);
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
    return FoldedKey(a) == FoldedKey(b);
}

std::string NameForCell(const std::string& path, const std::string& text, bool& unreadable) {
    unreadable = false;
    if (IsUtf8(text)) return text;
    // The folder of each part is path's: text is path's end.
    const bool suffix = text.size() <= path.size() &&
                        path.compare(path.size() - text.size(), text.size(), text) == 0;
    const std::string base = suffix ? path.substr(0, path.size() - text.size()) : std::string();
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !platform::IsSeparator(text[end]))
            ++end;
        const std::string part = text.substr(start, end - start);
        if (IsUtf8(part)) {
            out += part;
        } else {
            unreadable = true;
            // The reading is taken only where no file answers to it already: that file would be
            // the one found.
            const auto reading = Cp932Reading(part);
            const std::string folder = base + text.substr(0, start);
            out += reading && (!suffix || !platform::Exists(folder + *reading)) ? *reading
                                                                                : Escaped(part);
        }
        if (end < text.size()) out += text[end];
        start = end + 1;
    }
    return out;
}

std::string TrimName(const std::string& cell) {
    return TrimLeading(TrimTrailing(cell));
}

ResolvedName ResolveDrawingName(const std::string& cell, const std::string& bookFolder,
                                NameLookupMemory* memory) {
    if (TrimName(cell).empty()) return {NameLookup::Empty, {}, {}};
    // The cell's text as it stands comes first: where names may end or begin with spaces, "a.jww "
    // is another drawing than "a.jww". Only where no file carries the text are the spaces after
    // it, and then those before it, dropped.
    const std::string trailingDropped = TrimTrailing(cell);
    const std::string candidates[] = {cell, trailingDropped, TrimLeading(trailingDropped)};
    ResolvedName found{NameLookup::NotFound, {}, {}};
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        if (i > 0 && candidates[i] == candidates[i - 1]) continue;
        ResolvedName r = Resolve(candidates[i], bookFolder, memory);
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
