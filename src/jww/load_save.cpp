/*
 * Loads and saves drawings and turns platform failures into file errors. A load resets the
 * document, reads the header, checks the signature and version, reads the entities, keeps every
 * byte after the last section, and then builds the block tree even if an earlier step failed. A
 * save has two steps: StartSave writes the whole new file through a platform Replacement and
 * leaves it in a PendingSave, and Finish puts it in place; a failure in either step abandons it.
 * DrawingFile opens a file, reads it whole at the size it had when opened, and can later write a
 * new memo by copying the stored bytes on both sides of the old memo.
 */
#include "jww/attempt.h"
#include "jww/document.h"
#include "jww/header_layout.h"
#include "jww/images.h"
#include "text/path.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace qs::jww {

namespace {

// The drawing code's error for a failed step of a save over a file.
IoError SaveError(const platform::ReplaceError& e) {
    using platform::ReplaceStep;
    // The message names the step of the replacement that failed; only Changed becomes a corruption
    // error, and every other step carries the system error code.
    std::string what;
    switch (e.step) {
    case ReplaceStep::Resolve:
        what = "cannot resolve " + e.path;
        break;
    case ReplaceStep::Link:
        what = "not following " + e.path +
               ": a link of another user in a folder that others may write";
        break;
    case ReplaceStep::Changed:
        what = e.path + " was changed or replaced by another program since it was read";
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
        // An EBUSY code picks the message about a copy held by another save; any other code picks
        // the one about a copy left by an interrupted save.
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
    IoError error =
        e.step == ReplaceStep::Changed ? IoError::Corrupt(what) : IoError::FromErrno(what, e.code);
    // When a copy of the old file was kept, its path is added to the message, except for CopyLeft,
    // whose own message is about that copy.
    if (e.keptCopy.empty() || e.step == ReplaceStep::CopyLeft) return error;
    return {error.kind(), error.code(),
            std::string(error.what()) + "; the old file is kept in " + e.keptCopy};
}

} // namespace

FileError SaveFailure(const platform::ReplaceError& e) {
    using platform::ReplaceStep;
    // Starts from the general mapping for writing, then gives Changed, Link and CopyLeft kinds of
    // their own, and always passes on the kept copy's path.
    FileError error = ErrorOf(SaveError(e), true);
    if (e.step == ReplaceStep::Changed) error.kind = FileFailure::Changed;
    if (e.step == ReplaceStep::Link) error.kind = FileFailure::UntrustedLink;
    if (e.step == ReplaceStep::CopyLeft) error.kind = FileFailure::CopyLeft;
    error.keptCopy = e.keptCopy;
    return error;
}

FileError ErrorOf(const IoError& e, bool writing) {
    // System errors stay System whether reading or writing; an ImageLostError becomes ImageLost;
    // any other error is Unwritable when writing and Damaged when reading.
    const FileFailure kind = e.kind() == IoError::Kind::System ? FileFailure::System
                             : dynamic_cast<const ImageLostError*>(&e)
                                 ? FileFailure::ImageLost
                                 : (writing ? FileFailure::Unwritable : FileFailure::Damaged);
    return {kind, e.code(), e.what()};
}

FileResult TJwwData::AcceptStart(std::string_view signature, std::int32_t version) {
    // Only a drawing of a loadable version passes; the return after the switch is reached only for
    // a value outside the three cases.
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

FileResult TJwwData::LoadFromFile(const std::string& path, platform::Status* opened) {
    // Resetting before the open means a file that cannot be opened leaves the document empty.
    Reset();
    std::optional<InputFile> f;
    const FileResult open = Attempt(false, [&] {
        f.emplace(path);
        // The caller's status is filled only once the open has succeeded.
        if (opened) *opened = f->status();
    });
    if (!open) return open;
    // A load from a file always extracts images; a load from bytes lets the caller choose.
    return Load(*f, true);
}

FileResult TJwwData::LoadFromBytes(std::string_view bytes, bool extractImages) {
    InputFile f(bytes);
    return Load(f, extractImages);
}

FileResult TJwwData::Load(InputFile& f, bool extractImages) {
    Reset();
    bool imagesRead = false;
    std::size_t treeLimit = kMaxBlockTreeNodes;
    FileResult result = Attempt(false, [&] {
        // The limit on tree nodes follows the file's size; if reading the size fails, the default
        // limit stays for the tree build below.
        treeLimit = BlockTreeNodeLimit(f.size());
        ReadHeader(f);
        // A bad start ends the read here, before any entity is read.
        if (FileResult start = AcceptStart(Header.Signature, Header.Version); !start) return start;
        ReadEntities(f, extractImages);
        imagesRead = Header.Version >= kImageVersion;
        // Whatever follows the last section is kept as it is; its size is what the file holds.
        TrailingBytes.resize(static_cast<std::size_t>(f.remaining()));
        f.read(TrailingBytes.data(), TrailingBytes.size());
        return FileResult();
    });
    // The tree is built from whatever was read, also after a failure; the first failure is the
    // one reported.
    if (FileResult tree = Attempt(false, [&] { BuildBlockTree(treeLimit); }); !tree) {
        // Clearing and shrinking frees the memory of a tree that was only partly built.
        BlockTree.clear();
        BlockTree.shrink_to_fit();
        if (result) result = std::move(tree);
    }
    // A drawing that was not read leaves none of its images behind: they could otherwise be
    // taken for another drawing's.
    if (!result && imagesRead) images_.reset();
    return result;
}

FileResult TJwwData::SaveToFile(const std::string& path, std::int32_t v,
                                const platform::Status* loaded) {
    // Starts and finishes in one call, with no point at which the caller can act in between.
    PendingSave pending;
    if (FileResult started = StartSave(path, v, pending, loaded); !started) return started;
    return pending.Finish();
}

FileResult TJwwData::StartSave(const std::string& requestedPath, std::int32_t v,
                               PendingSave& pending, const platform::Status* loaded) {
    // A fresh PendingSave drops whatever an earlier save left, and the signature is set before the
    // header is written.
    pending = PendingSave();
    Header.Signature = "JwwData.";
    FileResult result = Attempt(true, [&]() -> FileResult {
        platform::Replacement& replacement = pending.replacement_;
        // Start failures are returned with SaveFailure's kinds; later failures are thrown as
        // IoErrors for Attempt to report.
        if (const auto e = replacement.Start(requestedPath, loaded)) return SaveFailure(e);
        // A drawing with objects that could not be read is refused before any file is created.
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
    // A failed start leaves nothing pending: the writer and the new file are given up.
    if (!result) pending.Abandon();
    return result;
}

PendingSave::PendingSave(PendingSave&& other) noexcept = default;
PendingSave& PendingSave::operator=(PendingSave&& other) noexcept = default;
PendingSave::~PendingSave() = default;

void PendingSave::Abandon() noexcept {
    // The writer is dropped before the replacement that owns its file is abandoned.
    writer_.reset();
    replacement_.Abandon();
}

FileResult PendingSave::Finish(platform::FolderFlushes* later) {
    FileResult result = Attempt(true, [&]() -> FileResult {
        // A PendingSave that was never started, or was abandoned, has no new file and fails here.
        if (replacement_.NewFile().empty()) throw IoError::Corrupt("nothing was written");
        const auto e = replacement_.Finish(later);
        if (!e) return {};
        return SaveFailure(e);
    });
    if (!result) Abandon();
    return result;
}

FileResult DrawingFile::Open(const std::string& path) {
    // Any earlier file is closed and both flags are cleared, so a failed open leaves nothing that
    // Load or StartMemoSave would accept.
    Close();
    path_ = path;
    loaded_ = false;
    named_ = false;
    return Attempt(false, [&] {
        if (const int e = platform::OpenForReading(path, file_, &status_, &named_)) {
            file_ = platform::kNoHandle;
            // A FIFO or a device is never read: its reads may wait for ever.
            if (e == platform::kNotAFile) throw IoError::Corrupt("not a file: " + path);
            throw IoError::FromErrno("cannot open " + path, e);
        }
        // Every kind other than a regular file is reported with EISDIR.
        if (status_.kind != platform::Kind::Regular)
            throw IoError::FromErrno("not a regular file: " + path, EISDIR);
        // The status is read again only when the open did not already identify the file.
        if (const int e = status_.identified ? 0 : platform::GetStatus(file_, status_))
            throw IoError::FromErrno("cannot inspect " + path, e);
    });
}

FileResult DrawingFile::ReadMemo(TJwwData& doc) {
    doc.Reset();
    return Attempt(false, [&] {
        // The memo walk starts at the beginning of the file and reads through a buffer of 8192
        // bytes.
        if (const int e = platform::Seek(file_, 0))
            throw IoError::FromErrno("cannot seek in " + path_, e);
        InputFile f(file_, path_, status_.size, 8192, InputFile::Extent::Discover);
        return doc.ReadMemo(f);
    });
}

FileResult DrawingFile::Load(TJwwData& doc) {
    doc.Reset();
    loaded_ = false;
    FileResult read = Attempt(false, [&]() -> FileResult {
        if (const int e = platform::Seek(file_, 0))
            throw IoError::FromErrno("cannot seek in " + path_, e);
        // The size the file had when it was opened, and not a byte more: a file that grew or
        // shrank since was being written by another program.
        bytes_.resize(static_cast<std::size_t>(status_.size) + 1);
        std::size_t done = 0;
        while (done < bytes_.size()) {
            std::size_t got = 0;
            if (const int e =
                    platform::Read(file_, bytes_.data() + done, bytes_.size() - done, got))
                throw IoError::FromErrno("cannot read " + path_, e);
            if (got == 0) break;
            done += got;
        }
        if (done != status_.size)
            return FileError{FileFailure::Changed, 0,
                             path_ + " was changed by another program while it was read"};
        bytes_.resize(done);
        return {};
    });
    // The handle is closed whatever the outcome; the memo save later works only from bytes_.
    Close();
    if (!read) return read;
    // Where the memo is, by the header's one description; then the whole drawing.
    TJwwData::MemoPlace place;
    {
        InputFile header{std::string_view(bytes_)};
        // The header walk gives only the memo's place; the full load that follows resets the
        // document and reads everything again.
        if (FileResult walked = doc.ReadMemo(header, &place); !walked) return walked;
    }
    // Images are not extracted when the drawing is read for a memo save.
    if (FileResult loaded = doc.LoadFromBytes(bytes_, false); !loaded) return loaded;
    // The memo's place and loaded_ are set only after both reads succeed.
    memoBegin_ = place.begin;
    memoEnd_ = place.end;
    loaded_ = true;
    return {};
}

FileResult DrawingFile::StartMemoSave(std::string_view memo, PendingSave& pending) {
    pending = PendingSave();
    // A memo save needs the bytes kept by a successful Load.
    if (!loaded_) return FileError{FileFailure::Unwritable, 0, path_ + " was not loaded"};
    platform::Replacement& replacement = pending.replacement_;
    // The replacement is started with the status and the named flag recorded when the file was
    // opened.
    if (const auto e = replacement.Start(path_, &status_, named_)) return SaveFailure(e);
    FileResult result = Attempt(true, [&] {
        platform::Handle file = platform::kNoHandle;
        if (const auto e = replacement.Create(file)) throw SaveError(e);
        // The file stays the replacement's: the writer lets it go, written, without closing it.
        pending.writer_ = std::make_unique<OutputFile>(replacement.NewFile(), file);
        OutputFile& out = *pending.writer_;
        try {
            // With memoBegin_ 200, memoEnd_ 230 and 1000 stored bytes, bytes 0 to 199 are copied,
            // then the new memo, then the last 770 bytes from 230 on.
            out.write(bytes_.data(), static_cast<std::size_t>(memoBegin_));
            TJwwData::WriteString(out, memo);
            out.write(bytes_.data() + memoEnd_, bytes_.size() - static_cast<std::size_t>(memoEnd_));
            out.flush();
        } catch (...) {
            out.release();
            throw;
        }
        out.release();
    });
    if (!result) pending.Abandon();
    return result;
}

void DrawingFile::Close() {
    // Calling Close twice does nothing the second time, because the handle is reset.
    if (file_ != platform::kNoHandle) platform::Close(file_);
    file_ = platform::kNoHandle;
}

} // namespace qs::jww
