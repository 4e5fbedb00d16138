/*
 * Wraps the drawing library's image folder as a temporary folder for one command. The constructor
 * creates it under the system's temporary folder and throws with the system's error text on
 * failure. The destructor removes it only while jww::ImageFolder still names this path.
 */
#include "cli/commands.h"
#include "jww/images.h"
#include "platform/platform.h"

#include <stdexcept>

namespace qs::cli {

PrivateTempFolder::PrivateTempFolder() {
    const std::string base = platform::TemporaryFolder();
    if (const int e = jww::MakeImageFolder(base))
        throw std::runtime_error("cannot create a temporary folder in " + base + ": " +
                                 platform::ErrorText(e));
    path_ = jww::ImageFolder;
}

PrivateTempFolder::~PrivateTempFolder() {
    // This user's private folder with its files, opened without following links.
    if (jww::ImageFolder == path_) jww::RemoveImageFolder();
}

void PrivateTempFolder::Empty() {
    // path_ ends in one separator character; it is dropped here and put back before each file
    // name.
    const std::string folder = path_.substr(0, path_.size() - 1);
    std::vector<std::string> names;
    platform::ListFolder(folder, names);
    for (const auto& name : names)
        platform::RemoveFile(folder + platform::kSeparator + name);
}

} // namespace qs::cli
