/*
 * Decides where the window's settings file and TEMP folder live, probes whether a folder can
 * really be written, reads the user's folders from the environment and creates missing folder
 * chains. The one-argument ChooseWindowFolders gathers the probe result and environment values and
 * hands them to the three-argument overload, which keeps both files beside the program unless the
 * program folder is unwritable and usable user folders exist. AbsoluteFolder makes relative or
 * empty values count as unset and gives a trailing separator. MakeFolders is the step that creates
 * the chosen folders.
 */
#include "app/window/folders.h"

#include "app/window/program.h"
#include "platform/platform.h"
#include "text/path.h"

namespace qs::app {

namespace {

#ifdef _WIN32
// An absolute folder ("C:\..." or "\\server\...") with a trailing separator, or empty.
std::string AbsoluteFolder(const std::string& folder) {
    // A drive path needs at least "C:\", so "C:" alone is refused.
    const bool drive = folder.size() >= 3 && folder[1] == ':' && platform::IsSeparator(folder[2]);
    const bool share =
        folder.size() >= 2 && platform::IsSeparator(folder[0]) && platform::IsSeparator(folder[1]);
    if (!drive && !share) return {};
    // "C:\Data" becomes "C:\Data\"; an input already ending in a separator is returned as it is.
    return platform::IsSeparator(folder.back()) ? folder : folder + "\\";
}
#else
// An absolute folder with a trailing '/', or empty.
std::string AbsoluteFolder(const std::string& folder) {
    if (folder.empty() || folder.front() != '/') return {};
    return folder.back() == '/' ? folder : folder + "/";
}
#endif

} // namespace

WindowFolders ChooseWindowFolders(const std::string& programPath, bool programFolderWritable,
                                  const UserFolderSettings& user) {
    const std::string programFolder = FolderOf(programPath);
    WindowFolders beside{SettingsFileName(programPath), programFolder + "TEMP/", true};
    if (programFolderWritable) return beside;
#ifdef _WIN32
    // %LOCALAPPDATA%\Quillstone holds both.
    const std::string local = AbsoluteFolder(user.localAppData);
    if (local.empty()) return beside;
    return {local + "Quillstone\\" + NameOf(SettingsFileName(programPath)),
            local + "Quillstone\\TEMP\\", false};
#else

    const std::string home = AbsoluteFolder(user.home);
    std::string config = AbsoluteFolder(user.xdgConfigHome);
    std::string cache = AbsoluteFolder(user.xdgCacheHome);
    // An unset or relative XDG value falls back on the home folder, e.g. home "/home/u" gives
    // config "/home/u/.config/".
    if (config.empty() && !home.empty()) config = home + ".config/";
    if (cache.empty() && !home.empty()) cache = home + ".cache/";
    // Both folders are needed; if either cannot be found, both stay beside the program.
    if (config.empty() || cache.empty()) return beside;
    return {config + "quillstone/" + NameOf(programPath) + ".dat", cache + "quillstone/TEMP/",
            false};
#endif
}

WindowFolders ChooseWindowFolders(const std::string& programPath) {
    return ChooseWindowFolders(programPath, FolderIsWritable(FolderOf(programPath)),
                               UserFoldersFromEnvironment());
}

bool FolderIsWritable(const std::string& folder) {
    // An empty folder probes the current directory.
    const std::string probe = (folder.empty() ? std::string("./") : folder) + "quillstone-probe";
    platform::Handle file = platform::kNoHandle;
    std::string made;
    // A nonzero result means no file could be made, so the folder counts as unwritable.
    if (platform::CreateTemporaryBeside(probe, file, made) != 0) return false;
    platform::Close(file);
    platform::RemoveFile(made);
    return true;
}

#ifdef _WIN32
UserFolderSettings UserFoldersFromEnvironment() {
    UserFolderSettings user;
    user.localAppData = platform::EnvironmentValue("LOCALAPPDATA");
    return user;
}

bool MakeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    // Starting at index 3 skips the "C:\" root, so each deeper prefix is made in turn.
    for (std::size_t i = 3; i < folder.size(); ++i)
        if (platform::IsSeparator(folder[i]))
            platform::MakeFolder(folder.substr(0, i)); // existing folders are left as they are
    platform::MakeFolder(folder);
    return platform::IsFolder(folder);
}
#else
UserFolderSettings UserFoldersFromEnvironment() {
    UserFolderSettings user{platform::EnvironmentValue("XDG_CONFIG_HOME"),
                            platform::EnvironmentValue("XDG_CACHE_HOME"),
                            platform::EnvironmentValue("HOME")};
    // An empty HOME falls back on the platform's own home lookup.
    if (user.home.empty()) user.home = platform::UserHomeFolder();
    return user;
}

bool MakeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    // Searching from index 1 skips the root slash: "/a/b/c" makes "/a", then "/a/b", then the full
    // path.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1))
        platform::MakeFolder(folder.substr(0, slash), 0700); // existing ones are left as they are
    platform::MakeFolder(folder, 0700);
    return platform::IsFolder(folder);
}
#endif

} // namespace qs::app
