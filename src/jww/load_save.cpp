#include "jww/attempt.h"
#include "jww/document.h"
#include "jww/header_layout.h"
#include "jww/images.h"
#include "text/path.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qs::jww {

namespace {

// Removes, the first time this process saves into a folder, the temporary drawings that runs
// killed while saving left there.
void RemoveOrphansOnce(const std::string& target) {
    static std::mutex mutex;
    static std::unordered_set<std::string> cleaned;
    std::size_t cut = target.size();
    while (cut > 0 && !platform::IsSeparator(target[cut - 1]))
        --cut;
    const std::string folder = target.substr(0, cut);
    {
        std::lock_guard lock(mutex);
        if (!cleaned.insert(folder).second) return;
    }
    platform::RemoveOrphanTemporaries(folder);
}

// A new file beside the target, opened exclusively so that nothing else is overwritten; from
// here on the pending save owns it.
void CreateBeside(const std::string& target, std::unique_ptr<OutputFile>& out,
                  std::string& temporary, unsigned permissions) {
    RemoveOrphansOnce(target);
    platform::Handle file = platform::kNoHandle;
    std::string path;
    if (const int e = platform::CreateTemporaryBeside(target, file, path, permissions))
        throw IoError::FromErrno("cannot create " + path, e);
    temporary = path;
    try {
        out = std::make_unique<OutputFile>(path, file);
    } catch (...) {
        platform::Close(file);
        throw;
    }
}

// Copies the whole file at from into to.
void CopyInto(const std::string& from, OutputFile& to) {
    InputFile in(from);
    std::vector<char> piece(1 << 20);
    for (std::uint64_t left = in.size(); left > 0;) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        in.read(piece.data(), k);
        to.write(piece.data(), k);
        left -= k;
    }
}

} // namespace

FileError ErrorOf(const IoError& e, bool writing) {
    const FileFailure kind = e.kind() == IoError::Kind::System ? FileFailure::System
                             : dynamic_cast<const ImageLostError*>(&e)
                                 ? FileFailure::ImageLost
                                 : (writing ? FileFailure::Unwritable : FileFailure::Damaged);
    return {kind, e.code(), e.what()};
}

FileResult TJwwData::AcceptStart(std::string_view signature, std::int32_t version) {
    switch (CheckDrawingStart(signature, version)) {
    case DrawingStart::Drawing:
        return {};
    case DrawingStart::NotADrawing:
        return FileError{FileFailure::Damaged, 0,
                         "not a drawing (it does not begin with \"" + std::string(kSignature) +
                             "\")"};
    case DrawingStart::OldVersion:
        return FileError{FileFailure::OldVersion, 0,
                         "format version " + std::to_string(version) + " is older than " +
                             std::to_string(kFirstLoadableVersion)};
    }
    return {};
}

FileResult TJwwData::LoadFromFile(const std::string& path) {
    Reset();
    bool imagesRead = false;
    std::size_t treeLimit = kMaxBlockTreeNodes;
    FileResult result = Attempt(false, [&] {
        InputFile f(path);
        treeLimit = BlockTreeNodeLimit(f.size());
        ReadHeader(f);
        if (FileResult start = AcceptStart(Header.Signature, Header.Version); !start) return start;
        ReadEntities(f);
        imagesRead = Header.Version >= kImageVersion;
        // Whatever follows the last section is kept as it is; its size is what the file holds.
        TrailingBytes.resize(static_cast<std::size_t>(f.remaining()));
        f.read(TrailingBytes.data(), TrailingBytes.size());
        return FileResult();
    });
    // The tree is built from whatever was read, also after a failure; the first failure is the
    // one reported.
    if (FileResult tree = Attempt(false, [&] { BuildBlockTree(treeLimit); }); !tree) {
        BlockTree.clear();
        BlockTree.shrink_to_fit();
        if (result) result = std::move(tree);
    }
    // A drawing that was not read leaves none of its images behind: they could otherwise be
    // taken for another drawing's.
    if (!result && imagesRead) images_.reset();
    return result;
}

FileResult TJwwData::SaveToFile(const std::string& path, std::int32_t v) {
    PendingSave pending;
    if (FileResult started = StartSave(path, v, pending); !started) return started;
    return pending.Finish();
}

FileResult TJwwData::StartSave(const std::string& requestedPath, std::int32_t v,
                               PendingSave& pending) {
    pending = PendingSave();
    Header.Signature = "JwwData.";
    FileResult result = Attempt(true, [&] {
        std::string path = requestedPath;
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
        pending.target_ = path;
        // Until it takes the target's protection, the new file is the user's alone.
        CreateBeside(path, pending.out_, pending.temporary_, exists ? 0600 : 0666);
        OutputFile& out = *pending.out_;
        WriteHeader(out, v);
        WriteEntities(out, v);
        out.write(TrailingBytes.data(), TrailingBytes.size());
        out.flush();
        // A new file in the target's place must carry all that protects and identifies it;
        // where it cannot, the target is written in place instead.
        if (exists)
            pending.inPlace_ =
                target.links > 1 || platform::CopyProtection(path, target, out.descriptor()) != 0;
    });
    if (!result) pending.Abandon();
    return result;
}

PendingSave::PendingSave(PendingSave&& other) noexcept
    : out_(std::move(other.out_)), temporary_(std::exchange(other.temporary_, std::string())),
      target_(std::move(other.target_)), inPlace_(other.inPlace_) {}

PendingSave& PendingSave::operator=(PendingSave&& other) noexcept {
    if (this != &other) {
        Abandon();
        out_ = std::move(other.out_);
        temporary_ = std::exchange(other.temporary_, std::string());
        target_ = std::move(other.target_);
        inPlace_ = other.inPlace_;
    }
    return *this;
}

PendingSave::~PendingSave() {
    Abandon();
}

void PendingSave::Abandon() noexcept {
    out_.reset();
    if (!temporary_.empty()) platform::RemoveFile(temporary_);
    temporary_.clear();
}

void WriteOver(const std::string& replacement, const std::string& target) {
    platform::Handle file = platform::kNoHandle;
    std::string backup;
    if (const int e = platform::CreateBackupBeside(target, file, backup))
        throw IoError::FromErrno("cannot create " + backup, e);
    try {
        OutputFile copy(backup, file);
        CopyInto(target, copy);
        copy.sync();
        copy.close();
    } catch (...) {
        platform::RemoveFile(backup);
        throw;
    }
    try {
        OutputFile over(target, OutputFile::Mode::Truncate);
        CopyInto(replacement, over);
        over.sync();
        over.close();
    } catch (const IoError& e) {
        // The old bytes go back; should that fail too, the copy stays and the error names it.
        try {
            OutputFile back(target, OutputFile::Mode::Truncate);
            CopyInto(backup, back);
            back.sync();
            back.close();
        } catch (const IoError&) {
            throw IoError(e.kind(), e.code(),
                          std::string(e.what()) + "; the old file is kept in " + backup);
        }
        platform::RemoveFile(backup);
        throw;
    }
    platform::RemoveFile(backup);
}

void PendingSave::WriteInPlace() {
    WriteOver(temporary_, target_);
}

FileResult PendingSave::Finish() {
    FileResult result = Attempt(true, [&] {
        if (!out_) throw IoError::Corrupt("nothing was written");
        out_->sync();
        out_->close();
        out_.reset();
        if (inPlace_) {
            WriteInPlace();
            platform::RemoveFile(temporary_);
        } else if (const int e = platform::ReplaceFile(temporary_, target_)) {
            throw IoError::FromErrno("cannot replace " + target_, e);
        }
        temporary_.clear();
    });
    if (!result) Abandon();
    return result;
}

} // namespace qs::jww
