// The tests' view of a drawing's file operation: Succeeded and FailedWith for ASSERT_TRUE /
// EXPECT_TRUE, whose failure shows the error in full (kind, system code and detail), and the
// error's printing for the messages of the other checks. They lie in the error's namespace, so a
// test calls them unqualified.
#pragma once

#include "jww/file_error.h"

#include <gtest/gtest.h>

#include <ostream>

namespace qs::jww {

inline std::ostream& operator<<(std::ostream& os, FileFailure kind) {
    switch (kind) {
    case FileFailure::None:
        return os << "None";
    case FileFailure::System:
        return os << "System";
    case FileFailure::Damaged:
        return os << "Damaged";
    case FileFailure::OldVersion:
        return os << "OldVersion";
    case FileFailure::Unwritable:
        return os << "Unwritable";
    case FileFailure::ImageLost:
        return os << "ImageLost";
    case FileFailure::Changed:
        return os << "Changed";
    case FileFailure::UntrustedLink:
        return os << "UntrustedLink";
    case FileFailure::OutOfMemory:
        return os << "OutOfMemory";
    case FileFailure::CopyLeft:
        return os << "CopyLeft";
    }
    return os << "FileFailure(" << static_cast<int>(kind) << ")";
}

inline std::ostream& operator<<(std::ostream& os, const FileError& error) {
    os << error.kind;
    if (error.code != 0) os << " (system code " << error.code << ")";
    if (!error.detail.empty()) os << ": " << error.detail;
    return os;
}

// Success when the operation succeeded; otherwise a failure that tells its error.
inline ::testing::AssertionResult Succeeded(const FileResult& result) {
    if (result) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.error();
}

// Success when the operation failed with a failure of kind, or succeeded for FileFailure::None;
// otherwise a failure that tells what it answered.
inline ::testing::AssertionResult FailedWith(const FileResult& result, FileFailure kind) {
    if (result.error().kind == kind) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << kind << ", answered " << result.error();
}

} // namespace qs::jww
