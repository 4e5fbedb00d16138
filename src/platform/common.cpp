// What this layer does the same way on every system, on top of its interface.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <random>

namespace qs::platform {

std::uint64_t RandomNumber() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return random();
}

int CreateTemporaryBeside(const std::string& target, Handle& file, std::string& path) {
    std::size_t cut = target.size();
    while (cut > 0 && !IsSeparator(target[cut - 1]))
        --cut;
    const std::string folder = cut == 0 ? std::string{'.', kSeparator} : target.substr(0, cut);
    const std::string prefix = folder + "." + target.substr(cut) + ".";
    for (int attempt = 0;; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx",
                      static_cast<unsigned long long>(RandomNumber()));
        path = prefix + suffix + ".tmp";
        const int e = CreateForWriting(path, Create::Exclusive, 0666, file);
        if (e == 0) return 0;
        if (e != EEXIST || attempt >= 16) return e;
    }
}

} // namespace qs::platform
