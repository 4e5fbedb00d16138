#include "jww/document.h"
#include "text/path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::jww {

namespace {

// A new file beside target, opened exclusively so that nothing else is overwritten.
std::string NewTemporaryPath(const std::string& target, std::unique_ptr<OutputFile>& out) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string folder = FolderOf(target);
    const std::string prefix =
        (folder.empty() ? std::string("./") : folder) + "." + NameOf(target) + ".";
    for (int attempt = 0;; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        const std::string path = prefix + suffix + ".tmp";
        try {
            out = std::make_unique<OutputFile>(path, OutputFile::Mode::Exclusive);
            return path;
        } catch (const IoError& e) {
            if (e.code() != EEXIST || attempt >= 16) throw;
        }
    }
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd); // the rename is done; a folder that cannot be synced changes nothing of it
    ::close(fd);
}

} // namespace

void TJwwData::NoteFailure(const IoError& e, bool writing) {
    const bool system = e.kind() == IoError::Kind::System;
    NoteFailure(system ? FileFailure::System
                       : (writing ? FileFailure::Unwritable : FileFailure::Damaged),
                e.what());
    lastErrno_ = system ? e.code() : 0;
}

void TJwwData::NoteFailure(FileFailure kind, const std::string& message) {
    lastFailure_ = kind;
    lastErrno_ = 0;
    lastError_ = message;
}

bool TJwwData::LoadFromFile(const std::string& path) {
    Reset();
    NoteFailure(FileFailure::None, {});
    bool ok = false;
    try {
        InputFile f(path);
        ReadHeader(f);
        if (Header.Version < kFirstLoadableVersion) {
            NoteFailure(FileFailure::OldVersion,
                        "format version " + std::to_string(Header.Version) + " is older than 220");
        } else {
            ReadEntities(f);
            ok = true;
        }
    } catch (const IoError& e) {
        NoteFailure(e, false);
    } catch (const std::bad_alloc&) {
        NoteFailure(FileFailure::OutOfMemory, "out of memory");
    }
    BuildBlockTree();
    return ok;
}

bool TJwwData::SaveToFile(const std::string& requestedPath, std::int32_t v) {
    Header.Signature = "JwwData.";
    NoteFailure(FileFailure::None, {});
    std::string path = requestedPath;
    std::unique_ptr<OutputFile> out;
    std::string temporary;
    try {
        // Replace what a link points to, not the link; keep the target's permissions and owner.
        struct stat target {};
        const bool exists = ::lstat(path.c_str(), &target) == 0;
        if (exists && S_ISLNK(target.st_mode)) {
            char resolved[PATH_MAX];
            if (!::realpath(path.c_str(), resolved))
                throw IoError::FromErrno("cannot resolve " + path, errno);
            path = resolved;
            if (::stat(path.c_str(), &target) != 0)
                throw IoError::FromErrno("cannot inspect " + path, errno);
        }
        if (exists) {
            if (!S_ISREG(target.st_mode))
                throw IoError::FromErrno("not a regular file: " + path, EISDIR);
            if (::access(path.c_str(), W_OK) != 0)
                throw IoError::FromErrno("cannot write " + path, errno);
        }
        if (UnreadObjectCount > 0)
            throw IoError::Corrupt(
                std::to_string(UnreadObjectCount) +
                " objects of the drawing could not be read; writing it would lose them");
        temporary = NewTemporaryPath(path, out);
        WriteHeader(*out, v);
        WriteEntities(*out, v);
        out->flush();
        if (exists) {
            if (::fchmod(out->descriptor(), target.st_mode & 07777) != 0)
                throw IoError::FromErrno("cannot set the permissions of " + temporary, errno);
            if (::fchown(out->descriptor(), target.st_uid, target.st_gid) != 0 && ::geteuid() == 0)
                throw IoError::FromErrno("cannot set the owner of " + temporary, errno);
        }
        out->sync();
        out->close();
        out.reset();
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            throw IoError::FromErrno("cannot replace " + path, errno);
        SyncFolder(FolderOf(path).empty() ? std::string(".") : FolderOf(path));
        return true;
    } catch (const IoError& e) {
        NoteFailure(e, true);
    } catch (const std::bad_alloc&) {
        NoteFailure(FileFailure::OutOfMemory, "out of memory");
    }
    out.reset();
    if (!temporary.empty()) ::unlink(temporary.c_str());
    return false;
}

} // namespace qs::jww
