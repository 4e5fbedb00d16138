// What this layer does the same way on every system, on top of its interface.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <random>

namespace qs::platform {

namespace {

// The folder part of target with its separator ("./" for a bare name).
std::string FolderBeside(const std::string& target) {
    // Walks back from the end to just past the last separator. "dir/plan.jww" stops at 4 and gives
    // "dir/"; a bare "plan.jww" reaches 0 and gives "./".
    std::size_t cut = target.size();
    while (cut > 0 && !IsSeparator(target[cut - 1]))
        --cut;
    return cut == 0 ? std::string{'.', kSeparator} : target.substr(0, cut);
}

constexpr std::string_view kTemporaryPrefix = ".qs-";
constexpr std::string_view kTemporaryEnd = ".tmp";
// The length of every name CreateBeside makes: prefix 4, process id 8, dash 1, random number 16,
// end 4, so 33.
constexpr std::size_t kTemporaryNameLength = 4 + 8 + 1 + 16 + 4;

// Only digits and lowercase letters count, as %lx and %llx write them; an empty part is refused.
bool IsHex(std::string_view s) {
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return !s.empty();
}

} // namespace

std::string UserLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (std::string value = EnvironmentValue(name); !value.empty()) return value;
    return SystemLanguage();
}

std::uint64_t RandomNumber() {
    // One generator per thread, seeded once, so threads never share its state.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return random();
}

namespace {

int CreateBeside(const std::string& target, Handle& file, std::string& path, unsigned permissions,
                 const char* end) {
    const std::string folder = FolderBeside(target);
    for (int attempt = 0;; ++attempt) {
        char name[64];
        // The id is cut to 32 bits so that %08lx writes exactly 8 digits and the name keeps its
        // fixed length.
        std::snprintf(name, sizeof name, ".qs-%08lx-%016llx%s", ProcessId() & 0xFFFFFFFFul,
                      static_cast<unsigned long long>(RandomNumber()), end);
        path = folder + name;
        const int e = CreateForWriting(path, Create::Exclusive, permissions, file);
        if (e == 0) {
            // The lock tells a cleaner of another run that this file's writer still runs.
            LockFile(file);
            return 0;
        }
        // Only a taken name is tried again, 17 tries in all (attempts 0 to 16); any other error,
        // or a seventeenth taken name, is answered with path naming the last try.
        if (e != EEXIST || attempt >= 16) return e;
    }
}

} // namespace

int CreateTemporaryBeside(const std::string& target, Handle& file, std::string& path,
                          unsigned permissions) {
    return CreateBeside(target, file, path, permissions, ".tmp");
}

int CreateBackupBeside(const std::string& target, Handle& file, std::string& path) {
    return CreateBeside(target, file, path, 0600, ".bak");
}

unsigned long TemporaryOwner(std::string_view name) {
    // The offsets follow that layout: the id's digits at 4 to 11, the dash at 12, the random
    // digits at 13 to 28. A ".bak" name fails the end test and gives 0.
    if (name.size() != kTemporaryNameLength || !name.starts_with(kTemporaryPrefix) ||
        !name.ends_with(kTemporaryEnd) || name[12] != '-' || !IsHex(name.substr(4, 8)) ||
        !IsHex(name.substr(13, 16)))
        return 0;
    return std::stoul(std::string(name.substr(4, 8)), nullptr, 16);
}

int RemoveOrphanTemporaries(const std::string& folder) {
    std::vector<std::string> names;
    // An empty folder stands for the current one; a folder that cannot be listed counts as nothing
    // removed.
    if (ListFolder(folder.empty() ? std::string{'.'} : folder, names) != 0) return 0;
    int removed = 0;
    for (const auto& name : names) {
        const unsigned long owner = TemporaryOwner(name);
        // Skips other names, this process's own files (compared cut to 32 bits as the names hold
        // them), and files whose writer still runs.
        if (owner == 0 || owner == (ProcessId() & 0xFFFFFFFFul) || ProcessIsRunning(owner))
            continue;
        // A writer on another machine has another process id space; its lock still tells, and
        // where there are no locks nothing does: the file stays.
        if (RemoveAbandonedFile(folder, name) == 0) ++removed;
    }
    return removed;
}

int CreateShortNameBeside(const std::string& target, Handle& file, std::string& path,
                          unsigned permissions) {
    const std::string folder = FolderBeside(target);
    std::size_t dot = target.size();
    // The scan stops at a dot or a separator, so the extension comes from the last part only:
    // "dir/plan.jww" gives ".jww", "v1.2/plan" gives "".
    while (dot > 0 && target[dot - 1] != '.' && !IsSeparator(target[dot - 1]))
        --dot;
    const std::string ext = dot > 0 && target[dot - 1] == '.' ? target.substr(dot - 1) : "";
    // Up to 64 of the 65536 short names are tried. Unlike CreateBeside, the file is not locked.
    for (int attempt = 0; attempt < 64; ++attempt) {
        char name[16];
        std::snprintf(name, sizeof name, "~qs%04x",
                      static_cast<unsigned>(RandomNumber() & 0xFFFFu));
        path = folder + name + ext;
        const int e = CreateForWriting(path, Create::Exclusive, permissions, file);
        if (e != EEXIST) return e;
    }
    // All 64 tries found the name taken.
    return EEXIST;
}

} // namespace qs::platform
