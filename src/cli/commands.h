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

// Tells on stderr that drawing does not load and that copy holds the content it had before an
// interrupted save, with the command that puts it back.
void TellKeptCopy(const std::string& drawing, const std::string& copy);
// Tells the copy of a file's content from before an interrupted save, where one lies beside it.
void TellAnyKeptCopy(const std::string& file);
// A path as the shell takes it back unchanged (quoted where it needs to be).
std::string ShellQuoted(const std::string& path);

int RunMemo(const std::vector<std::string>& files, bool json);
int RunInfo(const std::vector<std::string>& files, bool json);
int RunResave(const std::string& file, const std::string& out);
// Puts back the content each file had before a save over it in place was interrupted, from the
// copy that save kept beside it; force: also where the file was written whole.
int RunRestore(const std::vector<std::string>& files, bool force);

struct ExportOptions {
    std::vector<std::string> drawings;
    std::string book;
    bool fullPath = false, twoCells = false, force = false;
    bool recursive = false; // folders given: their sub-folders' drawings too
};
int RunExportCommand(const ExportOptions& options);

struct ImportOptions {
    std::string book;
    bool twoCells = false, dryRun = false;
};
int RunImportCommand(const ImportOptions& options);

} // namespace qs::cli
