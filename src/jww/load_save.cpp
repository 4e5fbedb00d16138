#include "jww/attempt.h"
#include "jww/document.h"
#include "jww/header_layout.h"
#include "jww/images.h"
#include "text/path.h"

#include <cerrno>
#include <string>
#include <utility>

namespace qs::jww {

namespace {

// The drawing code's error for a failed step of a save over a file.
IoError SaveError(const platform::ReplaceError& e) {
    using platform::ReplaceStep;
    std::string what;
    switch (e.step) {
    case ReplaceStep::Resolve:
        what = "cannot resolve " + e.path;
        break;
    case ReplaceStep::Inspect:
        what = "cannot inspect " + e.path;
        break;
    case ReplaceStep::NotAFile:
        what = "not a regular file: " + e.path;
        break;
    case ReplaceStep::Create:
        what = "cannot create " + e.path;
        break;
    case ReplaceStep::Flush:
        what = "cannot flush " + e.path + " to disk";
        break;
    case ReplaceStep::Replace:
        what = "cannot replace " + e.path;
        break;
    case ReplaceStep::Backup:
        what = "cannot copy the old file beside it (" + e.path + ")";
        break;
    case ReplaceStep::CopyLeft:
        what = (e.code == EBUSY ? "another save holds the copy of its old content beside it: "
                                : "the copy of its old content that an interrupted save kept "
                                  "lies beside it: ") +
               e.path;
        break;
    case ReplaceStep::RemoveCopy:
        what = "cannot remove " + e.path;
        break;
    case ReplaceStep::None:
    case ReplaceStep::Unwritable:
    case ReplaceStep::WriteOver:
        what = "cannot write " + e.path;
        break;
    }
    IoError error = IoError::FromErrno(what, e.code);
    if (e.keptCopy.empty() || e.step == platform::ReplaceStep::CopyLeft) return error;
    return {error.kind(), error.code(),
            std::string(error.what()) + "; the old file is kept in " + e.keptCopy};
}

// The answer of a save that failed at a step of the save over the file.
FileError SaveFailure(const platform::ReplaceError& e) {
    FileError error = ErrorOf(SaveError(e), true);
    if (e.step == platform::ReplaceStep::CopyLeft) error.kind = FileFailure::CopyLeft;
    error.keptCopy = e.keptCopy;
    return error;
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
    FileResult result = Attempt(true, [&]() -> FileResult {
        platform::Replacement& replacement = pending.replacement_;
        if (const auto e = replacement.Start(requestedPath)) return SaveFailure(e);
        if (UnreadObjectCount > 0)
            throw IoError::Corrupt(
                std::to_string(UnreadObjectCount) +
                " objects of the drawing could not be read; writing it would lose them");
        platform::Handle file = platform::kNoHandle;
        if (const auto e = replacement.Create(file)) throw SaveError(e);
        // The file stays the replacement's: the writer lets it go, written, without closing it.
        pending.writer_ = std::make_unique<OutputFile>(replacement.NewFile(), file);
        OutputFile& out = *pending.writer_;
        try {
            WriteHeader(out, v);
            WriteEntities(out, v);
            out.write(TrailingBytes.data(), TrailingBytes.size());
            out.flush();
        } catch (...) {
            out.release();
            throw;
        }
        out.release();
        return {};
    });
    if (!result) pending.Abandon();
    return result;
}

PendingSave::PendingSave(PendingSave&& other) noexcept = default;
PendingSave& PendingSave::operator=(PendingSave&& other) noexcept = default;
PendingSave::~PendingSave() = default;

void PendingSave::Abandon() noexcept {
    writer_.reset();
    replacement_.Abandon();
}

FileResult PendingSave::Finish() {
    FileResult result = Attempt(true, [&]() -> FileResult {
        if (replacement_.NewFile().empty()) throw IoError::Corrupt("nothing was written");
        const auto e = replacement_.Finish();
        if (!e) return {};
        return SaveFailure(e);
    });
    if (!result) Abandon();
    return result;
}

} // namespace qs::jww
