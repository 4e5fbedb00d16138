// The operating-system layer for Windows: UTF-8 names become UTF-16 at every call (the wide
// functions), long names get the "\\?\" form, CP932 is the system's code page 932.
#include "platform/platform.h"
#include "text/utf8.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef ReplaceFile // a macro of windows.h, not this layer's function

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <iostream>
#include <streambuf>
#include <vector>

namespace qs::platform {

namespace {

constexpr UINT kCp932 = 932;

HANDLE H(Handle file) {
    return reinterpret_cast<HANDLE>(file);
}

// The nearest errno value for a system error.
int FromSystem(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_USER_MAPPED_FILE:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    default:
        return EIO;
    }
}

int LastError() {
    return FromSystem(GetLastError());
}

// The name as the wide functions take it: long ones made absolute and given the "\\?\" form
// (which also wants backslashes and no "." or ".." parts, both of which GetFullPathNameW sees to).
std::wstring SystemPath(const std::string& path) {
    std::wstring w = ToWide(path);
    constexpr std::size_t kShortEnough = MAX_PATH - 14; // room for a folder's 8.3 file names
    if (w.size() < kShortEnough || w.rfind(L"\\\\?\\", 0) == 0) return w;
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (m == 0 || m >= n) return w;
    full.resize(m);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The name without a "\\?\" form, for showing.
std::wstring PlainPath(std::wstring w) {
    if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + w.substr(8);
    if (w.rfind(L"\\\\?\\", 0) == 0) return w.substr(4);
    return w;
}

void Fill(DWORD attributes, std::uint64_t size, Status& status) {
    status.kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? Kind::Folder : Kind::Regular;
    status.size = size;
    status.mode = attributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
}

// True for a path whose last part is one of the names the system gives its devices, which mean
// the device in any folder and with any extension ("nul", "COM1.jww", "lpt3 .txt").
bool IsDeviceName(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/:");
    std::wstring base = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    base = base.substr(0, base.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    for (auto& c : base)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" || base == L"CONIN$" ||
        base == L"CONOUT$")
        return true;
    if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0))
        return false;
    const wchar_t n = base[3];
    return (n >= L'0' && n <= L'9') || n == L'\u00B9' || n == L'\u00B2' || n == L'\u00B3';
}

HANDLE OpenAny(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Writes UTF-8 text to a console through its wide interface.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) pending_.push_back(static_cast<char>(c));
        if (c == '\n') Flush();
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        if (pending_.find('\n') != std::string::npos) Flush();
        return n;
    }
    int sync() override {
        Flush();
        return 0;
    }

private:
    void Flush() {
        // A UTF-8 sequence cut at the end of what was written so far waits for its rest.
        const std::size_t end = utf8::WholeLength(pending_);
        const std::wstring w = ToWide(std::string_view(pending_).substr(0, end));
        DWORD written = 0;
        if (!w.empty())
            WriteConsoleW(console_, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
        pending_.erase(0, end);
    }

    HANDLE console_;
    std::string pending_;
};

} // namespace

std::wstring ToWide(std::string_view text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
    return w;
}

std::string FromWide(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), s.data(), n,
                        nullptr, nullptr);
    return s;
}

std::string ErrorText(int code) {
    // The same words as on Linux, so that messages read alike on both systems.
    switch (code) {
    case ENOENT:
        return "No such file or directory";
    case EACCES:
        return "Permission denied";
    case EBUSY:
        return "The file is in use by another program";
    case EEXIST:
        return "File exists";
    case ENOSPC:
        return "No space left on device";
    case ENOTEMPTY:
        return "Directory not empty";
    case ENOMEM:
        return "Cannot allocate memory";
    case ENAMETOOLONG:
        return "File name too long";
    case ENOTDIR:
        return "Not a directory";
    case EISDIR:
        return "Is a directory";
    case EINVAL:
        return "Invalid argument";
    case EIO:
        return "Input/output error";
    default:
        return std::strerror(code);
    }
}

namespace {

// The status of an open file, and its attributes.
int HandleStatus(HANDLE h, Status& status, DWORD& attributes) {
    status = {};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return LastError();
    attributes = info.dwFileAttributes;
    Fill(info.dwFileAttributes,
         (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, status);
    status.links = info.nNumberOfLinks;
    status.device = info.dwVolumeSerialNumber;
    status.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    status.modified = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    status.identified = true;
    if (GetFileType(h) != FILE_TYPE_DISK) status.kind = Kind::Other;
    return 0;
}

// What the attributes of a path tell without opening it: kind, size and protection, not which
// file it is.
void FillAttributes(const WIN32_FILE_ATTRIBUTE_DATA& data, Status& status, bool followLinks) {
    const std::uint64_t size =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    Fill(data.dwFileAttributes, size, status);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !followLinks)
        status.kind = Kind::Link;
}
int AttributeStatus(const std::wstring& w, Status& status, bool followLinks) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) return LastError();
    FillAttributes(data, status, followLinks);
    return 0;
}

} // namespace

int GetStatus(const std::string& path, Status& status, bool followLinks, Detail detail) {
    status = {};
    const std::wstring w = SystemPath(path);
    // A device's name would open the device: its attributes only.
    if (w.rfind(L"\\\\?\\", 0) != 0 && IsDeviceName(w))
        return AttributeStatus(w, status, followLinks);
    if (detail == Detail::Kind) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) return LastError();
        // Unless it is a link to follow, its attributes tell it all.
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !followLinks) {
            FillAttributes(data, status, followLinks);
            return 0;
        }
    }
    // Opened for its attributes alone, which no other program's sharing refuses.
    const HANDLE h = CreateFileW(
        w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const int e = LastError();
        // Something there that cannot be opened (a system file): what its attributes tell.
        return e == ENOENT ? e : AttributeStatus(w, status, followLinks);
    }
    DWORD attributes = 0;
    const int e = HandleStatus(h, status, attributes);
    CloseHandle(h);
    if (e == 0 && !followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        status.kind = Kind::Link;
    return e;
}

int GetStatus(Handle file, Status& status) {
    DWORD attributes = 0;
    return HandleStatus(H(file), status, attributes);
}

int OpenForReading(const std::string& path, Handle& file, Status* status, bool* named) {
    if (named) *named = false; // links are followed without a word
    const std::wstring w = SystemPath(path);
    // "COM1.jww" opens the serial port, whose reads may never return; the "\\?\" form names
    // files only.
    if (w.rfind(L"\\\\?\\", 0) != 0 && IsDeviceName(w)) return kNotAFile;
    const HANDLE h =
        CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    if (GetFileType(h) != FILE_TYPE_DISK) { // a pipe, a console, a device
        CloseHandle(h);
        return kNotAFile;
    }
    // The standard information alone: GetFileInformationByHandle asks for the volume too, which
    // costs more than the rest of a memo read.
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info)) {
        const int e = LastError();
        CloseHandle(h);
        return e;
    }
    if (status) {
        *status = {};
        status->kind = info.Directory ? Kind::Folder : Kind::Regular;
        status->size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
    }
    file = reinterpret_cast<Handle>(h);
    return 0;
}

int Read(Handle file, void* dst, std::size_t n, std::size_t& got) {
    got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD r = 0;
    if (!ReadFile(H(file), dst, want, &r, nullptr)) return LastError();
    got = r;
    return 0;
}

int Seek(Handle file, std::uint64_t position) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    return SetFilePointerEx(H(file), to, nullptr, FILE_BEGIN) ? 0 : LastError();
}

int CreateForWriting(const std::string& path, Create mode, unsigned, Handle& file) {
    const std::wstring w = SystemPath(path);
    if (w.rfind(L"\\\\?\\", 0) != 0 && IsDeviceName(w)) return EISDIR;
    // A link is opened as itself, and refused; an existing file is emptied only once it is known
    // to be a regular file.
    const DWORD disposition = mode == Create::Exclusive  ? CREATE_NEW
                              : mode == Create::Existing ? OPEN_EXISTING
                                                         : OPEN_ALWAYS;
    const HANDLE h =
        CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    BY_HANDLE_FILE_INFORMATION info{};
    int e = 0;
    if (GetFileType(h) != FILE_TYPE_DISK)
        e = EISDIR;
    else if (!GetFileInformationByHandle(h, &info))
        e = LastError();
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        e = ELOOP;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        e = EISDIR;
    else if (mode == Create::Truncate && (info.nFileSizeLow | info.nFileSizeHigh) != 0 &&
             !SetEndOfFile(h))
        e = LastError();
    if (e != 0) {
        CloseHandle(h);
        return e;
    }
    file = reinterpret_cast<Handle>(h);
    return 0;
}

int SetFileSize(Handle file, std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(H(file), FileEndOfFileInfo, &end, sizeof end) ? 0
                                                                                    : LastError();
}

int Write(Handle file, const void* src, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(src);
    while (n > 0) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD w = 0;
        if (!WriteFile(H(file), p, want, &w, nullptr)) return LastError();
        if (w == 0) return EIO;
        p += w;
        n -= w;
    }
    return 0;
}

int FlushToDisk(Handle file) {
    return FlushFileBuffers(H(file)) ? 0 : LastError();
}

// The system has no request to start the write without waiting for it; the data goes to disk at
// FlushToDisk.
void StartWriteBack(Handle, std::uint64_t, std::uint64_t) noexcept {}

int Close(Handle file) {
    return CloseHandle(H(file)) ? 0 : LastError();
}

namespace {

// Where a file's lock lies: one byte far past the end of any file, since the system's locks
// forbid every other handle the bytes they cover, which must stay readable (a copy is read back
// through another handle while its writer holds it).
OVERLAPPED LockPlace() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFF0u;
    at.OffsetHigh = 0x7FFFFFFFu;
    return at;
}

bool TakeLock(HANDLE h) {
    OVERLAPPED at = LockPlace();
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

void LetGoOfLock(HANDLE h) {
    OVERLAPPED at = LockPlace();
    UnlockFileEx(h, 0, 1, 0, &at);
}

} // namespace

int LockFile(Handle file) {
    return TakeLock(H(file)) ? 0 : LastError();
}

bool FileIsLocked(const std::string& path) {
    const HANDLE h = CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    const bool locked = !TakeLock(h);
    if (!locked) LetGoOfLock(h);
    CloseHandle(h);
    return locked;
}

int FlushFileToDisk(const std::string& path) {
    const HANDLE h = CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    const int e = FlushFileBuffers(h) ? 0 : LastError();
    CloseHandle(h);
    return e;
}

void ShareProtection(const Status&, Handle) {}

int SetPermissions(Handle, const Status&) {
    return 0;
}

int SetOwner(Handle, const Status&) {
    return 0;
}

int CopyProtection(const std::string&, const Status&, Handle) {
    return 0;
}

int ResolveLink(const std::string& path, std::string& resolved) {
    const HANDLE h = OpenAny(SystemPath(path));
    if (h == INVALID_HANDLE_VALUE) return LastError();
    std::wstring buf(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), 0);
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), 0);
    }
    const int e = n == 0 || n >= buf.size() ? LastError() : 0;
    CloseHandle(h);
    if (e) return e;
    buf.resize(n);
    resolved = FromWide(PlainPath(buf));
    return 0;
}

bool MayFollowLink(const std::string&, const Status&) {
    return true;
}

int CheckWritable(const std::string& path, const Status*) {
    const DWORD a = GetFileAttributesW(SystemPath(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return LastError();
    return a & FILE_ATTRIBUTE_READONLY ? EACCES : 0;
}

int FlushFolderToDisk(const std::string&) {
    return 0;
}

int ReplaceFile(const std::string& replacement, const std::string& target, bool) {
    const std::wstring from = SystemPath(replacement), to = SystemPath(target);
    constexpr DWORD kMove = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return MoveFileExW(from.c_str(), to.c_str(), kMove) ? 0 : LastError();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
    if (ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr)) {
        // Not every implementation carries the attributes over; they are the target's.
        if (GetFileAttributesW(to.c_str()) != attributes)
            SetFileAttributesW(to.c_str(), attributes);
        return 0;
    }
    const DWORD error = GetLastError();
    switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_USER_MAPPED_FILE:
        // Another program holds the target; it is left as it was.
        return EBUSY;
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        // The target is gone under its name and the replacement was not moved there: finish.
        return MoveFileExW(from.c_str(), to.c_str(), kMove) ? 0 : LastError();
    default:
        // A file system that cannot replace: the plain move, written through, and the target's
        // attributes.
        if (!MoveFileExW(from.c_str(), to.c_str(), kMove)) return FromSystem(error);
        SetFileAttributesW(to.c_str(), attributes);
        return 0;
    }
}

int RenameWithoutReplacing(const std::string& from, const std::string& to) {
    return MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_WRITE_THROUGH)
               ? 0
               : LastError();
}

int RemoveFile(const std::string& path) {
    return DeleteFileW(SystemPath(path).c_str()) ? 0 : LastError();
}

namespace {

// True when the owner of the open file (opened with READ_CONTROL) is this user: the user itself
// or the owner the user's new files get (the administrators' group for an elevated process).
bool OwnedByThisUser(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool own = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
            DWORD size = 0;
            GetTokenInformation(token, which, nullptr, 0, &size);
            std::vector<unsigned char> data(size);
            if (size == 0 || !GetTokenInformation(token, which, data.data(), size, &size)) continue;
            const PSID sid = which == TokenUser
                                 ? reinterpret_cast<TOKEN_USER*>(data.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(data.data())->Owner;
            if (EqualSid(owner, sid)) own = true;
        }
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return own;
}

// A path inside folder ("" for the current one).
std::string Inside(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return IsSeparator(folder.back()) ? folder + name : folder + kSeparator + name;
}

// The folder, held open so that it can be neither renamed nor removed (nor swapped for a link)
// while names in it are removed.
HANDLE HoldFolder(const std::string& folder, DWORD access) {
    return CreateFileW(SystemPath(folder.empty() ? std::string(".") : folder).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The names in the folder open as dir (without "." and ".."), with their attributes.
int ListHeldFolder(HANDLE dir, std::vector<std::pair<std::string, DWORD>>& entries) {
    entries.clear();
    alignas(8) static thread_local unsigned char buffer[64 * 1024];
    for (bool first = true;; first = false) {
        if (!GetFileInformationByHandleEx(
                dir, first ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo, buffer,
                sizeof buffer)) {
            const DWORD e = GetLastError();
            return e == ERROR_NO_MORE_FILES || e == ERROR_FILE_NOT_FOUND ? 0 : FromSystem(e);
        }
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer + at);
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                entries.emplace_back(FromWide(name), entry->FileAttributes);
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

bool Dispose(HANDLE h) {
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
}

} // namespace

int RemoveAbandonedFile(const std::string& folder, const std::string& name) {
    const HANDLE dir = HoldFolder(folder, FILE_LIST_DIRECTORY);
    if (dir == INVALID_HANDLE_VALUE) return LastError();
    const HANDLE h =
        CreateFileW(SystemPath(Inside(folder, name)).c_str(), GENERIC_READ | DELETE | READ_CONTROL,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    int e = 0;
    if (h == INVALID_HANDLE_VALUE) {
        e = LastError();
    } else {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info))
            e = LastError();
        else if ((info.dwFileAttributes &
                  (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
                 info.nNumberOfLinks != 1 || !OwnedByThisUser(h))
            e = EPERM;
        // The lock stays taken while the file goes; a system that answers neither "taken" nor
        // "held by another" cannot tell.
        if (e == 0 && !TakeLock(h)) e = GetLastError() == ERROR_LOCK_VIOLATION ? EBUSY : ENOLCK;
        if (e == 0 && !Dispose(h)) e = LastError();
        CloseHandle(h);
    }
    CloseHandle(dir);
    return e;
}

int RemovePrivateFolder(const std::string& parent, const std::string& name) {
    const std::string path = Inside(parent, name);
    const HANDLE dir = HoldFolder(path, FILE_LIST_DIRECTORY | DELETE | READ_CONTROL);
    if (dir == INVALID_HANDLE_VALUE) return LastError();
    BY_HANDLE_FILE_INFORMATION info{};
    int e = 0;
    if (!GetFileInformationByHandle(dir, &info))
        e = LastError();
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
             (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || !OwnedByThisUser(dir))
        e = EPERM;
    // Listed through the folder held (a listing by its name would be refused: it is held open
    // for deletion).
    std::vector<std::pair<std::string, DWORD>> entries;
    if (e == 0) e = ListHeldFolder(dir, entries);
    for (const auto& [n, attributes] : entries) {
        // A link goes, not what it leads to; a folder stays, and so does this one.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            e = ENOTEMPTY;
            continue;
        }
        if (const int r = RemoveFile(Inside(path, n)); r != 0 && e == 0) e = r;
    }
    if (e == 0 && !Dispose(dir)) e = LastError();
    CloseHandle(dir);
    return e;
}

int ListFolder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::wstring pattern = SystemPath(path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    const HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                      FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND ? 0 : FromSystem(e);
    }
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(FromWide(name));
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return 0;
}

std::string StoredName(const std::string& path, std::set<std::string>*) {
    WIN32_FIND_DATAW data{};
    const HANDLE h = FindFirstFileExW(SystemPath(path).c_str(), FindExInfoBasic, &data,
                                      FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return path.substr(path.find_last_of("/\\") + 1);
    FindClose(h);
    return FromWide(data.cFileName);
}

int MakeFolder(const std::string& path, unsigned) {
    return CreateDirectoryW(SystemPath(path).c_str(), nullptr) ? 0 : LastError();
}

int RemoveFolder(const std::string& path) {
    return RemoveDirectoryW(SystemPath(path).c_str()) ? 0 : LastError();
}

unsigned long ProcessId() {
    return GetCurrentProcessId();
}

bool ProcessIsRunning(unsigned long id) {
    if (id == 0) return false;
    // A process of another user may refuse to be opened; it runs all the same.
    const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED; // else there is no such process
    DWORD code = 0;
    const bool running = !GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
}

namespace {

std::atomic<int> interrupts{0}; // caught so far
std::atomic<int> holds{0};      // InterruptHolds alive

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD type) {
    const bool closing =
        type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && !closing) return FALSE;
    if (interrupts.fetch_add(1) >= 1 && holds.load() == 0) ExitProcess(STATUS_CONTROL_C_EXIT);
    // The system ends the process as soon as the answer to a closing comes back: it waits here
    // while the run stops, until the program ends itself (or the system's limit of some seconds
    // is reached).
    if (closing) Sleep(INFINITE);
    return TRUE;
}

} // namespace

void CatchInterrupts() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool InterruptRequested() {
    return interrupts.load() > 0;
}

void EndAsInterrupted() {
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

InterruptHold::InterruptHold() {
    holds.fetch_add(1);
}

InterruptHold::~InterruptHold() {
    if (holds.fetch_sub(1) == 1 && interrupts.load() >= 2) ExitProcess(STATUS_CONTROL_C_EXIT);
}

std::string ProgramPath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return FromWide(PlainPath(buf));
        }
        if (buf.size() > 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

std::string TemporaryFolder() {
    wchar_t buf[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return ".";
    std::wstring w(buf, n);
    while (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/'))
        w.pop_back();
    return FromWide(w);
}

std::string EnvironmentValue(const std::string& name) {
    const std::wstring wide = ToWide(name);
    const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(wide.c_str(), value.data(), n);
    value.resize(got < n ? got : 0);
    return FromWide(value);
}

std::string SystemLanguage() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LCID ui = MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT);
    if (::LCIDToLocaleName(ui, name, LOCALE_NAME_MAX_LENGTH, 0) <= 0) return {};
    return FromWide(name);
}

std::string UserHomeFolder() {
    return {};
}

int MakePrivateFolder(const std::string& parent, const std::string& prefix, std::string& path) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0;; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i)
            name += kLetters[RandomNumber() % (sizeof kLetters - 1)];
        path = parent + kSeparator + name;
        const int e = MakeFolder(path);
        if (e == 0) return 0;
        if (e != EEXIST || attempt >= 64) return e;
    }
}

std::string AbsolutePath(const std::string& path) {
    const std::wstring w = ToWide(path);
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (m == 0 || m >= n) return path;
    full.resize(m);
    return FromWide(full);
}

std::string LongPathForm(const std::string& path) {
    return FromWide(SystemPath(path));
}

namespace {

// Length of the CP932 character at the front of s (1 or 2); 0 when it is cut short.
std::size_t Cp932CharLength(std::string_view s) {
    const auto b = static_cast<unsigned char>(s[0]);
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    if (!lead) return 1;
    return s.size() >= 2 ? 2 : 0;
}

// One CP932 character to UTF-16; false when code page 932 holds no such character.
bool Cp932Char(std::string_view c, std::wstring& out) {
    wchar_t w[2];
    const int n = MultiByteToWideChar(kCp932, MB_ERR_INVALID_CHARS, c.data(),
                                      static_cast<int>(c.size()), w, 2);
    if (n <= 0) return false;
    out.append(w, static_cast<std::size_t>(n));
    return true;
}

} // namespace

std::size_t Cp932ToUtf8(std::string_view input, std::string& out) {
    std::wstring wide;
    std::size_t used = 0;
    while (used < input.size()) {
        const std::size_t len = Cp932CharLength(input.substr(used));
        if (len == 0 || !Cp932Char(input.substr(used, len), wide)) break;
        used += len;
    }
    out += FromWide(wide);
    return used;
}

std::size_t Utf8ToCp932(std::string_view input, std::string& out) {
    std::size_t used = 0;
    while (used < input.size()) {
        const utf8::Char c = utf8::Decode(input.substr(used));
        if (!c.ok) break; // broken UTF-8: the conversion stops before it
        char16_t units[2] = {};
        const int wn = static_cast<int>(utf8::EncodeUtf16(c.code, units));
        const wchar_t w[2] = {static_cast<wchar_t>(units[0]), static_cast<wchar_t>(units[1])};
        char bytes[4];
        BOOL usedDefault = FALSE;
        const int n = WideCharToMultiByte(kCp932, WC_NO_BEST_FIT_CHARS, w, wn, bytes, sizeof bytes,
                                          nullptr, &usedDefault);
        if (n <= 0 || usedDefault) break;
        out.append(bytes, static_cast<std::size_t>(n));
        used += c.length;
    }
    return used;
}

std::string NormalForm(std::string_view utf8, bool composed) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; }))
        return std::string(utf8); // ASCII is in both forms
    for (std::size_t at = 0; at < utf8.size();) {
        const utf8::Char c = utf8::Decode(utf8.substr(at));
        if (!c.ok) return std::string(utf8);
        at += c.length;
    }
    const std::wstring text = ToWide(utf8);
    const NORM_FORM form = composed ? NormalizationC : NormalizationD;
    int size = NormalizeString(form, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // The first answer is an estimate; a buffer too small is told with the size it needs.
    for (int attempt = 0; size > 0 && attempt < 4; ++attempt) {
        std::wstring out(static_cast<std::size_t>(size), L'\0');
        const int n =
            NormalizeString(form, text.data(), static_cast<int>(text.size()), out.data(), size);
        if (n > 0) {
            out.resize(static_cast<std::size_t>(n));
            return FromWide(out);
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        size = -n;
    }
    return std::string(utf8);
}

std::string FileNameFromDrawing(std::string_view cp932) {
    std::string out;
    while (!cp932.empty()) {
        cp932.remove_prefix(Cp932ToUtf8(cp932, out));
        if (cp932.empty()) break;
        out += utf8::kReplacementUtf8;
        cp932.remove_prefix(1);
    }
    return out;
}

void SetUpStandardStreams() {
    static ConsoleBuffer* out = nullptr;
    static ConsoleBuffer* err = nullptr;
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    DWORD mode = 0;
    const HANDLE o = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!out && GetConsoleMode(o, &mode)) {
        out = new ConsoleBuffer(o);
        std::cout.rdbuf(out);
    }
    const HANDLE e = GetStdHandle(STD_ERROR_HANDLE);
    if (!err && GetConsoleMode(e, &mode)) {
        err = new ConsoleBuffer(e);
        std::cerr.rdbuf(err);
    }
}

void PrepareMemory(void*, std::size_t) noexcept {}

} // namespace qs::platform
