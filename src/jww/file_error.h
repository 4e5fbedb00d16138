// How a file operation of a drawing failed, as one value: the operations that make nothing
// (ReadMemo, LoadFromFile, SaveToFile, StartSave, PendingSave::Finish) answer a FileResult, true
// on success and holding the FileError on failure. Nothing of a failure is kept anywhere else.
#pragma once

#include <string>
#include <utility>

namespace qs::jww {

// Why a file operation of a drawing failed.
enum class FileFailure {
    None,
    System,        // the system refused to open, read, write or replace a file (FileError::code)
    Damaged,       // the file ends early or holds what no drawing holds: damaged or no drawing
    OldVersion,    // a format version below 220
    Unwritable,    // the drawing holds objects or values that cannot be written back
    ImageLost,     // an embedded image's file was removed or changed since the drawing was read
    Changed,       // the drawing is no longer the file that was read: another program put another
                   // file in its place or wrote it since (the other version is left as it is)
    UntrustedLink, // a link that another user put in a folder others may write: not followed
    OutOfMemory,
    // A copy of the drawing's old content lies beside it (FileError::keptCopy), left by a write
    // over it in place that was interrupted (code EEXIST) or held by one running now (EBUSY):
    // the drawing is not written until the copy is put back or removed.
    CopyLeft,
};

// The detail of a load, save or memo read that ran out of memory.
inline constexpr const char* kOutOfMemory = "out of memory";

struct FileError {
    FileFailure kind = FileFailure::None;
    // The system's error code: for FileFailure::System, and for an image lost for a reason of the
    // system (a full disk); 0 otherwise.
    int code = 0;
    // What failed, in English, for the command line and logs; the user's words come from the
    // kind and the code.
    std::string detail = {};
    // Where the drawing was being written over in place and its old bytes could not be put back:
    // the copy beside it that holds them; for CopyLeft, the copy found. Empty otherwise.
    std::string keptCopy = {};
};

// The answer of a file operation that makes nothing: contextually true on success, otherwise
// error() tells why. On success error() is a FileError of kind None.
class [[nodiscard]] FileResult {
public:
    FileResult() = default;
    FileResult(FileError error) : error_(std::move(error)) {}

    explicit operator bool() const { return error_.kind == FileFailure::None; }
    const FileError& error() const { return error_; }

private:
    FileError error_;
};

} // namespace qs::jww
