// Where the window keeps its settings file and its TEMP folder. A copy of the program in a folder
// the user can write (a build tree, a portable copy on a stick) keeps both beside the program. An
// installed program lives where the user cannot write; it keeps them in the user's own folders:
//
//   settings  $XDG_CONFIG_HOME/quillstone/NAME.dat   (default ~/.config/quillstone/NAME.dat)
//   TEMP      $XDG_CACHE_HOME/quillstone/TEMP/       (default ~/.cache/quillstone/TEMP/)
//
// where NAME is the program file's name. The choice is made once, at start-up.
#pragma once

#include <string>

namespace qs::app {

// What the choice looks at besides the program folder. Empty texts stand for unset variables.
struct UserFolderSettings {
    std::string xdgConfigHome;
    std::string xdgCacheHome;
    std::string home; // the user's home folder
#ifdef _WIN32
    std::string localAppData; // %LOCALAPPDATA%, where Quillstone\ goes instead
#endif
};

struct WindowFolders {
    std::string settingsFile;
    std::string tempFolder; // ends with '/'
    bool besideProgram = true;
};

// The choice for a program file, given whether its folder can be written. Relative XDG folders
// are ignored, as the base-directory rules ask. Without any usable home folder the files stay
// beside the program (the settings are then lost, as before).
WindowFolders ChooseWindowFolders(const std::string& programPath, bool programFolderWritable,
                                  const UserFolderSettings& user);

// The same, with the program folder probed and the user's folders read from the environment.
WindowFolders ChooseWindowFolders(const std::string& programPath);

// True when a file can really be created in folder (created and removed again); a permission
// check alone would answer yes for a read-only file system or for a folder the administrator
// can write. folder ends with '/'.
bool FolderIsWritable(const std::string& folder);

// The environment's answer for UserFolderSettings; home falls back on the user database.
UserFolderSettings UserFoldersFromEnvironment();

// Creates folder and any missing parents (new ones private to the user). False when it does not
// exist afterwards.
bool MakeFolders(const std::string& folder);

} // namespace qs::app
