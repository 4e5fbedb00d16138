#include "cli/commands.h"
#include "jww/images.h"
#include "platform/platform.h"

#include <stdexcept>

namespace qs::cli {

namespace {

// Removes a file, or a folder with everything in it; failures are left alone.
void RemoveAll(const std::string& path) {
    platform::Status st;
    if (platform::GetStatus(path, st, false) != 0) return;
    if (st.kind != platform::Kind::Folder) {
        platform::RemoveFile(path);
        return;
    }
    std::vector<std::string> names;
    platform::ListFolder(path, names);
    for (const auto& name : names)
        RemoveAll(path + platform::kSeparator + name);
    platform::RemoveFolder(path);
}

} // namespace

PrivateTempFolder::PrivateTempFolder() {
    const std::string base = platform::TemporaryFolder();
    if (const int e = jww::MakeImageFolder(base))
        throw std::runtime_error("cannot create a temporary folder in " + base + ": " +
                                 platform::ErrorText(e));
    path_ = jww::ImageFolder;
}

PrivateTempFolder::~PrivateTempFolder() {
    if (jww::ImageFolder == path_) jww::RemoveImageFolder();
    RemoveAll(path_.substr(0, path_.size() - 1));
}

void PrivateTempFolder::Empty() {
    const std::string folder = path_.substr(0, path_.size() - 1);
    std::vector<std::string> names;
    platform::ListFolder(folder, names);
    for (const auto& name : names)
        RemoveAll(folder + platform::kSeparator + name);
}

} // namespace qs::cli
