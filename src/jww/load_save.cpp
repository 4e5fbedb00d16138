#include "jww/document.h"
#include "text/path.h"

#include <cerrno>
#include <memory>

namespace qs::jww {

namespace {

// A new file beside target, opened exclusively so that nothing else is overwritten.
std::string NewTemporaryPath(const std::string& target, std::unique_ptr<OutputFile>& out) {
    platform::Handle file = platform::kNoHandle;
    std::string path;
    if (const int e = platform::CreateTemporaryBeside(target, file, path))
        throw IoError::FromErrno("cannot create " + path, e);
    out = std::make_unique<OutputFile>(path, file);
    return path;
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
        platform::Status target;
        const bool exists = platform::GetStatus(path, target, false) == 0;
        if (exists && target.kind == platform::Kind::Link) {
            std::string resolved;
            if (const int e = platform::ResolveLink(path, resolved))
                throw IoError::FromErrno("cannot resolve " + path, e);
            path = resolved;
            if (const int e = platform::GetStatus(path, target))
                throw IoError::FromErrno("cannot inspect " + path, e);
        }
        if (exists) {
            if (target.kind != platform::Kind::Regular)
                throw IoError::FromErrno("not a regular file: " + path, EISDIR);
            if (const int e = platform::CheckWritable(path))
                throw IoError::FromErrno("cannot write " + path, e);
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
            if (const int e = platform::SetPermissions(out->descriptor(), target))
                throw IoError::FromErrno("cannot set the permissions of " + temporary, e);
            if (const int e = platform::SetOwner(out->descriptor(), target))
                throw IoError::FromErrno("cannot set the owner of " + temporary, e);
        }
        out->sync();
        out->close();
        out.reset();
        if (const int e = platform::ReplaceFile(temporary, path))
            throw IoError::FromErrno("cannot replace " + path, e);
        return true;
    } catch (const IoError& e) {
        NoteFailure(e, true);
    } catch (const std::bad_alloc&) {
        NoteFailure(FileFailure::OutOfMemory, "out of memory");
    }
    out.reset();
    if (!temporary.empty()) platform::RemoveFile(temporary);
    return false;
}

} // namespace qs::jww
