// Values that live for the whole run of the window, and the steps that create and release them.
#pragma once

#include "jww/document.h"
#include "jww/images.h"
#include "text/path.h"

#include <memory>
#include <string>

namespace qs::app {

// Folder of the program file, ending with '/'.
extern std::string ProgramFolder;
// The one document object, reused for every drawing. Exists from start-up to shut-down.
extern std::unique_ptr<jww::TJwwData> JwwDoc;
// ProgramFolder + "TEMP/" (or the user's own cache folder): each running window makes a private
// folder in it for the images of the drawings it reads (jww::ImageFolder).
extern std::string TempFolder;
// Pen style and colour the drawing writer puts in place of values the format does not allow.
using jww::DefaultLineColor;
using jww::DefaultLineType;

// Full path of the running program file; empty when the system cannot tell.
std::string RunningProgramPath();
// The settings file that belongs to a program file: its full path with ".exe" replaced by ".dat"
// (X.exe uses X.dat); a name without that extension, as programs have on Linux, is followed by
// ".dat" (a dot in the name is part of it).
std::string SettingsFileName(const std::string& programPath);

// Start-up up to the settings: sets ProgramFolder and TempFolder from the program path, creates
// TempFolder (an existing one is used as it is) and this process's image folder inside it,
// creates JwwDoc and sets the two defaults to 1.
void InitProgramValues(const std::string& programPath);
// The same with TEMP elsewhere (tempFolder ends with '/'; its parent must exist).
void InitProgramValues(const std::string& programPath, const std::string& tempFolder);
// Shut-down after the settings: deletes "tmp.bmp" and "$IMGTEMP.BMP" in ProgramFolder, cleans up
// the document, frees JwwDoc, removes the image folder and removes TempFolder when it is empty.
// Failures are ignored.
void ReleaseProgramValues();

// Clears JwwDoc, which deletes the image files of the last drawing read. Called after every
// drawing the import writes and at shut-down.
void CleanUpDocument();

} // namespace qs::app
