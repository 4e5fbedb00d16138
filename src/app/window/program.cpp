#include "app/window/program.h"

#include "platform/platform.h"

namespace qs::app {

std::string ProgramFolder;
std::string TempFolder;
std::unique_ptr<jww::TJwwData> JwwDoc;

namespace {

void DeleteIfFile(const std::string& path) {
    if (platform::IsFile(path)) platform::RemoveFile(path); // a failed deletion is left alone
}

} // namespace

std::string RunningProgramPath() {
    return platform::ProgramPath();
}

std::string SettingsFileName(const std::string& programPath) {
    if (ExtensionUpper(programPath) == ".EXE")
        return programPath.substr(0, programPath.size() - 4) + ".dat";
    return programPath + ".dat";
}

void InitProgramValues(const std::string& programPath) {
    InitProgramValues(programPath, FolderOf(programPath) + "TEMP/");
}

void InitProgramValues(const std::string& programPath, const std::string& tempFolder) {
    ProgramFolder = FolderOf(programPath);
    TempFolder = tempFolder;
    platform::MakeFolder(TempFolder); // an existing folder is simply used
    // Without its image folder the window still runs; a drawing that refers to an image then
    // cannot be written back, and says so.
    jww::RemoveImageFolder();
    jww::MakeImageFolder(TempFolder);
    JwwDoc = std::make_unique<jww::TJwwData>();
    DefaultLineColor = 1;
    DefaultLineType = 1;
}

void ReleaseProgramValues() {
    DeleteIfFile(ProgramFolder + "tmp.bmp");
    DeleteIfFile(ProgramFolder + "$IMGTEMP.BMP");
    CleanUpDocument();
    JwwDoc.reset();
    jww::RemoveImageFolder();
    if (!TempFolder.empty()) platform::RemoveFolder(TempFolder); // stays when it holds files
}

void CleanUpDocument() {
    if (JwwDoc) JwwDoc->Clear();
}

} // namespace qs::app
