// The operating-system layer for Linux and other POSIX systems.
#include "platform/platform.h"

#include "text/utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <iconv.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdexcept>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <unicode/unorm2.h>
#include <unistd.h>
#include <vector>

namespace qs::platform {

namespace {

int Fd(Handle file) {
    return static_cast<int>(file);
}

void Fill(const struct stat& st, Status& status) {
    status.kind = S_ISREG(st.st_mode)   ? Kind::Regular
                  : S_ISDIR(st.st_mode) ? Kind::Folder
                  : S_ISLNK(st.st_mode) ? Kind::Link
                                        : Kind::Other;
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.mode = static_cast<unsigned>(st.st_mode & 07777);
    status.owner = st.st_uid;
    status.group = st.st_gid;
    status.links = static_cast<unsigned>(st.st_nlink);
    status.device = static_cast<std::uint64_t>(st.st_dev);
    status.inode = static_cast<std::uint64_t>(st.st_ino);
    status.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                      static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    status.identified = true;
}

std::string FolderPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("code page conversion unavailable: ") + from +
                                     " -> " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::size_t Run(std::string_view input, std::string& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char chunk[1024];
        while (inLeft > 0) {
            char* o = chunk;
            std::size_t oLeft = sizeof chunk;
            const std::size_t r = iconv(cd_, &in, &inLeft, &o, &oLeft);
            out.append(chunk, static_cast<std::size_t>(o - chunk));
            if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
            break;
        }
        char* o = chunk;
        std::size_t oLeft = sizeof chunk;
        iconv(cd_, nullptr, nullptr, &o, &oLeft);
        out.append(chunk, static_cast<std::size_t>(o - chunk));
        return input.size() - inLeft;
    }

private:
    iconv_t cd_;
};

} // namespace

std::string ErrorText(int code) {
    return std::strerror(code);
}

int GetStatus(const std::string& path, Status& status, bool followLinks, Detail) {
    status = {};
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
    Fill(st, status);
    return 0;
}

int GetStatus(Handle file, Status& status) {
    status = {};
    struct stat st {};
    if (::fstat(Fd(file), &st) != 0) return errno;
    Fill(st, status);
    return 0;
}

int OpenForReading(const std::string& path, Handle& file, Status* status, bool* named) {
    // Without O_NONBLOCK the open of a FIFO waits for a writer, and that of some devices for the
    // device; with it the open returns at once and the status tells what was opened. On a
    // regular file it changes nothing (open(2)); a file system that would answer EAGAIN anyway
    // has the flag taken away by Read.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // Asked whether the name is a link, the open tells it for nothing: it fails (ELOOP) only for
    // a link, which is then opened as links are.
    int fd = ::open(path.c_str(), named ? kFlags | O_NOFOLLOW : kFlags);
    if (named) *named = fd >= 0;
    if (fd < 0 && named && errno == ELOOP) fd = ::open(path.c_str(), kFlags);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kNotAFile;
    }
    if (status) {
        *status = {};
        Fill(st, *status);
    }
    file = fd;
    return 0;
}

int Read(Handle file, void* dst, std::size_t n, std::size_t& got) {
    for (;;) {
        const ssize_t r = ::read(Fd(file), dst, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            // A file system that takes the flag of OpenForReading's open to heart: reads wait.
            if (const int flags = e == EAGAIN ? ::fcntl(Fd(file), F_GETFL) : -1;
                flags != -1 && (flags & O_NONBLOCK) != 0 &&
                ::fcntl(Fd(file), F_SETFL, flags & ~O_NONBLOCK) == 0)
                continue;
            got = 0;
            return e;
        }
        got = static_cast<std::size_t>(r);
        return 0;
    }
}

int Seek(Handle file, std::uint64_t position) {
    return ::lseek(Fd(file), static_cast<off_t>(position), SEEK_SET) < 0 ? errno : 0;
}

int CreateForWriting(const std::string& path, Create mode, unsigned permissions, Handle& file) {
    // Emptied only once it is known to be a regular file; without O_NONBLOCK the open of a FIFO
    // would wait for a reader.
    int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    if (mode != Create::Existing) flags |= O_CREAT;
    if (mode == Create::Exclusive) flags |= O_EXCL;
    const int fd = ::open(path.c_str(), flags, permissions);
    if (fd < 0) return errno == ENXIO ? EISDIR : errno; // ENXIO: a FIFO without a reader
    struct stat st {};
    int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EISDIR;
    if (e == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) e = errno;
    if (e == 0 && mode == Create::Truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0) e = errno;
    if (e != 0) {
        ::close(fd);
        return e;
    }
    file = fd;
    return 0;
}

int SetFileSize(Handle file, std::uint64_t size) {
    while (::ftruncate(Fd(file), static_cast<off_t>(size)) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

int Write(Handle file, const void* src, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(src);
    while (n > 0) {
        const ssize_t r = ::write(Fd(file), p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return 0;
}

int FlushToDisk(Handle file) {
    return ::fsync(Fd(file)) != 0 ? errno : 0;
}

void StartWriteBack(Handle file, std::uint64_t offset, std::uint64_t length) noexcept {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(Fd(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
    (void)offset;
    (void)length;
#endif
}

int Close(Handle file) {
    return ::close(Fd(file)) != 0 ? errno : 0;
}

int SetPermissions(Handle file, const Status& like) {
    return ::fchmod(Fd(file), like.mode & 07777) != 0 ? errno : 0;
}

void ShareProtection(const Status& like, Handle file) {
    const int fd = Fd(file);
    bool group = ::fchown(fd, like.owner, like.group) == 0;
    if (!group) group = ::fchown(fd, static_cast<uid_t>(-1), like.group) == 0;
    // The owner's bits are this user's while the owner cannot be given: it reads and writes.
    const unsigned mode = 0600 | (like.mode & (group ? 0666 : 0606));
    ::fchmod(fd, static_cast<mode_t>(mode));
}

int SetOwner(Handle file, const Status& like) {
    if (::fchown(Fd(file), like.owner, like.group) != 0 && ::geteuid() == 0) return errno;
    return 0;
}

int ResolveLink(const std::string& path, std::string& resolved) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return errno;
    resolved = buf;
    return 0;
}

bool MayFollowLink(const std::string& path, const Status& link) {
    if (link.owner == ::geteuid()) return true;
    struct stat folder {};
    const std::string part = FolderPart(path);
    if (::stat(part.empty() ? "." : part.c_str(), &folder) != 0) return false;
    if (folder.st_uid == link.owner) return true;
    return (folder.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX)) == 0;
}

int CheckWritable(const std::string& path, const Status* known) {
    if (::access(path.c_str(), W_OK) != 0) return errno;
    // The superuser passes every access check; a file that no one may write is still read-only.
    if (known) return (known->mode & 0222) == 0 ? EACCES : 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return (st.st_mode & 0222) == 0 ? EACCES : 0;
}

int CopyProtection(const std::string& likePath, const Status& like, Handle file) {
    const int fd = Fd(file);
    struct stat now {};
    if (::fstat(fd, &now) != 0) return errno;
    if (now.st_uid != like.owner || now.st_gid != like.group) {
        const uid_t owner = now.st_uid != like.owner ? like.owner : static_cast<uid_t>(-1);
        if (::fchown(fd, owner, like.group) != 0) return errno;
    }
    // Extended attributes, the access control list ("system.posix_acl_access") among them.
    std::vector<char> names(4096);
    ssize_t n;
    while ((n = ::listxattr(likePath.c_str(), names.data(), names.size())) < 0 && errno == ERANGE)
        names.resize(names.size() * 4);
    if (n < 0 && errno != ENOTSUP) return errno;
    std::vector<char> value;
    for (ssize_t at = 0; at < n;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        ssize_t size = ::getxattr(likePath.c_str(), name, nullptr, 0);
        if (size < 0) return errno;
        value.resize(static_cast<std::size_t>(size) + 1);
        size = ::getxattr(likePath.c_str(), name, value.data(), value.size());
        if (size < 0) return errno;
        if (::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(size), 0) != 0)
            return errno;
    }
    // Last, as changing the owner clears the set-id bits.
    return ::fchmod(fd, like.mode & 07777) != 0 ? errno : 0;
}

int LockFile(Handle file) {
    return ::flock(Fd(file), LOCK_EX | LOCK_NB) != 0 ? errno : 0;
}

bool FileIsLocked(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

namespace {

// A folder held open while names in it are looked at and removed; "" is the current folder. The
// folder itself may be reached through links (the user's own path to it).
class HeldFolder {
public:
    explicit HeldFolder(const std::string& path)
        : fd_(::open(path.empty() ? "." : path.c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK)),
          error_(fd_ < 0 ? errno : 0) {}
    HeldFolder(int fd) : fd_(fd), error_(fd < 0 ? errno : 0) {}
    ~HeldFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    int fd() const { return fd_; }
    int error() const { return error_; }
    // Removes name once it is seen to still name the file of st (a folder with AT_REMOVEDIR).
    int RemoveIfStill(const char* name, const struct stat& st, int flags) const {
        struct stat now {};
        if (::fstatat(fd_, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return EBUSY;
        return ::unlinkat(fd_, name, flags) != 0 ? errno : 0;
    }

private:
    int fd_;
    int error_;
};

} // namespace

int RemoveAbandonedFile(const std::string& folder, const std::string& name) {
    const HeldFolder dir(folder);
    if (dir.error() != 0) return dir.error();
    const int fd =
        ::openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? EPERM : errno;
    struct stat st {};
    int e = ::fstat(fd, &st) != 0 ? errno : 0;
    if (e == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)) e = EPERM;
    // The lock stays taken while the name goes: no writer can take the file meanwhile. A
    // system that answers anything but "taken" or "held by another" cannot tell.
    if (e == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) e = errno == EWOULDBLOCK ? EBUSY : ENOLCK;
    if (e == 0) e = dir.RemoveIfStill(name.c_str(), st, 0);
    ::close(fd);
    return e;
}

int RemovePrivateFolder(const std::string& parent, const std::string& name) {
    const HeldFolder top(parent);
    if (top.error() != 0) return top.error();
    const HeldFolder dir(::openat(top.fd(), name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (dir.error() != 0)
        return dir.error() == ELOOP || dir.error() == ENOTDIR ? EPERM : dir.error();
    struct stat st {};
    if (::fstat(dir.fd(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return EPERM;
    // The listing reads a descriptor of its own, of the same folder.
    const int listed = ::dup(dir.fd());
    DIR* d = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!d) {
        const int e = errno;
        if (listed >= 0) ::close(listed);
        return e;
    }
    int e = 0;
    while (const dirent* entry = ::readdir(d)) {
        const char* n = entry->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
        struct stat inner {};
        if (::fstatat(dir.fd(), n, &inner, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(inner.st_mode)) {
            e = ENOTEMPTY;
            continue;
        }
        // A link goes, not what it leads to.
        if (::unlinkat(dir.fd(), n, 0) != 0 && e == 0) e = errno;
    }
    ::closedir(d);
    if (e != 0) return e;
    return top.RemoveIfStill(name.c_str(), st, AT_REMOVEDIR);
}

int FlushFileToDisk(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int e = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return e;
}

int FlushFolderToDisk(const std::string& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int e = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return e;
}

int ReplaceFile(const std::string& replacement, const std::string& target, bool flushFolder) {
    if (::rename(replacement.c_str(), target.c_str()) != 0) return errno;
    // The rename is done; a folder that cannot be synced changes nothing of it.
    if (flushFolder) FlushFolderToDisk(FolderPart(target));
    return 0;
}

int RenameWithoutReplacing(const std::string& from, const std::string& to) {
    int e = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0 ? errno
                                                                                             : 0;
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
        // A file system that cannot refuse to replace in a rename (a network share): a second
        // name, which cannot replace either, then the first one goes; where it has no second
        // names either, a look before the rename.
        e = ::link(from.c_str(), to.c_str()) != 0 ? errno : 0;
        if (e == 0) {
            ::unlink(from.c_str());
        } else if (e != EEXIST && e != ENOENT && e != EACCES && e != ENOSPC) {
            struct stat st {};
            if (::lstat(to.c_str(), &st) == 0) return EEXIST;
            e = ::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
        }
    }
    if (e != 0) return e;
    // The name is given; a folder that cannot be synced changes nothing of it.
    const std::string folder = FolderPart(to);
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return 0;
}

int RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) != 0 ? errno : 0;
}

int ListFolder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* d = ::opendir(path.c_str());
    if (!d) return errno;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return 0;
}

std::string StoredName(const std::string& path, std::set<std::string>* caseKeeping) {
    const std::string name = path.substr(path.rfind('/') + 1);
    std::string swapped = name;
    for (char& c : swapped)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) c = static_cast<char>(c ^ 0x20);
    if (swapped == name) return name; // no ASCII letter: nothing to tell by
    const std::string folder = FolderPart(path);
    if (caseKeeping && caseKeeping->count(folder) != 0) return name;
    struct stat st, other;
    if (::lstat(path.c_str(), &st) != 0) return name;
    const bool found = ::lstat((folder + swapped).c_str(), &other) == 0;
    if (!found || st.st_dev != other.st_dev || st.st_ino != other.st_ino) {
        // Names keep their case here (or two files differ only in case).
        if (caseKeeping && (found || errno == ENOENT)) caseKeeping->insert(folder);
        return name;
    }
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return name;
    // The entry of that file: the name asked for itself where the file has it among other names
    // (links), else the one that differs from it only in the case of ASCII letters, else one of
    // its length (a letter outside ASCII in another case).
    std::string sameLetters, sameLength;
    bool exact = false;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_ino != st.st_ino) continue;
        if (e->d_name == name)
            exact = true;
        else if (::strcasecmp(e->d_name, name.c_str()) == 0)
            sameLetters = e->d_name;
        else if (std::strlen(e->d_name) == name.size())
            sameLength = e->d_name;
    }
    ::closedir(d);
    if (exact) return name;
    return !sameLetters.empty() ? sameLetters : !sameLength.empty() ? sameLength : name;
}

int MakeFolder(const std::string& path, unsigned permissions) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(permissions)) != 0 ? errno : 0;
}

int RemoveFolder(const std::string& path) {
    return ::rmdir(path.c_str()) != 0 ? errno : 0;
}

std::string ProgramPath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(::getpid());
}

bool ProcessIsRunning(unsigned long id) {
    if (id == 0 || id > static_cast<unsigned long>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

namespace {

// Lock-free, so that the signal handler may use them.
std::atomic<int> interrupts{0};     // caught so far
std::atomic<int> firstInterrupt{0}; // the signal of the first
std::atomic<int> holds{0};          // InterruptHolds alive
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

[[noreturn]] void EndBySignal(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig); // a signal whose default is not to end (none of ours)
}

void OnInterrupt(int sig) {
    const int saved = errno;
    int none = 0;
    firstInterrupt.compare_exchange_strong(none, sig);
    // A second one ends the process, unless a hold lives; the last hold to end sees it then.
    if (interrupts.fetch_add(1) >= 1 && holds.load() == 0) EndBySignal(firstInterrupt.load());
    errno = saved;
}

} // namespace

void CatchInterrupts() {
    static_assert(std::atomic<int>::is_always_lock_free);
    for (const int sig : kInterrupts) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        for (const int other : kInterrupts)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        ::sigaction(sig, &action, nullptr);
    }
}

bool InterruptRequested() {
    return interrupts.load() > 0;
}

void EndAsInterrupted() {
    EndBySignal(firstInterrupt.load() != 0 ? firstInterrupt.load() : SIGINT);
}

InterruptHold::InterruptHold() {
    holds.fetch_add(1);
}

InterruptHold::~InterruptHold() {
    if (holds.fetch_sub(1) == 1 && interrupts.load() >= 2) EndBySignal(firstInterrupt.load());
}

std::string TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

std::string EnvironmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

std::string SystemLanguage() {
    return {};
}

std::string UserHomeFolder() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return {};
}

int MakePrivateFolder(const std::string& parent, const std::string& prefix, std::string& path) {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return errno;
    path = pattern;
    return 0;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

std::string LongPathForm(const std::string& path) {
    return path;
}

std::size_t Cp932ToUtf8(std::string_view input, std::string& out) {
    thread_local Converter c("UTF-8", "CP932");
    return c.Run(input, out);
}

std::size_t Utf8ToCp932(std::string_view input, std::string& out) {
    thread_local Converter c("CP932", "UTF-8");
    return c.Run(input, out);
}

std::string NormalForm(std::string_view utf8, bool composed) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; }))
        return std::string(utf8); // ASCII is in both forms
    for (std::size_t at = 0; at < utf8.size();) {
        const utf8::Char c = utf8::Decode(utf8.substr(at));
        if (!c.ok) return std::string(utf8);
        at += c.length;
    }
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* normalizer =
        composed ? unorm2_getNFCInstance(&error) : unorm2_getNFDInstance(&error);
    if (U_FAILURE(error)) return std::string(utf8);
    const std::u16string text = utf8::ToUtf16(utf8);
    const auto* src = reinterpret_cast<const UChar*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::u16string out(text.size() * (composed ? 1 : 3) + 8, u'\0');
    int32_t n = unorm2_normalize(normalizer, src, length, reinterpret_cast<UChar*>(out.data()),
                                 static_cast<int32_t>(out.size()), &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) { // n is the length it needs
        error = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(n), u'\0');
        n = unorm2_normalize(normalizer, src, length, reinterpret_cast<UChar*>(out.data()), n,
                             &error);
    }
    if (U_FAILURE(error)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(n));
    return utf8::FromUtf16(out);
}

std::string FileNameFromDrawing(std::string_view cp932) {
    return std::string(cp932);
}

void SetUpStandardStreams() {}

void PrepareMemory(void* begin, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(begin) + bytes) / page * page;
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)bytes;
#endif
}

} // namespace qs::platform
