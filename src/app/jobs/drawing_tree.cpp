/*
 * Walks chosen folders for drawing files and puts what it found in drawing-name order.
 * FindDrawings lists one folder through the platform layer, records a folder it cannot list in
 * walk.unlistable, and adds each drawing with its name relative to base. It then descends into the
 * sub-folders it saw, passing the top folder on as base, so names found at every depth stay
 * relative to where the walk began. RelativeName builds those names by comparing a path with a
 * folder character by character.
 */
#include "app/jobs/drawing_tree.h"

#include "app/jobs/drawing_names.h"
#include "platform/platform.h"

#include <algorithm>

namespace qs::app {

namespace {

std::string WithSeparator(std::string folder) {
    if (folder.empty() || !platform::IsSeparator(folder.back())) folder += platform::kSeparator;
    return folder;
}

} // namespace

std::string RelativeName(const std::string& path, const std::string& folder) {
    const std::string prefix = WithSeparator(folder);
    // A path no longer than the folder with its separator names the folder itself or lies
    // elsewhere, so it gives empty: with folder "/a", "/a/b" gives "b" but "/a/" gives "".
    if (path.size() <= prefix.size()) return {};
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = path[i], b = prefix[i];
        // Any two characters the platform counts as separators match, so a folder spelt with the
        // other separator still counts as a prefix.
        if (a == b || (platform::IsSeparator(a) && platform::IsSeparator(b))) continue;
        return {};
    }
    return path.substr(prefix.size());
}

void FindDrawings(const std::string& folder, bool recursive, DrawingWalk& walk,
                  const std::string& base) {
    const std::string here = WithSeparator(folder);
    const std::string prefix =
        base.empty() ? std::string() : RelativeName(here, base); // ends with a separator
    std::vector<std::string> names;
    if (const int code = platform::ListFolder(here, names); code != 0) {
        walk.unlistable.push_back({here, code});
        return;
    }
    std::vector<std::string> folders;
    for (const std::string& name : names) {
        const std::string path = here + name;
        platform::Status st;
        // The entry's own kind is read first, so a link is seen as a link here. An entry that can
        // no longer be read is skipped.
        if (platform::GetStatus(path, st, false, platform::Detail::Kind) != 0)
            continue; // gone meanwhile
        if (st.kind == platform::Kind::Folder) {
            folders.push_back(name);
            continue;
        }
        if (!IsDrawingName(name)) continue;
        // A link is taken when it leads to a file; a link to a folder is never followed.
        if (st.kind == platform::Kind::Link &&
            (platform::GetStatus(path, st, true, platform::Detail::Kind) != 0 ||
             st.kind == platform::Kind::Folder))
            continue;
        walk.drawings.push_back({path, prefix + name});
    }
    // Sub-folders are only collected in the loop above, so a recursive walk lists each folder once
    // before it goes deeper.
    if (!recursive) return;
    for (const std::string& name : folders)
        FindDrawings(here + name, true, walk, base.empty() ? here : base);
}

// A stable sort keeps drawings whose names DrawingNameLess holds equal in the order the walk found
// them.
void SortFoundDrawings(std::vector<FoundDrawing>& drawings) {
    std::stable_sort(drawings.begin(), drawings.end(),
                     [](const FoundDrawing& a, const FoundDrawing& b) {
                         return DrawingNameLess(a.name, b.name);
                     });
}

} // namespace qs::app
