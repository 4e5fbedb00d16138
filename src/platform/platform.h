// The one place that calls the operating system. Every file name is UTF-8 on every system; the
// implementation turns it into the system's own form at each call. Every function that can fail
// answers 0 or an errno value (system errors of other kinds are mapped to the nearest one), so
// that callers word their errors the same on every system.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qs::platform {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// True for a character that separates folders in a path ('/' everywhere, '\' also on Windows).
constexpr bool IsSeparator(char c) {
    return c == '/' || (kSeparator == '\\' && c == '\\');
}

// True for a character that no file's name holds here: a separator, NUL, and on Windows also the
// control characters and < > : " | ? *.
constexpr bool IsForbiddenInName(char c) {
    if (IsSeparator(c) || c == '\0') return true;
    if (kSeparator != '\\') return false;
    return static_cast<unsigned char>(c) < 0x20 ||
           std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
}

// The text for an error code of this layer.
std::string ErrorText(int code);

using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

enum class Kind { Missing, Regular, Folder, Link, Other };
struct Status {
    Kind kind = Kind::Missing;
    std::uint64_t size = 0;
    unsigned mode = 0; // permission bits; on Windows 0444 or 0666 by the read-only attribute
    unsigned owner = 0, group = 0;
    unsigned links = 1; // names of the file
    // Which file it is and when its content last changed, where identified is true: the device
    // and inode (on Windows the volume's serial number and the file's index), and the time of
    // the last write in the system's own unit (nanoseconds on Linux, 100 ns on Windows), for
    // comparing two statuses of one system only.
    std::uint64_t device = 0, inode = 0;
    std::int64_t modified = 0;
    bool identified = false;
};

// True when both statuses are identified and name one file.
inline bool SameFile(const Status& a, const Status& b) {
    return a.identified && b.identified && a.device == b.device && a.inode == b.inode;
}
// True when now is the file of before, of the same size and modification time: nobody has put
// another file in its place or written it in between (as far as its time tells). Where either
// status is not identified, the kind and the size are all there is to compare.
inline bool Unchanged(const Status& before, const Status& now) {
    if (now.kind != before.kind || now.size != before.size) return false;
    if (!before.identified || !now.identified) return true;
    return SameFile(before, now) && now.modified == before.modified;
}

// How much a status by path tells: Full, which file it is and its names too (identified, with
// its links); Kind, only its kind, size and protection, where that costs less (on Windows, where
// Full opens the file for its attributes).
enum class Detail { Full, Kind };
// Status of a path (of a link itself when followLinks is false). ENOENT when there is nothing.
int GetStatus(const std::string& path, Status& status, bool followLinks = true,
              Detail detail = Detail::Full);
// Status of an open file, identified, with its links.
int GetStatus(Handle file, Status& status);
// A regular file (links followed).
inline bool IsFile(const std::string& path) {
    Status st;
    return GetStatus(path, st, true, Detail::Kind) == 0 && st.kind == Kind::Regular;
}
// A folder (links followed).
inline bool IsFolder(const std::string& path) {
    Status st;
    return GetStatus(path, st, true, Detail::Kind) == 0 && st.kind == Kind::Folder;
}
// Anything at all.
inline bool Exists(const std::string& path) {
    Status st;
    return GetStatus(path, st, true, Detail::Kind) == 0;
}

// What OpenForReading answers for a path that names neither a file nor a folder.
inline constexpr int kNotAFile = ENODEV;
// Opens for reading; others keep read, write and delete access. Folders open too, so that the
// caller can tell them apart by their status. Nothing is waited for: a FIFO, a device or a socket
// (on Windows also a device name such as "COM1.jww") is refused with kNotAFile instead of being
// read, where a read might never return. status, when given, receives the open file's kind and
// size, and where the system tells them with these at no further cost (Linux) all the rest
// (identified); otherwise the rest stays empty, and GetStatus of the open file gives it. named,
// when given, turns true where the system tells that the path's last part is the file opened
// itself, not a symbolic link leading to it (Linux); false where it cannot tell.
int OpenForReading(const std::string& path, Handle& file, Status* status = nullptr,
                   bool* named = nullptr);
// Reads up to n bytes; got is 0 at the end of the file.
int Read(Handle file, void* dst, std::size_t n, std::size_t& got);
int Seek(Handle file, std::uint64_t position);

// How a file is opened for writing; never through a link in its last part (ELOOP), so that a
// link planted under the name cannot send the bytes to another file.
//   Truncate   a new file, or an existing regular file emptied (it keeps its protection);
//   Exclusive  only a new file (EEXIST when the name is taken, by a link too);
//   Existing   only an existing regular file, as it is (neither created nor emptied).
enum class Create { Truncate, Exclusive, Existing };
// Opens for writing, a new file with the given permission bits (less the process's mask; Windows
// ignores them). Anything but a regular file is refused (EISDIR).
int CreateForWriting(const std::string& path, Create mode, unsigned permissions, Handle& file);
// Writes all n bytes.
int Write(Handle file, const void* src, std::size_t n);
// Sets the size of a file open for writing (cut, or lengthened with zero bytes).
int SetFileSize(Handle file, std::uint64_t size);
// Puts what was written on disk.
int FlushToDisk(Handle file);
// Asks the system to start putting [offset, offset + length) of the file on disk now, without
// waiting for it, so that a later FlushToDisk has less left to wait for. Advice only.
void StartWriteBack(Handle file, std::uint64_t offset, std::uint64_t length) noexcept;
// Puts a whole file that another program wrote on disk.
int FlushFileToDisk(const std::string& path);
// Puts the names in a folder on disk (those that renames gave). Nothing to do on Windows, where
// the rename itself is written through.
int FlushFolderToDisk(const std::string& folder);
int Close(Handle file);

// A new file beside target, created exclusively for writing with the given permission bits, under
// a name of fixed length whatever target's: ".qs-" + this process's id (8 hex digits) + "-" + 16
// random hex digits + ".tmp" (".bak" for CreateBackupBeside). The file is locked while it is open,
// so that a run that finds it can tell that its writer still runs. On failure path names the last
// file tried; any failure but a name already taken ends the search. The same on every system
// (common.cpp).
int CreateTemporaryBeside(const std::string& target, Handle& file, std::string& path,
                          unsigned permissions = 0666);
// The same with ".bak" in place of ".tmp": a copy that a run which finds it never removes.
int CreateBackupBeside(const std::string& target, Handle& file, std::string& path);
// The writer's process id in a name that CreateTemporaryBeside makes, 0 for any other name.
unsigned long TemporaryOwner(std::string_view name);
// Removes from folder the files that CreateTemporaryBeside made and whose writer is gone (a run
// that was killed): its process no longer runs and RemoveAbandonedFile removes it. Answers how
// many it removed; other files are never touched.
int RemoveOrphanTemporaries(const std::string& folder);
// Removes the file name in folder only when it is a regular file of this user with no other
// name, not a link, and nobody holds its lock: the file is opened without following links, its
// lock taken, and the name removed relative to the folder held open, once it is seen to still
// name that file. Where the system cannot tell whether the file is held (a file system without
// locks, such as a share mounted without them) it is left alone. 0 when removed, else why not:
// EBUSY held, EPERM not this user's or not a plain file, ENOLCK no locks, or the system's error.
int RemoveAbandonedFile(const std::string& folder, const std::string& name);
// Removes the folder name in parent with the files in it, only when it is a folder of this user
// that no one else may use (not a link): it is opened without following links, its files are
// removed relative to it, and it is removed last once it is seen to still be that folder. A
// folder swapped for a link meanwhile leads nowhere else. Sub-folders are left, and with them
// the folder. 0 or why not (EPERM: not this user's private folder).
int RemovePrivateFolder(const std::string& parent, const std::string& name);
// A new empty file beside target for another program to write, created exclusively (never
// through a link) with the given permission bits and open for writing: "~qs" + 4 random hex
// digits + target's extension, short enough for programs that limit path lengths. Any failure
// but a name already taken ends the search.
int CreateShortNameBeside(const std::string& target, Handle& file, std::string& path,
                          unsigned permissions);
// Takes the lock of an open file, without waiting (advice for other runs; 0 or why not).
int LockFile(Handle file);
// True when another open file holds the lock of the file at path.
bool FileIsLocked(const std::string& path);
// A random number for names that no other file has (not for secrets).
std::uint64_t RandomNumber();
// Gives a file the permission bits and the owner of another (no-ops on Windows, where replacing
// keeps the replaced file's attributes and security). A failure to set the owner counts only
// for the superuser.
int SetPermissions(Handle file, const Status& like);
int SetOwner(Handle file, const Status& like);
// The full path a link leads to.
int ResolveLink(const std::string& path, std::string& resolved);
// Whether a save may follow the symbolic link at path (whose own status is link) to the file it
// leads to. Not when another user owns it (neither this user nor the owner of its folder) and
// its folder is one that others may write (group- or world-writable, or sticky): such a link
// may have been put there to steer this user's save onto a file of this user's choosing, as the
// system's protection of links in shared folders has it. Always on Windows, where only
// administrators make links.
bool MayFollowLink(const std::string& path, const Status& link);
// 0 when this process may write the file, else why not. A file that no one may write by its
// permission bits (or the read-only attribute) is refused also where the superuser could write
// it. known, when given, is the file's status as the caller read it: its permission bits are not
// asked again.
int CheckWritable(const std::string& path, const Status* known = nullptr);
// Gives an open file as much as this user may of the protection of a file whose status is like,
// so that those who may read that file may read this one: its owner (the superuser only) and
// group (a group of this user), then its read and write bits, the group's only where the group
// was given. Set-id and execute bits are never given. Nothing to do on Windows, where a new file
// takes the access its folder gives.
void ShareProtection(const Status& like, Handle file);
// Gives an open new file what protects and identifies the file at likePath, whose status is like:
// its owner and group, its extended attributes (the access control list among them) and its
// permission bits, set-id bits included. Answers 0 when all of it was kept, else the first
// failure (EPERM where the owner or group cannot be given by this user). Nothing to do on
// Windows, where replacing a file keeps its attributes and security.
int CopyProtection(const std::string& likePath, const Status& like, Handle file);
// Replaces target by replacement in one step, so that target is always either the old or the
// new file, and puts the change on disk (with flushFolder false the caller does that later, by
// FlushFolderToDisk of target's folder). On Windows the target keeps its attributes, security and
// creation time.
int ReplaceFile(const std::string& replacement, const std::string& target, bool flushFolder = true);
// Gives the file at from the name to, only when no file has that name (EEXIST otherwise), and
// puts the change on disk.
int RenameWithoutReplacing(const std::string& from, const std::string& to);
int RemoveFile(const std::string& path);

// Names in a folder, without "." and "..".
int ListFolder(const std::string& path, std::vector<std::string>& names);
// The last part of an existing path spelt as its folder stores it: where names ignore letter
// case, "PLAN.JWW" may name "plan.jww". On Windows the system tells. Elsewhere a folder is taken
// to ignore case when the last part with its ASCII letters' case swapped names the same file
// (one more status); only then is the folder listed for the entry of that file (a share of a
// Windows server, a case-folding file system). When the system cannot tell, it is the path's own
// last part. folders, when given, holds the folders already seen to keep letter case (a swapped
// name that names no file or another one), which a run of look-ups asks about once: such a folder
// stays so (Linux makes a folder case-folding only while it is empty; a share is so as a whole).
std::string StoredName(const std::string& path, std::set<std::string>* caseKeeping = nullptr);
// Creates a folder (the permission bits less the mask; Windows gives the folder its parent's
// access); EEXIST when something is there.
int MakeFolder(const std::string& path, unsigned permissions = 0777);
// Removes an empty folder.
int RemoveFolder(const std::string& path);

// Full path of the running program file; empty when the system cannot tell.
std::string ProgramPath();
// This process's identifier, and whether a process of that identifier runs on this machine (a
// process of another user counts; when the system cannot tell, it is taken to run).
unsigned long ProcessId();
bool ProcessIsRunning(unsigned long id);
// Interrupts: Ctrl-C and the system's requests to end (SIGINT, SIGTERM, SIGHUP when the terminal
// closes, SIGPIPE when no one reads the output any more; on Windows Ctrl-C, Ctrl-Break and the
// closing of the console). Once CatchInterrupts has run, the first one ends nothing:
// InterruptRequested turns true, and the program stops where nothing is half-written. A second
// one ends the process at once, unless a step that must not be cut runs (an InterruptHold
// lives): then it ends when the last such step is done. Where the system ends the process
// itself (the console closed on Windows: some seconds after it asked), nothing holds it. Signals
// ignored when the program started (nohup, a background job) stay ignored.
void CatchInterrupts();
bool InterruptRequested();
// Ends the process as the first interrupt would have ended it had nobody caught it: by the same
// signal, or on Windows with the status of Ctrl-C. Only once InterruptRequested is true; output
// buffers are the caller's to flush first.
[[noreturn]] void EndAsInterrupted();
// While one lives (on any thread), a second interrupt does not end the process until the last
// one ends.
class InterruptHold {
public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;
};

// The folder for temporary files ($TMPDIR or /tmp; the user's TEMP on Windows), without a
// trailing separator.
std::string TemporaryFolder();
// The value of an environment variable, empty when it is not set.
std::string EnvironmentValue(const std::string& name);
// The locale the user reads messages in, by its name: the first of LC_ALL, LC_MESSAGES and LANG
// that is set ("ja_JP.UTF-8", "C"), as the C library and gettext take them; where none is, the
// user's display language on Windows ("ja-JP"), else empty.
std::string UserLanguage();
// The user's display language as the system names it ("ja-JP"); empty where the system has no
// such setting (POSIX, where the locale's variables say it).
std::string SystemLanguage();
// The home folder the user database records for the user running the program (not $HOME);
// empty when it has none, and on Windows.
std::string UserHomeFolder();
// Creates a new folder only this user can use, named prefix + 6 random characters inside
// parent; path receives its full name without a trailing separator.
int MakePrivateFolder(const std::string& parent, const std::string& prefix, std::string& path);
// The path made absolute against the current folder and normalised; the path itself when the
// system cannot tell.
std::string AbsolutePath(const std::string& path);
// The path in a form that the system accepts at any length, for libraries that take UTF-8 file
// names (the path itself except on Windows, where long paths get the "\\?\" form).
std::string LongPathForm(const std::string& path);

// CP932 <-> UTF-8 through the system's own tables. Each converts from the start of input and
// stops before the first byte sequence the other side cannot hold (or that is cut short),
// appending the converted text to out and answering how many input bytes it used.
std::size_t Cp932ToUtf8(std::string_view input, std::string& out);
std::size_t Utf8ToCp932(std::string_view input, std::string& out);

// The text (UTF-8) in Unicode's composed form (NFC) or its decomposed form (NFD): "が" written
// as "か" and U+3099, as macOS stores names, composes to "が". Text that is not well-formed UTF-8
// is returned as it is. Linux: ICU; Windows: the system's NormalizeString.
std::string NormalForm(std::string_view utf8, bool composed);

// A file name stored in a drawing (CP932) as a name of this system: the bytes themselves where
// names are bytes; on Windows, where names are characters, its characters (a byte that is no
// character becomes U+FFFD).
std::string FileNameFromDrawing(std::string_view cp932);

// Asks the system to give the pages of [begin, begin + bytes) to the process now, in one request
// instead of one fault per page, where it can; a hint that never fails.
void PrepareMemory(void* begin, std::size_t bytes) noexcept;

// Standard output and error: on Windows binary mode, and text written to a console goes
// through the console's wide interface so that Japanese shows. Nothing to do elsewhere.
void SetUpStandardStreams();

#ifdef _WIN32
// UTF-16 <-> UTF-8 (for the program's wide arguments).
std::string FromWide(std::wstring_view text);
std::wstring ToWide(std::string_view text);
#endif

} // namespace qs::platform
