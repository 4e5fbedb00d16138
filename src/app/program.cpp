/*
 * Sets up and tears down the program's shared state: the program folder, a temporary folder and
 * the one drawing document with its image stores. InitProgramValues must come first, since it
 * creates the document that the other calls use. ReleaseProgramValues empties the document through
 * CleanUpDocument before dropping it.
 */
#include "app/program.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::app {

std::string ProgramFolder;
std::unique_ptr<jww::TJwwData> JwwDoc;

namespace {

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void DeleteIfFile(const std::string& path) {
    if (IsFile(path)) ::unlink(path.c_str()); // a failed deletion is left alone
}

} // namespace

std::string RunningProgramPath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // An answer that fills the buffer may be cut short, so it is refused; readlink adds no
    // terminator, so the text is built from n. Either failure gives an empty path.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string SettingsFileName(const std::string& programPath) {
    return programPath + ".dat";
}

void InitProgramValues(const std::string& programPath) {
    InitProgramValues(programPath, FolderOf(programPath) + "TEMP/");
}

void InitProgramValues(const std::string& programPath, const std::string& tempFolder) {
    jww::ClearBindImages();
    ProgramFolder = FolderOf(programPath);
    TempFolder = tempFolder;
    ::mkdir(TempFolder.c_str(), 0777); // an existing folder is simply used
    JwwDoc = std::make_unique<jww::TJwwData>();
    DefaultLineColor = 1;
    DefaultLineType = 1;
}

void ReleaseProgramValues() {
    DeleteIfFile(ProgramFolder + "tmp.bmp");
    DeleteIfFile(ProgramFolder + "$IMGTEMP.BMP");
    CleanUpDocument();
    JwwDoc.reset();
    if (!TempFolder.empty()) ::rmdir(TempFolder.c_str()); // stays when it still holds files
}

void CleanUpDocument() {
    // JwwDoc is null before InitProgramValues and after ReleaseProgramValues; the image stores are
    // cleared either way.
    if (JwwDoc) JwwDoc->Clear();
    jww::DeleteCompressedImages();
    jww::DeleteExpandedImages();
    jww::ClearBindImages();
}

} // namespace qs::app
