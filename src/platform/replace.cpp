// Saving over a file, the same on every system, on top of this layer's interface.
#include "platform/replace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qs::platform {

namespace {

// Removes, the first time this process makes a new file in a folder, the temporary files that
// runs killed while saving left there.
void RemoveOrphansOnce(const std::string& target) {
    static std::mutex mutex;
    static std::unordered_set<std::string> cleaned;
    std::size_t cut = target.size();
    while (cut > 0 && !IsSeparator(target[cut - 1]))
        --cut;
    const std::string folder = target.substr(0, cut);
    {
        std::lock_guard lock(mutex);
        if (!cleaned.insert(folder).second) return;
    }
    RemoveOrphanTemporaries(folder);
}

// What the helpers below answer for a file that is no longer the one expected.
constexpr int kNotTheFileExpected = -1;

// The status of an open file, identified.
int IdentifiedStatus(Handle file, Status& st) {
    return st.identified ? 0 : GetStatus(file, st);
}

// Copies the whole file at from into the open file to (named toPath), and puts it on disk. On
// failure failed names the file that failed. With expected, from must be that file unchanged.
int CopyInto(const std::string& from, Handle to, const std::string& toPath, std::string& failed,
             const Status* expected = nullptr) {
    Handle in = kNoHandle;
    Status st;
    failed = from;
    if (const int e = OpenForReading(from, in, &st)) return e;
    int e = st.kind == Kind::Regular ? 0 : EISDIR;
    if (e == 0 && expected && (e = IdentifiedStatus(in, st)) == 0 && !Unchanged(*expected, st))
        e = kNotTheFileExpected;
    std::vector<char> piece(1 << 20);
    while (e == 0) {
        std::size_t got = 0;
        if ((e = Read(in, piece.data(), piece.size(), got)) != 0 || got == 0) break;
        if ((e = Write(to, piece.data(), got)) != 0) failed = toPath;
    }
    Close(in);
    if (e == 0 && (e = FlushToDisk(to)) != 0) failed = toPath;
    return e;
}

// Writes the file at from over the regular file at target in place: target's first byte is
// made zero and put on disk, then the rest of from is written after it, target given from's
// size and put on disk, and the first byte is written last and put on disk. Until that last
// write target begins with a zero byte, which no drawing, workbook or settings file does: a
// target cut anywhere, even by a power cut that tore a write, never passes for a whole one. On
// failure failed names the file that failed. With expected, target is written only when the file
// opened is that file (unchanged too, unless it is being given its old bytes back).
int WriteStartLast(const std::string& from, const std::string& target, std::string& failed,
                   const Status* expected = nullptr, bool restoring = false) {
    Handle in = kNoHandle;
    Status st;
    failed = from;
    if (const int e = OpenForReading(from, in, &st)) return e;
    if (st.kind != Kind::Regular) {
        Close(in);
        return EISDIR;
    }
    char first = 0;
    std::size_t got = 0;
    int e = 0;
    if (st.size > 0 && (e = Read(in, &first, 1, got)) == 0 && got != 1) e = EIO;
    Handle out = kNoHandle;
    if (e == 0) {
        failed = target;
        e = CreateForWriting(target, Create::Existing, 0, out);
    }
    if (e == 0) {
        Status old;
        const char zero = 0;
        if ((e = GetStatus(out, old)) == 0 && expected &&
            !(restoring ? SameFile(*expected, old) : Unchanged(*expected, old)))
            e = kNotTheFileExpected;
        if (e == 0 && old.size > 0 && (e = Write(out, &zero, 1)) == 0) e = FlushToDisk(out);
        if (e == 0) e = Seek(out, 1);
        std::vector<char> piece(1 << 20);
        while (e == 0) {
            failed = from;
            if ((e = Read(in, piece.data(), piece.size(), got)) != 0 || got == 0) break;
            failed = target;
            e = Write(out, piece.data(), got);
        }
        if (e == 0) {
            failed = target;
            e = SetFileSize(out, st.size);
        }
        if (e == 0) e = FlushToDisk(out);
        if (e == 0 && st.size > 0 && (e = Seek(out, 0)) == 0 && (e = Write(out, &first, 1)) == 0)
            e = FlushToDisk(out);
        if (const int c = Close(out); e == 0) e = c;
    }
    Close(in);
    return e;
}

// The target a save writes: the path asked for or, for a link that MayFollowLink allows, the
// file it leads to, which must be a regular file this process may write. exists is false for a name
// that nothing has (or that cannot be looked at).
ReplaceError ResolveTarget(const std::string& requested, std::string& target, Status& status,
                           bool& exists) {
    target = requested;
    exists = false;
    status = Status{};
    Status st;
    if (GetStatus(target, st, false) != 0) return {};
    if (st.kind == Kind::Link) {
        if (!MayFollowLink(requested, st)) return {ReplaceStep::Link, EACCES, requested, {}};
        std::string resolved;
        if (const int e = ResolveLink(requested, resolved))
            return {ReplaceStep::Resolve, e, requested, {}};
        target = resolved;
        if (const int e = GetStatus(target, st)) return {ReplaceStep::Inspect, e, target, {}};
    }
    if (st.kind != Kind::Regular) return {ReplaceStep::NotAFile, EISDIR, target, {}};
    if (const int e = CheckWritable(target)) return {ReplaceStep::Unwritable, e, target, {}};
    exists = true;
    status = st;
    return {};
}

// True when the file at path is empty or begins with a zero byte: a write over it in place that
// did not end.
bool WriteDidNotEnd(const std::string& path) {
    Handle in = kNoHandle;
    if (OpenForReading(path, in) != 0) return false;
    char first = 0;
    std::size_t got = 0;
    const bool cut = Read(in, &first, 1, got) == 0 && (got == 0 || first == 0);
    Close(in);
    return cut;
}

constexpr std::string_view kKeptCopyEnd = ".qsbak";
constexpr std::size_t kMaxName = 255;

} // namespace

std::string KeptCopyPath(const std::string& target) {
    std::size_t cut = target.size();
    while (cut > 0 && !IsSeparator(target[cut - 1]))
        --cut;
    const std::string_view name = std::string_view(target).substr(cut);
    std::string path = target.substr(0, cut);
    if (name.size() + kKeptCopyEnd.size() <= kMaxName)
        return path.append(name).append(kKeptCopyEnd);
    // 64-bit FNV-1a of the whole name.
    std::uint64_t digest = 0xcbf29ce484222325ull;
    for (const char c : name)
        digest = (digest ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    std::size_t keep = kMaxName - kKeptCopyEnd.size() - 17;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep; // never half a UTF-8 character
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(digest));
    return path.append(name.substr(0, keep)).append(tail).append(kKeptCopyEnd);
}

KeptCopy FindKeptCopy(const std::string& requested) {
    std::string target;
    Status st;
    bool exists = false;
    ResolveTarget(requested, target, st, exists);
    KeptCopy copy;
    const std::string path = KeptCopyPath(target);
    Status cs;
    if (GetStatus(path, cs, false) != 0 || cs.kind != Kind::Regular) return copy;
    copy.path = path;
    copy.inUse = FileIsLocked(path);
    copy.cut = !Exists(target) || WriteDidNotEnd(target);
    return copy;
}

ReplaceError WriteOver(const std::string& replacement, const std::string& target,
                       const Status* expected) {
    Status st;
    if (const int e = GetStatus(target, st))
        return expected ? ReplaceError{ReplaceStep::Changed, 0, target, {}}
                        : ReplaceError{ReplaceStep::Backup, e, target, {}};
    // The copy is made under a temporary name, locked, and takes its own name only once it is
    // whole and on disk: a copy under that name is always complete.
    Handle file = kNoHandle;
    std::string temporary;
    if (const int e = CreateTemporaryBeside(target, file, temporary, 0600))
        return {ReplaceStep::Backup, e, temporary, {}};
    ShareProtection(st, file);
    std::string failed;
    const std::string copy = KeptCopyPath(target);
    int e = CopyInto(target, file, temporary, failed, expected);
    if (e == kNotTheFileExpected) { // nothing was written
        Close(file);
        RemoveFile(temporary);
        return {ReplaceStep::Changed, 0, target, {}};
    }
    // From the copy's naming until the target is whole and the copy gone, a second interrupt
    // waits.
    const InterruptHold hold;
    if (e == 0 && (e = RenameWithoutReplacing(temporary, copy)) != 0) {
        if (e == EEXIST) { // a copy of an earlier write, or of one running beside this one
            Close(file);
            RemoveFile(temporary);
            return {ReplaceStep::CopyLeft, FileIsLocked(copy) ? EBUSY : EEXIST, copy, copy};
        }
        failed = copy;
    }
    if (e != 0) {
        Close(file);
        RemoveFile(temporary);
        return {ReplaceStep::Backup, e, failed, {}};
    }
    ReplaceError error;
    if ((e = WriteStartLast(replacement, target, failed, expected)) == kNotTheFileExpected) {
        error = {ReplaceStep::Changed, 0, target, {}}; // nothing was written
    } else if (e != 0) {
        error = {ReplaceStep::WriteOver, e, failed, {}};
        // The old bytes go back; should that fail too, the copy stays and the error names it.
        std::string ignored;
        if (WriteStartLast(copy, target, ignored, expected, true) != 0) error.keptCopy = copy;
    }
    if (error.keptCopy.empty()) RemoveFile(copy);
    Close(file);
    return error;
}

ReplaceError PutBackKeptCopy(const std::string& requested) {
    std::string target;
    Status st;
    bool exists = false;
    if (ReplaceError e = ResolveTarget(requested, target, st, exists)) return e;
    const std::string copy = KeptCopyPath(target);
    if (!exists) return {ReplaceStep::Resolve, ENOENT, target, {}};
    Handle held = kNoHandle;
    Status cs;
    if (const int e = OpenForReading(copy, held, &cs))
        return {ReplaceStep::CopyLeft, e == ENOENT ? ENOENT : e, copy, {}};
    // Held locked while it is put back, as a write over the file holds it.
    const int locked = cs.kind == Kind::Regular ? LockFile(held) : 0;
    if (cs.kind != Kind::Regular || locked == EWOULDBLOCK || locked == EBUSY) {
        Close(held);
        return {ReplaceStep::CopyLeft, cs.kind != Kind::Regular ? EISDIR : EBUSY, copy, copy};
    }
    const InterruptHold hold;
    ReplaceError error;
    std::string failed;
    if (const int e = WriteStartLast(copy, target, failed))
        error = {ReplaceStep::WriteOver, e, failed, copy};
    else if (const int r = RemoveFile(copy))
        error = {ReplaceStep::RemoveCopy, r, copy, {}};
    Close(held);
    return error;
}

Replacement::Replacement(Replacement&& other) noexcept
    : requested_(std::move(other.requested_)), target_(std::move(other.target_)),
      newFile_(std::exchange(other.newFile_, std::string())), status_(other.status_),
      exists_(other.exists_), file_(std::exchange(other.file_, kNoHandle)) {}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
    if (this != &other) {
        Abandon();
        requested_ = std::move(other.requested_);
        target_ = std::move(other.target_);
        newFile_ = std::exchange(other.newFile_, std::string());
        status_ = other.status_;
        exists_ = other.exists_;
        file_ = std::exchange(other.file_, kNoHandle);
    }
    return *this;
}

Replacement::~Replacement() {
    Abandon();
}

void FolderFlushes::Add(const std::string& target) {
    std::size_t cut = target.size();
    while (cut > 0 && !IsSeparator(target[cut - 1]))
        --cut;
    std::string folder = target.substr(0, cut);
    std::lock_guard lock(mutex_);
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end())
        folders_.push_back(std::move(folder));
}

void FolderFlushes::FlushAll() {
    std::vector<std::string> folders;
    {
        std::lock_guard lock(mutex_);
        folders.swap(folders_);
    }
    // The renames are done; a folder that cannot be flushed changes nothing of them.
    for (const std::string& folder : folders)
        FlushFolderToDisk(folder);
}

ReplaceError Replacement::Start(const std::string& requested, const Status* loaded, bool named) {
    Abandon();
    requested_ = requested;
    if (named && loaded && loaded->identified && loaded->kind == Kind::Regular) {
        // The file the caller opened by this very name: the target itself, as the open saw it.
        target_ = requested;
        status_ = *loaded;
        exists_ = true;
        // A file that was read and is gone since is no new name.
        if (const int e = CheckWritable(target_, &status_))
            return e == ENOENT ? ReplaceError{ReplaceStep::Changed, 0, target_, {}}
                               : ReplaceError{ReplaceStep::Unwritable, e, target_, {}};
    } else if (ReplaceError e = ResolveTarget(requested, target_, status_, exists_)) {
        // Anything that cannot be looked at is taken for a new name; making the new file then
        // fails. A file that was read and is gone since is no new name.
        return e;
    }
    if (!exists_)
        return loaded ? ReplaceError{ReplaceStep::Changed, 0, target_, {}} : ReplaceError{};
    if (loaded && !Unchanged(*loaded, status_)) return {ReplaceStep::Changed, 0, target_, {}};
    // The old content of an interrupted write over it in place: the user decides first.
    const std::string copy = KeptCopyPath(target_);
    if (Status st; GetStatus(copy, st, false) == 0)
        return {ReplaceStep::CopyLeft, FileIsLocked(copy) ? EBUSY : EEXIST, copy, copy};
    // What the caller read, and what protects the file now.
    if (loaded && loaded->identified) {
        status_.device = loaded->device;
        status_.inode = loaded->inode;
        status_.modified = loaded->modified;
        status_.identified = true;
    }
    return {};
}

ReplaceError Replacement::Create(Handle& file) {
    Abandon();
    RemoveOrphansOnce(target_);
    std::string path;
    // Until it takes the target's protection, the new file is the user's alone.
    if (const int e = CreateTemporaryBeside(target_, file_, path, exists_ ? 0600 : 0666)) {
        file_ = kNoHandle;
        return {ReplaceStep::Create, e, path, {}};
    }
    newFile_ = path;
    file = file_;
    return {};
}

ReplaceError Replacement::Reserve(std::string& path) {
    Abandon();
    // In the target's folder, with the extension of the name asked for. Another program writes
    // it, and it keeps the protection it has now: the target's, or this user's alone where it
    // cannot be given.
    std::size_t folder = target_.size(), name = requested_.size();
    while (folder > 0 && !IsSeparator(target_[folder - 1]))
        --folder;
    while (name > 0 && !IsSeparator(requested_[name - 1]))
        --name;
    Handle file = kNoHandle;
    if (const int e = CreateShortNameBeside(target_.substr(0, folder) + requested_.substr(name),
                                            file, path, exists_ ? 0600 : 0666))
        return {ReplaceStep::Create, e, path, {}};
    if (exists_) CopyProtection(target_, status_, file);
    newFile_ = path;
    if (const int e = Close(file)) {
        Abandon();
        return {ReplaceStep::Create, e, path, {}};
    }
    return {};
}

ReplaceError Replacement::Finish(FolderFlushes* later) {
    if (newFile_.empty()) return {ReplaceStep::Create, ENOENT, target_, {}};
    // A new file in the target's place must carry all that protects and identifies it; where it
    // cannot, the target is written over in place instead. Protection first, so that it reaches
    // the disk with the content.
    bool inPlace = exists_ && status_.links > 1;
    int e = 0;
    if (file_ != kNoHandle) {
        if (exists_ && !inPlace) inPlace = CopyProtection(target_, status_, file_) != 0;
        e = FlushToDisk(file_);
        const int c = Close(file_);
        file_ = kNoHandle;
        if (e == 0) e = c;
    } else {
        // Another program wrote it and let it go.
        if (exists_ && !inPlace) {
            Handle read = kNoHandle;
            inPlace =
                OpenForReading(newFile_, read) != 0 || CopyProtection(target_, status_, read) != 0;
            if (read != kNoHandle) Close(read);
        }
        e = FlushFileToDisk(newFile_);
    }
    if (e != 0) {
        ReplaceError error{ReplaceStep::Flush, e, newFile_, {}};
        Abandon();
        return error;
    }
    if (inPlace) {
        ReplaceError error = WriteOver(newFile_, target_, &status_);
        Abandon();
        return error;
    }
    // Right before the replace: the target is still the file that was read (a colleague's save
    // meanwhile, by a rename over it or by writing over it, stays), or a new name still free.
    Status now;
    const int looked = GetStatus(target_, now, false);
    if (exists_ ? looked != 0 || !Unchanged(status_, now) : looked == 0) {
        Abandon();
        return {ReplaceStep::Changed, 0, target_, {}};
    }
    if (const int r = ReplaceFile(newFile_, target_, later == nullptr)) {
        Abandon();
        return {ReplaceStep::Replace, r, target_, {}};
    }
    if (later) later->Add(target_);
    newFile_.clear();
    return {};
}

void Replacement::Abandon() noexcept {
    if (file_ != kNoHandle) Close(file_);
    file_ = kNoHandle;
    if (!newFile_.empty()) RemoveFile(newFile_);
    newFile_.clear();
}

} // namespace qs::platform
