/*
 * Decides where the window keeps its settings file and its temporary folder. It uses the program's
 * own folder when files can be created there, and otherwise config and cache folders from
 * XDG_CONFIG_HOME and XDG_CACHE_HOME, with HOME (or the password entry) as the fallback. It also
 * holds the write probe and the creation of nested folders.
 */
#include "app/folders.h"

#include "text/path.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qs::app {

namespace {

// An absolute folder with a trailing '/', or empty.
std::string AbsoluteFolder(const std::string& folder) {
    // A relative or empty value is discarded, so the home-based fallback applies instead;
    // "/home/u" becomes "/home/u/".
    if (folder.empty() || folder.front() != '/') return {};
    return folder.back() == '/' ? folder : folder + "/";
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

WindowFolders ChooseWindowFolders(const std::string& programPath, bool programFolderWritable,
                                  const UserFolderSettings& user) {
    const std::string programFolder = FolderOf(programPath);
    // The settings file is the program path plus ".dat", for example /opt/q/quillstone.dat.
    WindowFolders beside{programPath + ".dat", programFolder + "TEMP/", true};
    if (programFolderWritable) return beside;

    const std::string home = AbsoluteFolder(user.home);
    std::string config = AbsoluteFolder(user.xdgConfigHome);
    std::string cache = AbsoluteFolder(user.xdgCacheHome);
    if (config.empty() && !home.empty()) config = home + ".config/";
    if (cache.empty() && !home.empty()) cache = home + ".cache/";
    // When no config or cache folder can be found, the program's folder is used even though it is
    // not writable.
    if (config.empty() || cache.empty()) return beside;
    // With HOME=/home/u and no XDG values, settings go under /home/u/.config/quillstone/ and the
    // temporary folder is /home/u/.cache/quillstone/TEMP/.
    return {config + "quillstone/" + NameOf(programPath) + ".dat", cache + "quillstone/TEMP/",
            false};
}

WindowFolders ChooseWindowFolders(const std::string& programPath) {
    return ChooseWindowFolders(programPath, FolderIsWritable(FolderOf(programPath)),
                               UserFoldersFromEnvironment());
}

// Tests writability by creating a real file. The folder is expected to end with '/', since the
// name is appended directly, and an empty folder means the current directory.
bool FolderIsWritable(const std::string& folder) {
    std::string probe = (folder.empty() ? std::string("./") : folder) + ".quillstone-probe-XXXXXX";
    // mkstemp replaces the XXXXXX in place, so probe then holds the real name that unlink removes.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

UserFolderSettings UserFoldersFromEnvironment() {
    UserFolderSettings user{Environment("XDG_CONFIG_HOME"), Environment("XDG_CACHE_HOME"),
                            Environment("HOME")};
    if (user.home.empty()) {
        // If the entry does not fit in this buffer, getpwuid_r fails and home stays empty.
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
            found->pw_dir)
            user.home = found->pw_dir;
    }
    return user;
}

bool MakeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    // Starting the search at 1 skips the root slash. For "/a/b/c" it creates "/a" and then "/a/b"
    // before the whole path. Failures such as an existing folder are ignored; only the final
    // IsFolder decides the result. Mode 0700 is still reduced by the umask.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1))
        ::mkdir(folder.substr(0, slash).c_str(), 0700); // existing folders are left as they are
    ::mkdir(folder.c_str(), 0700);
    return IsFolder(folder);
}

} // namespace qs::app
