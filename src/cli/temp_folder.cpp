#include "cli/commands.h"
#include "jww/images.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace qs::cli {

PrivateTempFolder::PrivateTempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quillstone-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder in " + pattern);
    path_ = pattern + "/";
    jww::TempFolder = path_;
}

PrivateTempFolder::~PrivateTempFolder() {
    if (jww::TempFolder == path_) jww::TempFolder.clear();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void PrivateTempFolder::Empty() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
        std::filesystem::remove_all(entry.path(), ec);
}

} // namespace qs::cli
