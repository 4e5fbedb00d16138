// The settings file: text lines beside the program that carry the window's position, its three
// path fields, its two option groups and its choice of spreadsheet application from one run to
// the next.
//
//   1 left edge of the window    2 top edge of the window
//   3 the drawings' folder       4 the workbook's name       5 the workbook's path
//   6 the index of the option "ファイル名"   7 the index of the option "図面メモ"
//   8 the spreadsheet application: 0 automatic, 1 the installed one only, 2 the embedded one
//
// The eighth line came later: a file of seven lines reads as the automatic choice, and a
// program that knows seven lines reads the first seven of a newer file.
// Lines end with CR LF; texts are stored as UTF-8, the encoding of file names here, so a path is
// restored byte for byte as it was shown.
#pragma once

#include "app/window/form_layout.h"

#include <string>

namespace qs::app {

struct WindowSettings {
    int Left = form_layout::kDesignedPosition.Left;
    int Top = form_layout::kDesignedPosition.Top;
    std::string DrawingFolder, BookName, BookPath;
    int FileNames = 0; // the option groups' indexes
    int MemoCells = 0;
    int Spreadsheet = 0; // the index of the spreadsheet choice
};

// Reads the file into s, line by line. No file: s is left as it is. A line missing at the end of
// the file reads as an empty text (position 0, empty field, index 0). Numbers go through
// StrToIntZero; an option index other than 0 or 1 (0 to 2 for the spreadsheet) becomes 0. A read
// error stops the reading; the lines read before it stay applied. Nothing is reported.
void LoadSettings(const std::string& fileName, WindowSettings& s);

// Writes s as the file. The new file replaces the old one only once it is complete; on failure no
// partial file is left behind and the old file (if any) stays as it was. A field holding a line
// break is written as an empty line, so that it cannot shift the lines after it. False on failure;
// nothing is reported.
bool SaveSettings(const std::string& fileName, const WindowSettings& s);

} // namespace qs::app
