// Saving over a file, the same on every system, on top of this layer's interface.
#include "platform/replace.h"

#include <cerrno>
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

// Creates (or truncates) path and copies the file at from into it, on disk. With expected, path
// is opened as the file that is there (never a link) and written only when it is that file
// (unchanged too, unless it is being given its old bytes back).
int CopyOver(const std::string& from, const std::string& path, std::string& failed,
             const Status* expected = nullptr, bool restoring = false) {
    Handle out = kNoHandle;
    failed = path;
    if (const int e =
            CreateForWriting(path, expected ? Create::Existing : Create::Truncate, 0666, out))
        return e;
    int e = 0;
    if (expected) {
        Status st;
        if ((e = GetStatus(out, st)) == 0 &&
            !(restoring ? SameFile(*expected, st) : Unchanged(*expected, st)))
            e = kNotTheFileExpected;
        if (e == 0) e = Resize(out, 0);
    }
    if (e == 0) e = CopyInto(from, out, path, failed);
    if (const int c = Close(out); e == 0 && c != 0) {
        e = c;
        failed = path;
    }
    return e;
}

} // namespace

ReplaceError WriteOver(const std::string& replacement, const std::string& target,
                       const Status* expected) {
    Handle file = kNoHandle;
    std::string backup;
    if (const int e = CreateBackupBeside(target, file, backup))
        return {ReplaceStep::Backup, e, backup, {}};
    std::string failed;
    int e = CopyInto(target, file, backup, failed, expected);
    if (const int c = Close(file); e == 0 && c != 0) {
        e = c;
        failed = backup;
    }
    if (e != 0) {
        RemoveFile(backup);
        if (e == kNotTheFileExpected) return {ReplaceStep::Changed, 0, target, {}};
        return {ReplaceStep::Backup, e, failed, {}};
    }
    if ((e = CopyOver(replacement, target, failed, expected)) != 0) {
        if (e == kNotTheFileExpected) { // nothing was written
            RemoveFile(backup);
            return {ReplaceStep::Changed, 0, target, {}};
        }
        ReplaceError error{ReplaceStep::WriteOver, e, failed, {}};
        // The old bytes go back; should that fail too, the copy stays and the error names it.
        std::string ignored;
        if (CopyOver(backup, target, ignored, expected, true) != 0)
            error.keptCopy = backup;
        else
            RemoveFile(backup);
        return error;
    }
    RemoveFile(backup);
    return {};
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

ReplaceError Replacement::Start(const std::string& requested, const Status* loaded) {
    Abandon();
    requested_ = target_ = requested;
    exists_ = false;
    status_ = Status{};
    Status st;
    // Anything that cannot be looked at is taken for a new name; making the new file then fails.
    // A file that was read and is gone since is no new name.
    if (const int e = GetStatus(target_, st, false); e != 0)
        return loaded ? ReplaceError{ReplaceStep::Changed, 0, target_, {}} : ReplaceError{};
    if (st.kind == Kind::Link) {
        if (!MayFollowLink(requested, st)) return {ReplaceStep::Link, EACCES, requested, {}};
        std::string resolved;
        if (const int e = ResolveLink(requested, resolved))
            return {ReplaceStep::Resolve, e, requested, {}};
        target_ = resolved;
        if (const int e = GetStatus(target_, st)) return {ReplaceStep::Inspect, e, target_, {}};
    }
    if (st.kind != Kind::Regular) return {ReplaceStep::NotAFile, EISDIR, target_, {}};
    if (loaded && !Unchanged(*loaded, st)) return {ReplaceStep::Changed, 0, target_, {}};
    if (const int e = CheckWritable(target_)) return {ReplaceStep::Unwritable, e, target_, {}};
    exists_ = true;
    // What the caller read, and what protects the file now.
    status_ = st;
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
    // In the target's folder, with the extension of the name asked for.
    std::size_t folder = target_.size(), name = requested_.size();
    while (folder > 0 && !IsSeparator(target_[folder - 1]))
        --folder;
    while (name > 0 && !IsSeparator(requested_[name - 1]))
        --name;
    if (const int e = FreeNameBeside(target_.substr(0, folder) + requested_.substr(name), path))
        return {ReplaceStep::Create, e, path, {}};
    newFile_ = path;
    return {};
}

ReplaceError Replacement::Finish() {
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
    if (const int r = ReplaceFile(newFile_, target_)) {
        Abandon();
        return {ReplaceStep::Replace, r, target_, {}};
    }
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
