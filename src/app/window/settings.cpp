#include "app/window/settings.h"

#include "platform/platform.h"
#include "platform/replace.h"
#include "text/func.h"

#include <string_view>

namespace qs::app {

namespace {

constexpr int kLineCount = 8;
constexpr int kLastRadioIndex = 1;
constexpr int kLastSpreadsheetIndex = 2;

// The settings file is small; more than this is not a settings file.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// One line without its line end (LF, CR LF) from the front of text, which loses it. At the end:
// an empty text.
void ReadLine(std::string_view& text, std::string& line) {
    const auto end = text.find('\n');
    line.assign(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

// The whole file, or false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string& bytes) {
    platform::Handle f = platform::kNoHandle;
    if (platform::OpenForReading(path, f) != 0) return false;
    bool ok = true;
    char piece[4096];
    for (;;) {
        std::size_t got = 0;
        if (platform::Read(f, piece, sizeof piece, got) != 0) ok = false;
        if (!ok || got == 0) break;
        bytes.append(piece, got);
        if (bytes.size() > kMaxSettingsBytes) ok = false;
    }
    platform::Close(f);
    return ok;
}

int RadioIndex(std::string_view text, int last = kLastRadioIndex) {
    const int v = StrToIntZero(text);
    return v < 0 || v > last ? 0 : v;
}

std::string_view OneLine(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos ? std::string_view(text)
                                                           : std::string_view();
}

} // namespace

void LoadSettings(const std::string& fileName, WindowSettings& s) {
    if (!platform::IsFile(fileName)) return;
    std::string bytes;
    const bool whole = ReadSmallFile(fileName, bytes);
    std::string_view rest = bytes;
    std::string line;
    for (int n = 1; n <= kLineCount; ++n) {
        if (rest.empty() && !whole) break;
        ReadLine(rest, line);
        switch (n) {
        case 1:
            s.Left = StrToIntZero(line);
            break;
        case 2:
            s.Top = StrToIntZero(line);
            break;
        case 3:
            s.DrawingFolder = line;
            break;
        case 4:
            s.BookName = line;
            break;
        case 5:
            s.BookPath = line;
            break;
        case 6:
            s.FileNames = RadioIndex(line);
            break;
        case 7:
            s.MemoCells = RadioIndex(line);
            break;
        case 8:
            s.Spreadsheet = RadioIndex(line, kLastSpreadsheetIndex);
            break;
        }
    }
}

bool SaveSettings(const std::string& fileName, const WindowSettings& s) {
    std::string text;
    const auto add = [&text](std::string_view line) { text.append(line).append("\r\n"); };
    add(std::to_string(s.Left));
    add(std::to_string(s.Top));
    add(OneLine(s.DrawingFolder));
    add(OneLine(s.BookName));
    add(OneLine(s.BookPath));
    add(std::to_string(s.FileNames));
    add(std::to_string(s.MemoCells));
    add(std::to_string(s.Spreadsheet));

    // Written beside the target, then put in its place as every saved file is: a link stays a
    // link, and a settings file made read-only is kept as it is rather than replaced behind its
    // back.
    platform::Replacement replacement;
    platform::Handle file = platform::kNoHandle;
    if (replacement.Start(fileName) || replacement.Create(file)) return false;
    if (platform::Write(file, text.data(), text.size()) != 0) return false;
    return !replacement.Finish();
}

} // namespace qs::app
