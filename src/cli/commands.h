#pragma once

#include <string>
#include <vector>

namespace qs::cli {

// A private folder for the images of the drawings a command reads, set as the drawing code's
// temporary folder while it lives and removed with its contents afterwards.
class PrivateTempFolder {
public:
    PrivateTempFolder();
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
    const std::string& path() const { return path_; } // with a trailing '/'
    // Removes every file in the folder.
    void Empty();

private:
    std::string path_;
};

int RunMemo(const std::vector<std::string>& files, bool json);
int RunInfo(const std::vector<std::string>& files, bool json);
int RunResave(const std::string& file, const std::string& out);

} // namespace qs::cli
