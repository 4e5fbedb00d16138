// Saving over a file: the new content is written whole to a new file beside the target, put on
// disk, and only then takes the target's place, so that a failure at any point leaves the target
// as it was. Drawings, workbooks and the settings file are all saved this way.
#pragma once

#include "platform/platform.h"

#include <mutex>
#include <string>
#include <vector>

namespace qs::platform {

// The step of a save over a file that failed.
enum class ReplaceStep {
    None,
    Resolve,    // a link whose target cannot be found (path: the link)
    Link,       // a link that another user put in a folder others may write: not followed
    Changed,    // the target is no longer the file that was read (another file in its place,
                // or written since): left as it is (code 0)
    Inspect,    // the status of the file a link leads to cannot be read
    NotAFile,   // the target is a folder, a device or anything but a regular file (EISDIR)
    Unwritable, // this process may not write the target (or no one may, by its permission bits)
    Create,     // no new file or free name beside the target (path: the last name tried)
    Flush,      // the new file cannot be put on disk (path: the new file)
    Replace,    // the new file cannot take the target's place
    Backup,     // no complete copy of the target could be put beside it before writing over it
    WriteOver,  // the new content could not be written over the target in place
    // A copy of the target's old content lies beside it (keptCopy), left by a write over it in
    // place that was interrupted (code EEXIST), or held by such a write running now (EBUSY):
    // nothing is written until it is put back or removed. ENOENT from PutBackKeptCopy: none.
    CopyLeft,
    RemoveCopy, // the kept copy was put back, but could not be removed (path: the copy)
};

// Why a save over a file failed: the system's error code, the file concerned, and, where the
// target was written over in place and its old bytes could not be put back, the copy that holds
// them (empty otherwise).
struct ReplaceError {
    ReplaceStep step = ReplaceStep::None;
    int code = 0;
    std::string path;
    std::string keptCopy;

    explicit operator bool() const { return step != ReplaceStep::None; }
};

// Writes the finished file replacement over the bytes of target, which keeps everything else it
// has (owner, group, attributes, other names). First a complete copy of target is put on disk
// beside it under the name KeptCopyPath gives, with as much of target's protection as this user
// may give (so that those who may read target may read it), and stays locked and open while the
// writing runs. Then target's first byte is made zero and put on disk, the rest of the new
// content written and put on disk, and the first byte written last: a target cut by an
// interruption begins with a zero byte, which no whole drawing, workbook or settings file does,
// and a later run finds the copy by the target's name. Then the copy is removed. Should
// the writing fail, the old bytes are put back from the copy; should that fail too, the copy
// stays and the error names it (keptCopy). A second interrupt waits until the target is whole
// (InterruptHold). replacement is left in place. With expected, target must still be that file,
// of that size and modification time, when it is copied and when it is opened to be written
// (the file written is the one opened and checked); otherwise nothing is written
// (ReplaceStep::Changed).
ReplaceError WriteOver(const std::string& replacement, const std::string& target,
                       const Status* expected = nullptr);

// Where a write over target in place keeps the copy of its old content: beside it, under
// target's name + ".qsbak" ("plan.jww.qsbak"); a name too long for that keeps its first 232
// bytes (whole characters) and adds "~", 16 hex digits of a digest of the whole name and
// ".qsbak", which fits every system's 255. The same name for the same file on every run.
std::string KeptCopyPath(const std::string& target);

// A copy of a file's old content that an interrupted write over it in place left beside it.
struct KeptCopy {
    std::string path;   // empty when there is none
    bool inUse = false; // a write running now holds it (here, or where locks reach, elsewhere)
    bool cut = false;   // the file begins with a zero byte (or is empty): its writing did
                        // not end
};
// The copy beside the file at requested (for a link, the file it leads to).
KeptCopy FindKeptCopy(const std::string& requested);
// Writes the kept copy's content back over the file at requested (for a link, the file it leads
// to) in place, which keeps its owner, group and other names, as WriteOver writes, and then
// removes the copy. Refused as Replacement::Start refuses a target, and with CopyLeft when there
// is no copy (ENOENT) or a write running now holds it (EBUSY). A failure to write leaves the
// copy (keptCopy); the file is then cut and the copy may be put back again.
ReplaceError PutBackKeptCopy(const std::string& requested);

// The folders of a run of many saves whose new names are put on disk once each, at the end of the
// run, rather than after every save (Replacement::Finish with it): a run of 200 saves into one
// folder of a network share flushes that folder once. Each save's new file is on disk before it
// takes the target's name, so a crash before the folder's flush leaves under the name the old
// file or the new one, whole; the run tells a save done only after FlushAll. Any thread may add.
class FolderFlushes {
public:
    FolderFlushes() = default;
    ~FolderFlushes() { FlushAll(); }
    FolderFlushes(const FolderFlushes&) = delete;
    FolderFlushes& operator=(const FolderFlushes&) = delete;

    // The folder of target, to flush at the end.
    void Add(const std::string& target);
    // Puts the names of every folder added on disk, and forgets them.
    void FlushAll();

private:
    std::mutex mutex_;
    std::vector<std::string> folders_;
};

// One save over a file, from the choice of the file it replaces to the new file in its place.
//   Start    the target: the path asked for or, for a link, the file it leads to (the link stays);
//            refused when it is no regular file or this process may not write it, a link
//            that MayFollowLink refuses is not followed, and it is refused while a copy of its
//            old content that a write over it in place kept lies beside it. The target is known
//            by its identity, size and modification time from here on: those the caller read it
//            with (loaded, the status of the file it opened), else those it has now; a target
//            that is no longer that file is refused (ReplaceStep::Changed). named: the caller
//            opened requested itself, no link (OpenForReading told it), and loaded is the
//            status of that open file: the path's status is not asked again here (Finish checks
//            it right before the replace, and a link put in its place since is refused there).
//   Create   a new file beside it, created for this process's writing and locked while open; or
//   Reserve  a short new empty file beside it, for another program to write (that program's path
//            limits matter): "~qs" + 4 hex digits + the extension of the name asked for (a link
//            named .xls leading to a .txt gets an .xls written), made exclusively and given the
//            target's protection, or kept this user's alone where it cannot be.
//   Finish   the new file takes what protects and identifies the target (owner, group,
//            attributes, access control list, permission bits) and is put on disk; right before
//            it takes the target's place in one step, the target is checked to be still the
//            file Start knew (or, for a new name, still free). A target that has other names
//            (hard links), or whose protection the new file cannot be given, is written over in
//            place instead (WriteOver, with the same check). With later, the target's folder is
//            put on disk by later's FlushAll instead of by this save (a replace; a write in place
//            is on disk when it ends).
//   Abandon  removes the new file; the target is as it was.
// Dropped unfinished, it abandons. It touches nothing but its own files, so it may be finished on
// another thread than the one that started it.
class Replacement {
public:
    Replacement() = default;
    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&& other) noexcept;
    ~Replacement();

    ReplaceError Start(const std::string& requested, const Status* loaded = nullptr,
                       bool named = false);
    // The new file, open for writing; it stays this object's, which closes it. The first new file
    // made in a folder by this process removes the ones that killed runs left there.
    ReplaceError Create(Handle& file);
    ReplaceError Reserve(std::string& path);
    ReplaceError Finish(FolderFlushes* later = nullptr);
    void Abandon() noexcept;

    // The file replaced (a link's target), known after Start.
    const std::string& Target() const { return target_; }
    // Whether there is a file to replace, rather than a new name.
    bool TargetExists() const { return exists_; }
    // The new file beside the target, empty before Create or Reserve and once finished.
    const std::string& NewFile() const { return newFile_; }

private:
    std::string requested_, target_, newFile_;
    Status status_;
    bool exists_ = false;
    Handle file_ = kNoHandle; // the new file while this process writes it
};

} // namespace qs::platform
