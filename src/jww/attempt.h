// The one place where a file operation of a drawing turns what its steps raise into its answer.
#pragma once

#include "jww/binary_file.h"
#include "jww/file_error.h"
#include "platform/replace.h"

#include <new>
#include <stdexcept>
#include <type_traits>

namespace qs::jww {

// The failure an I/O error stands for; writing tells a drawing that cannot be written back from
// one that cannot be read. An image lost for a reason of the system (a full disk) keeps that
// reason's code.
FileError ErrorOf(const IoError& e, bool writing);
// The failure of a save over a file that did not go through, by its step.
FileError SaveFailure(const platform::ReplaceError& e);

// Runs step, which answers nothing or a FileResult of its own; a failure it raises, running out
// of memory included, becomes the answer. One drawing that cannot be held is that drawing's
// failure, not the program's.
template <typename Step> FileResult Attempt(bool writing, Step&& step) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Step&>>) {
            step();
            return {};
        } else {
            return step();
        }
    } catch (const IoError& e) {
        return ErrorOf(e, writing);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return FileError{FileFailure::OutOfMemory, 0, kOutOfMemory};
}

} // namespace qs::jww
