#include "app/settings.h"

#include "text/func.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::app {

namespace {

constexpr int kLineCount = 7;
constexpr int kLastRadioIndex = 1;

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One line without its line end (LF, CR LF). At the end of the file: an empty text and true.
// False on a read error.
bool ReadLine(std::FILE* f, std::string& line) {
    line.clear();
    for (;;) {
        const int c = std::fgetc(f);
        if (c == EOF) return !std::ferror(f);
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

int RadioIndex(std::string_view text) {
    const int v = StrToIntZero(text);
    return v < 0 || v > kLastRadioIndex ? 0 : v;
}

std::string_view OneLine(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos ? std::string_view(text)
                                                           : std::string_view();
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

void LoadSettings(const std::string& fileName, WindowSettings& s) {
    if (!IsFile(fileName)) return;
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f) return;
    std::string line;
    for (int n = 1; n <= kLineCount; ++n) {
        if (!ReadLine(f, line)) break;
        switch (n) {
        case 1:
            s.Left = StrToIntZero(line);
            break;
        case 2:
            s.Top = StrToIntZero(line);
            break;
        case 3:
            s.Edit1 = line;
            break;
        case 4:
            s.Edit2 = line;
            break;
        case 5:
            s.Edit3 = line;
            break;
        case 6:
            s.RadioGroup1 = RadioIndex(line);
            break;
        case 7:
            s.RadioGroup2 = RadioIndex(line);
            break;
        }
    }
    std::fclose(f);
}

bool SaveSettings(const std::string& fileName, const WindowSettings& s) {
    // A settings file made read-only is kept as it is rather than replaced behind its back.
    if (::access(fileName.c_str(), F_OK) == 0 && ::access(fileName.c_str(), W_OK) != 0)
        return false;

    std::string text;
    const auto add = [&text](std::string_view line) { text.append(line).append("\r\n"); };
    add(std::to_string(s.Left));
    add(std::to_string(s.Top));
    add(OneLine(s.Edit1));
    add(OneLine(s.Edit2));
    add(OneLine(s.Edit3));
    add(std::to_string(s.RadioGroup1));
    add(std::to_string(s.RadioGroup2));

    // Written beside the target under a unique name, then renamed over it.
    std::string temp = fileName + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    // mkstemp makes the file private; give it the permissions a newly created file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), fileName.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

} // namespace qs::app
