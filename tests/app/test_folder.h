// A fresh folder under the system's temporary folder, removed with its contents afterwards.
#pragma once

#include "platform/platform.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace qs::test {

// Owns one newly made folder for the life of the object and removes it, with everything inside,
// when the object is destroyed; copying is deleted so only one owner ever removes it.
class TestFolder {
public:
    // A nonzero answer from MakePrivateFolder is treated as failure and throws; the path gets a
    // trailing '/' so names can be appended directly.
    TestFolder() {
        std::string folder;
        if (platform::MakePrivateFolder(platform::TemporaryFolder(), "qs-app-", folder) != 0)
            throw std::runtime_error("cannot create a test folder");
        path_ = folder + "/";
    }
    ~TestFolder() {
        std::error_code ec;
        // Owner permissions are added back first so remove_all can enter and delete folders a test
        // made unreadable or unwritable; the error_code overloads keep the destructor from
        // throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    // The folder, ending with '/'.
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace qs::test
