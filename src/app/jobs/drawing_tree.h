// The drawings below chosen folders: what the export takes when it is given folders (the command
// line's arguments, a folder chosen or dropped in the window).
#pragma once

#include <string>
#include <vector>

namespace qs::app {

// A drawing found below a folder: its full path and its name relative to the folder, with the
// system's separator between the folders ("構造\S-01.jww" on Windows, "構造/S-01.jww" elsewhere).
struct FoundDrawing {
    std::string path;
    std::string name;
};

struct UnlistableFolder {
    std::string path;
    int code = 0; // why (an errno value of the platform layer)
};

struct DrawingWalk {
    std::vector<FoundDrawing> drawings;
    std::vector<UnlistableFolder> unlistable; // folders whose names could not be read
};

// Adds the drawings of folder (".jww" in any letter case) to walk, and when recursive those of
// its sub-folders at any depth, named relative to base (a folder at or above folder; empty:
// folder itself). Links to folders are not followed, so a link looping back up cannot trap the
// walk; links to drawings are taken. The drawings are added in no particular order.
void FindDrawings(const std::string& folder, bool recursive, DrawingWalk& walk,
                  const std::string& base = {});

// Puts drawings in the drawing-name order of their names. Relative names then stand folder by
// folder: the drawings of one folder together, its sub-folders among them by their names.
void SortFoundDrawings(std::vector<FoundDrawing>& drawings);

// The name of path relative to folder (both full paths) when it lies below it, else empty.
std::string RelativeName(const std::string& path, const std::string& folder);

} // namespace qs::app
