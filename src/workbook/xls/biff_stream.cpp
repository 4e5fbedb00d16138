/*
 * Loads a whole workbook file into memory so the container reader can work on its bytes: the path
 * must name a regular file, its reported size sets the buffer, and any failure to open or read
 * ends in a BookFileError.
 */
#include "workbook/xls/biff_stream.h"

#include "platform/platform.h"

namespace qs::workbook::biff {

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    if (!platform::IsFile(path)) throw BookFileError(ErrorKind::NoSuchFile, "no such file");
    platform::Handle f = platform::kNoHandle;
    if (platform::OpenForReading(path, f) != 0)
        throw BookFileError(ErrorKind::CannotOpenFile, "cannot open the file");
    platform::Status st;
    std::vector<std::uint8_t> bytes;
    bool ok = platform::GetStatus(f, st) == 0 && st.kind == platform::Kind::Regular;
    if (ok) bytes.resize(static_cast<std::size_t>(st.size));
    // Reads until the buffer is full; a read returning zero bytes before then counts as a failure,
    // so a file that shrinks after GetStatus cannot leave a zero-filled tail.
    for (std::size_t done = 0; ok && done < bytes.size();) {
        std::size_t got = 0;
        ok = platform::Read(f, bytes.data() + done, bytes.size() - done, got) == 0 && got > 0;
        done += got;
    }
    platform::Close(f);
    if (!ok) throw BookFileError(ErrorKind::CannotReadFile, "cannot read the file");
    return bytes;
}

} // namespace qs::workbook::biff
