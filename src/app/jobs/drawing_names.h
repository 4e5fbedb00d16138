// Drawing names: the order of the list of chosen drawings, and how a name in column A of a
// workbook finds its drawing. File names are UTF-8 (or whatever bytes the system gave).
#pragma once

#include "platform/platform.h"

#include <set>
#include <string>
#include <vector>

namespace qs::app {

// The order of the list of chosen drawings, which is the order of the export's rows: ASCII
// letters compare as their lower case, everything else by its CP932 bytes, so that "_" and "["
// come before letters and Japanese names stand in code-page order. Names that CP932 cannot hold
// come after all others, by their UTF-8 bytes (ASCII letters folded the same way). Names equal
// that way are ordered by their exact bytes.
bool DrawingNameLess(const std::string& a, const std::string& b);
// Sorts drawing file names in that order.
void SortDrawingNames(std::vector<std::string>& names);
// Sorts paths the same way by their file names (then by the whole path).
void SortDrawingPaths(std::vector<std::string>& paths);
// True for a name whose extension, upper-cased, is ".JWW".
bool IsDrawingName(const std::string& name);

// True when two file names are the same name in Unicode's composed form (NFC: "が" and "か" +
// U+3099 are one name) ignoring letter case as the drawings' home system does: ASCII letters,
// full-width Latin letters and the Greek and Cyrillic letters of CP932. The one comparison of
// names: ResolveDrawingName compares by it.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

// Column A's text for the drawing at path: text (the name the export shows: its name relative to
// a folder, or its full path; the end of path) as it is where it is UTF-8. A part of it (a folder
// or the file name) that is not UTF-8, as the Shift-JIS bytes of a share mounted without
// conversion, is spelt so that ResolveDrawingName finds the same file again: as those bytes read
// as CP932 ("図面.jww", the name a Windows computer shows), where that reading turns back into
// the same bytes, holds no "\" and no file of its folder answers to the reading itself; otherwise
// with each byte that begins no UTF-8 character, each "<" and each "\" written "<XX>" in
// upper-case hex digits ("<95><BD><96><CA>.jww"). unreadable tells whether any part was spelt so.
std::string NameForCell(const std::string& path, const std::string& text, bool& unreadable);

// How a name in column A was found.
enum class NameLookup {
    Empty,     // the cell names nothing
    Found,     // path holds the drawing
    NotFound,  // no file of that name
    Ambiguous, // no exact name, and several files match it ignoring letter case
};

struct ResolvedName {
    NameLookup lookup = NameLookup::Empty;
    std::string path;        // the drawing when found
    platform::Status status; // its status as the look-up saw it (identified where that tells it)
};

// What a run of look-ups learns of the folders it looks in, so that it asks once per folder.
struct NameLookupMemory {
    std::set<std::string> caseKeeping; // folders where names keep their letter case
};

// Finds the drawing that the text of column A names, for a workbook in bookFolder (ending with
// '/'). The text as it stands comes first; spaces after it, then spaces before it, are dropped
// only where no file carries the text. "\" separates folders. A relative name is looked
// up in bookFolder only, never in the process's current folder. A full path (also a Windows one,
// "C:\..." or "\\server\share\...") is used when it exists here; otherwise its file name is
// looked up in bookFolder. Each part of the path is looked for under its own name, in the other
// Unicode normal form, as the bytes NameForCell spelt; where no entry has one of those names, the
// entries whose spelling in column A (NameForCell's) is the same name in NFC are taken, and when
// there is none those that match it ignoring letter case too (SameNameIgnoringCase): one is taken,
// two or more make it ambiguous. The path found keeps the name each entry has in its folder, also
// where names ignore letter case (platform::StoredName), so that a save keeps the drawing's name.
ResolvedName ResolveDrawingName(const std::string& cell, const std::string& bookFolder,
                                NameLookupMemory* memory = nullptr);

// The text of column A without the spaces around it (the name the report shows).
std::string TrimName(const std::string& cell);

} // namespace qs::app
