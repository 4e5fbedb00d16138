// qs-fuse-share: a pass-through file system that makes a local folder look like a network share to
// the tests: a fixed delay per file operation, no locks, refused renames, injected errors, names
// found whatever their case. See README.md beside this file for its options.
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Settings

enum class Locks { Enolck, Eopnotsupp, Local };
// Refuse fails every rename with rename_errno; RefuseReplace fails it only when the target name
// already answers to an entry, with case folding applied when the share is case-insensitive (see
// OpRename).
enum class Renames { Allow, Refuse, RefuseReplace };

// One injected failure: the operation OP on a name matching GLOB answers ERR, at its NTH matching
// call only (from_on: from the NTH on; nth 0: always).
struct FailRule {
    std::string op;
    std::string glob;
    // 0 hits every matching call. With nth 3, only the third matching call fails; with from_on,
    // the third and every later one fail.
    long nth = 0;
    bool from_on = false;
    // Used when the rule gives no ERRNO part.
    int err = EIO;
    // Matching calls counted so far, under settings_mutex. A reload of the control file makes
    // fresh rules, so the count starts again at 0.
    long seen = 0;
};

// Filled first from the -o options by OptionProc; ReloadControl later replaces its reloadable
// fields from the control file.
struct Settings {
    unsigned delay_ms = 0;
    Locks locks = Locks::Enolck;
    Renames renames = Renames::Allow;
    int rename_errno = EACCES;
    bool case_insensitive = false;
    bool xattr = false;
    std::vector<FailRule> fails;
};

// Held while the settings are read or changed, because FUSE may run operations on several threads
// at once.
std::mutex settings_mutex;
Settings settings;        // guarded by settings_mutex
// Empty when no control= option was given; ReloadControl then does nothing.
std::string control_path; // re-read when it changes
struct timespec control_mtime = {};
// A file's size is never -1, so the first successful stat always counts as a change and the file
// is read.
off_t control_size = -1;
// -1: no log. Opened with O_APPEND so each line from any thread lands whole at the end.
int log_fd = -1;
// The source folder, opened once in main; every *at call resolves the relative paths from Real
// against it.
int source_fd = -1;
// Made absolute by realpath in main. The extended-attribute calls need a full path because they
// have no *at form.
std::string source_path;
std::string mount_path;

// A name from the table, or a decimal number from 1 to 4095; anything else gives 0, which callers
// take as a refusal. "28" gives 28, while "0", "-5" and "12x" give 0.
int ErrnoFromText(const std::string& text) {
    static const struct {
        const char* name;
        int value;
    } names[] = {{"EIO", EIO},
                 {"ENOSPC", ENOSPC},
                 {"EACCES", EACCES},
                 {"EPERM", EPERM},
                 {"EBUSY", EBUSY},
                 {"ETXTBSY", ETXTBSY},
                 {"EXDEV", EXDEV},
                 {"ENOLCK", ENOLCK},
                 {"EOPNOTSUPP", EOPNOTSUPP},
                 {"EDQUOT", EDQUOT},
                 {"EROFS", EROFS},
                 {"ENOENT", ENOENT},
                 {"EEXIST", EEXIST},
                 {"ESTALE", ESTALE},
                 {"ETIMEDOUT", ETIMEDOUT},
                 {"EINTR", EINTR},
                 {"EAGAIN", EAGAIN},
                 {"ENOTSUP", ENOTSUP},
                 {"EFBIG", EFBIG},
                 {"ENAMETOOLONG", ENAMETOOLONG}};
    for (const auto& n : names)
        if (text == n.name) return n.value;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0' && value > 0 && value < 4096) return static_cast<int>(value);
    return 0;
}

// Rejects empty text, trailing characters and negative values. "0" is accepted.
bool ParseUnsigned(const std::string& text, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < 0) return false;
    out = value;
    return true;
}

// fail=OP[:GLOB[:NTH[+][:ERRNO]]]
bool ParseFail(const std::string& text, FailRule& rule) {
    // The text is split at every colon, so a glob cannot hold one. "write:*.xls:3+:ENOSPC" gives
    // op write, glob *.xls, nth 3 from_on, err ENOSPC.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // The loop always pushes at least one part, so parts[0] exists. A fifth part or an empty OP is
    // rejected.
    if (parts.size() > 4 || parts[0].empty()) return false;
    rule.op = parts[0];
    // An empty glob, as in "open::2", matches every name.
    if (parts.size() > 1) rule.glob = parts[1];
    // An empty NTH part leaves nth 0, so every call fails. A bare "+" leaves empty text, which
    // ParseUnsigned rejects.
    if (parts.size() > 2 && !parts[2].empty()) {
        std::string nth = parts[2];
        if (nth.back() == '+') {
            rule.from_on = true;
            nth.pop_back();
        }
        if (!ParseUnsigned(nth, rule.nth)) return false;
    }
    if (parts.size() > 3) {
        rule.err = ErrnoFromText(parts[3]);
        if (rule.err == 0) return false;
    }
    return true;
}

// One setting "name=value" (or a bare flag); false for one this program does not know.
bool ApplySetting(Settings& s, const std::string& item) {
    // Without '=' the whole item is the name and the value is empty.
    size_t eq = item.find('=');
    std::string name = item.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    long number = 0;
    // A bad number makes this test false; the chain then falls to the last else and refuses the
    // setting.
    if (name == "delay_ms" && ParseUnsigned(value, number)) {
        s.delay_ms = static_cast<unsigned>(number);
    } else if (name == "locks") {
        if (value == "enolck")
            s.locks = Locks::Enolck;
        else if (value == "eopnotsupp")
            s.locks = Locks::Eopnotsupp;
        else if (value == "local")
            s.locks = Locks::Local;
        else
            return false;
    } else if (name == "rename") {
        if (value == "allow")
            s.renames = Renames::Allow;
        else if (value == "refuse")
            s.renames = Renames::Refuse;
        else if (value == "refuse_replace")
            s.renames = Renames::RefuseReplace;
        else
            return false;
    } else if (name == "rename_errno") {
        s.rename_errno = ErrnoFromText(value);
        if (s.rename_errno == 0) return false;
    } else if (name == "case_insensitive" && eq == std::string::npos) {
        s.case_insensitive = true;
    } else if (name == "xattr" && eq == std::string::npos) {
        s.xattr = true;
    } else if (name == "fail") {
        // Rules pile up in the order given; Enter tries them in that order.
        FailRule rule;
        if (!ParseFail(value, rule)) return false;
        s.fails.push_back(rule);
    } else if (name == "nofail" && eq == std::string::npos) {
        // Drops only the rules given earlier in the same list, since later fail= items add again.
        s.fails.clear();
    } else {
        return false;
    }
    return true;
}

// The control file holds settings, one a line; its settings replace the delay, the renames and the
// failures of the command line whenever the file changes (locks, case and xattr stay as mounted).
void ReloadControl() {
    // Callers hold settings_mutex: Enter and main take it around this call.
    if (control_path.empty()) return;
    struct stat st;
    // A missing control file leaves the current settings in force.
    if (::stat(control_path.c_str(), &st) != 0) return;
    if (st.st_mtim.tv_sec == control_mtime.tv_sec && st.st_mtim.tv_nsec == control_mtime.tv_nsec &&
        st.st_size == control_size)
        return;
    FILE* file = std::fopen(control_path.c_str(), "r");
    if (!file) return;
    // Starts from the current settings and resets the reloadable fields to their defaults. A line
    // removed from the file stops applying, and the command line's delay, renames and failures are
    // dropped once a file is read.
    Settings next = settings;
    next.delay_ms = 0;
    next.renames = Renames::Allow;
    next.rename_errno = EACCES;
    next.fails.clear();
    // A line longer than 1023 bytes is read as several items.
    char line[1024];
    while (std::fgets(line, sizeof line, file)) {
        std::string item(line);
        // Only trailing newlines, CRs and spaces are trimmed; leading spaces stay part of the
        // name.
        while (!item.empty() && (item.back() == '\n' || item.back() == '\r' || item.back() == ' '))
            item.pop_back();
        if (item.empty() || item[0] == '#') continue;
        // An unknown line is reported and skipped; the other lines still apply.
        if (!ApplySetting(next, item))
            std::fprintf(stderr, "qs-fuse-share: control: unknown setting \"%s\"\n", item.c_str());
    }
    std::fclose(file);
    // main chose the operations table from locks and xattr at mount, so the file cannot change
    // them.
    next.locks = settings.locks;
    next.case_insensitive = settings.case_insensitive;
    next.xattr = settings.xattr;
    settings = next;
    // The change stamp is recorded only after a read, so a file that failed to open is tried again
    // on the next call.
    control_mtime = st.st_mtim;
    control_size = st.st_size;
}

std::string BaseName(const char* path) {
    // Null for the operations that pass no path; a glob rule never matches those.
    if (!path) return std::string();
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Every operation starts here: the control file, the log line, the delay, then the failure that a
// rule injects (0 or -errno).
int Enter(const char* op, const char* path, const char* path2 = nullptr) {
    unsigned delay = 0;
    int result = 0;
    {
        // The lock covers only the reload and the rule matching; the log write and the delay run
        // without it.
        std::lock_guard<std::mutex> lock(settings_mutex);
        ReloadControl();
        delay = settings.delay_ms;
        std::string base = BaseName(path);
        // Every matching rule counts the call, even after an earlier rule already chose the
        // result, so each rule's NTH counts all its matching calls. The first rule that hits wins.
        for (FailRule& rule : settings.fails) {
            if (rule.op != "any" && rule.op != op) continue;
            // The glob is matched against the last part of the path only, with flags 0: "*.xls"
            // matches "/a/b.xls".
            if (!rule.glob.empty() && (!path || ::fnmatch(rule.glob.c_str(), base.c_str(), 0) != 0))
                continue;
            ++rule.seen;
            bool hit =
                rule.nth == 0 || rule.seen == rule.nth || (rule.from_on && rule.seen > rule.nth);
            if (hit && result == 0) result = -rule.err;
        }
    }
    if (log_fd >= 0) {
        std::string line = op;
        line += ' ';
        line += path ? path : "-";
        if (path2) {
            line += ' ';
            line += path2;
        }
        if (result) {
            line += " -> ";
            line += std::strerror(-result);
        }
        line += '\n';
        (void)!::write(log_fd, line.data(), line.size()); // O_APPEND: one line per write
    }
    // Slept outside the mutex, so one operation's delay does not hold up the others' reading of
    // the settings.
    if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return result;
}

Settings Current() {
    // Returns a copy, so callers read one consistent set without keeping the lock.
    std::lock_guard<std::mutex> lock(settings_mutex);
    return settings;
}

// ---------------------------------------------------------------------------------------------
// Names

// A name folded for comparison as a share of a Windows server compares: each character upper-cased;
// bytes that are not UTF-8 stand for themselves.
std::u32string Fold(const std::string& name) {
    // Made once. Without a C.UTF-8 locale (null), only ASCII letters are upper-cased and other
    // characters stay as they are.
    static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const auto* end = p + name.size();
    while (p < end) {
        unsigned c = *p;
        // Length from the lead byte: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4. A stray
        // continuation byte or 0xF8 and up gives 0, which counts as not UTF-8.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = 0;
        bool ok = len > 0 && end - p >= len;
        if (ok) {
            // Keeps the lead byte's payload bits: 0x7F>>2 is 0x1F for two bytes, 0x0F for three,
            // 0x07 for four.
            cp = len == 1 ? c : c & (0x7F >> len);
            for (int i = 1; i < len; ++i) {
                // A bad continuation byte makes only the lead byte stand alone; the scan resumes
                // at the next byte.
                if ((p[i] & 0xC0) != 0x80) ok = false;
                cp = (cp << 6) | (p[i] & 0x3F);
            }
        }
        if (!ok) {
            out.push_back(0x110000 + c); // outside Unicode: never equal to a character
            ++p;
            continue;
        }
        // For example, "ä" (C3 A4) decodes to U+00E4 and folds to U+00C4.
        out.push_back(
            utf8 ? static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), utf8))
                 : (cp < 0x80 ? static_cast<char32_t>(std::toupper(static_cast<int>(cp))) : cp));
        p += len;
    }
    return out;
}

// The path of the source folder's entry for PATH (relative to the source folder; "." for its top).
// On a case-insensitive share each part that does not exist as spelled is replaced by the existing
// entry whose name differs only in case; parts that match nothing stay as written.
std::string Real(const char* path, const Settings& s) {
    // Leading slash removed, so the result is relative to source_fd.
    std::string rel = path && path[0] == '/' ? path + 1 : (path ? path : "");
    // The top becomes "." so that the *at calls name the source folder itself.
    if (rel.empty()) return ".";
    if (!s.case_insensitive) return rel;
    std::string out;
    size_t start = 0;
    // Once a part matches nothing, later parts are not looked up: they stay as written, and the
    // call that uses the path fails or creates under that name.
    bool matching = true;
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        if (slash == std::string::npos) slash = rel.size();
        std::string part = rel.substr(start, slash - start);
        std::string candidate = out.empty() ? part : out + "/" + part;
        struct stat st;
        // The spelling as written is tried first, so an entry spelled exactly so wins over others
        // that differ only in case.
        if (matching && ::fstatat(source_fd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            matching = false;
            int dfd = ::openat(source_fd, out.empty() ? "." : out.c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd >= 0) {
                DIR* dir = ::fdopendir(dfd);
                if (dir) {
                    std::u32string want = Fold(part);
                    // The first entry in readdir order whose folded name matches is taken. For
                    // example, "/docs/plan.JWW" over "Docs/Plan.jww" gives "Docs/Plan.jww".
                    while (dirent* e = ::readdir(dir)) {
                        if (Fold(e->d_name) == want) {
                            candidate = out.empty() ? e->d_name : out + "/" + e->d_name;
                            matching = true;
                            break;
                        }
                    }
                    ::closedir(dir);
                } else {
                    ::close(dfd);
                }
            }
        }
        out = candidate;
        start = slash + 1;
    }
    return out;
}

std::string Real(const char* path) {
    return Real(path, Current());
}

// The caller becomes the owner of what it makes, as on a share where each user logs on as
// themselves (the program runs as root for that).
void GiveToCaller(const std::string& real) {
    // Only root can give away ownership; otherwise what is made stays the mounter's.
    if (::geteuid() != 0) return;
    const fuse_context* ctx = fuse_get_context();
    (void)!::fchownat(source_fd, real.c_str(), ctx->uid, ctx->gid, AT_SYMLINK_NOFOLLOW);
}

int Err(int rc) {
    // Turns a libc -1 into -errno, the form FUSE expects; non-negative results pass unchanged.
    return rc < 0 ? -errno : rc;
}

// ---------------------------------------------------------------------------------------------
// Operations

int OpGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
    // Each operation starts with Enter, so an injected error returns before the source is touched.
    if (int e = Enter("getattr", path)) return e;
    // With an open file, its descriptor is asked, so a file unlinked while open still answers.
    if (fi) return Err(::fstat(static_cast<int>(fi->fh), st));
    return Err(::fstatat(source_fd, Real(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int OpReadlink(const char* path, char* buf, size_t size) {
    if (int e = Enter("readlink", path)) return e;
    // readlinkat gets size - 1 bytes so the terminator fits; a longer target is cut to that
    // length.
    if (size == 0) return -EINVAL;
    ssize_t n = ::readlinkat(source_fd, Real(path).c_str(), buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

int OpMknod(const char* path, mode_t mode, dev_t dev) {
    if (int e = Enter("mknod", path)) return e;
    std::string real = Real(path);
    if (::mknodat(source_fd, real.c_str(), mode, dev) != 0) return -errno;
    GiveToCaller(real);
    return 0;
}

int OpMkdir(const char* path, mode_t mode) {
    if (int e = Enter("mkdir", path)) return e;
    std::string real = Real(path);
    if (::mkdirat(source_fd, real.c_str(), mode) != 0) return -errno;
    GiveToCaller(real);
    return 0;
}

int OpUnlink(const char* path) {
    if (int e = Enter("unlink", path)) return e;
    return Err(::unlinkat(source_fd, Real(path).c_str(), 0));
}

int OpRmdir(const char* path) {
    if (int e = Enter("rmdir", path)) return e;
    return Err(::unlinkat(source_fd, Real(path).c_str(), AT_REMOVEDIR));
}

int OpSymlink(const char* target, const char* path) {
    if (int e = Enter("symlink", path)) return e;
    std::string real = Real(path);
    // The target text is stored as given; case mapping applies to the link's own name only.
    if (::symlinkat(target, source_fd, real.c_str()) != 0) return -errno;
    GiveToCaller(real);
    return 0;
}

// The source folder's path of the folder holding PATH, joined with PATH's last part as written.
std::string RealParentWithName(const char* path, const Settings& s) {
    std::string p = path;
    size_t slash = p.rfind('/');
    std::string parent = slash == 0 ? "/" : p.substr(0, slash);
    std::string real_parent = Real(parent.c_str(), s);
    std::string name = p.substr(slash + 1);
    return real_parent == "." ? name : real_parent + "/" + name;
}

int OpRename(const char* from, const char* to, unsigned int flags) {
    if (int e = Enter("rename", from, to)) return e;
    // One snapshot, so the refusal and the case handling use the same settings.
    Settings s = Current();
    std::string real_from = Real(from, s);
    std::string real_to = Real(to, s);
    struct stat st;
    // Looked up after case mapping: on a case-insensitive share, renaming to "B.XLS" over an
    // existing "b.xls" counts as a replace.
    bool target_exists = ::fstatat(source_fd, real_to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (s.renames == Renames::Refuse || (s.renames == Renames::RefuseReplace && target_exists))
        return -s.rename_errno;
    // The caller's flags, such as RENAME_NOREPLACE or RENAME_EXCHANGE, pass through unchanged.
    if (::renameat2(source_fd, real_from.c_str(), source_fd, real_to.c_str(), flags) != 0)
        return -errno;
    // The name that an existing entry answered to under another case: the entry now takes the
    // case the rename gave, as a Windows server's file system does.
    std::string as_written = RealParentWithName(to, s);
    // A case-only rename, "/a.txt" to "/A.TXT", maps both names to "a.txt". The first rename
    // leaves it in place, and this second one gives it the new spelling.
    if (s.case_insensitive && !(flags & RENAME_EXCHANGE) && as_written != real_to) {
        if (::renameat(source_fd, real_to.c_str(), source_fd, as_written.c_str()) != 0)
            return -errno;
    }
    return 0;
}

int OpLink(const char* from, const char* to) {
    if (int e = Enter("link", from, to)) return e;
    return Err(::linkat(source_fd, Real(from).c_str(), source_fd, Real(to).c_str(), 0));
}

int OpChmod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (int e = Enter("chmod", path)) return e;
    if (fi) return Err(::fchmod(static_cast<int>(fi->fh), mode));
    // Flags 0: a link in the last part is followed.
    return Err(::fchmodat(source_fd, Real(path).c_str(), mode, 0));
}

int OpChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    if (int e = Enter("chown", path)) return e;
    if (fi) return Err(::fchown(static_cast<int>(fi->fh), uid, gid));
    return Err(::fchownat(source_fd, Real(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int OpTruncate(const char* path, off_t size, fuse_file_info* fi) {
    if (int e = Enter("truncate", path)) return e;
    if (fi) return Err(::ftruncate(static_cast<int>(fi->fh), size));
    // Without an open file, truncating needs the file to be openable for writing.
    int fd = ::openat(source_fd, Real(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    int rc = Err(::ftruncate(fd, size));
    ::close(fd);
    return rc;
}

int OpUtimens(const char* path, const struct timespec tv[2], fuse_file_info* fi) {
    if (int e = Enter("utimens", path)) return e;
    if (fi) return Err(::futimens(static_cast<int>(fi->fh), tv));
    return Err(::utimensat(source_fd, Real(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int OpOpen(const char* path, fuse_file_info* fi) {
    if (int e = Enter("open", path)) return e;
    // The caller's flags pass through except O_NOFOLLOW. The descriptor kept in fh serves read,
    // write, fsync, fallocate and release.
    int fd = ::openat(source_fd, Real(path).c_str(), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int OpCreate(const char* path, mode_t mode, fuse_file_info* fi) {
    if (int e = Enter("create", path)) return e;
    std::string real = Real(path);
    // The mode arrives as the caller asked, since main cleared this process's umask.
    int fd = ::openat(source_fd, real.c_str(), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    // The same change of owner as GiveToCaller, made through the new descriptor.
    if (::geteuid() == 0) {
        const fuse_context* ctx = fuse_get_context();
        (void)!::fchown(fd, ctx->uid, ctx->gid);
    }
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int OpRead(const char* path, char* buf, size_t size, off_t off, fuse_file_info* fi) {
    if (int e = Enter("read", path)) return e;
    // pread and pwrite take the offset, so concurrent calls on one handle share no file position.
    ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, off);
    return n < 0 ? -errno : static_cast<int>(n);
}

int OpWrite(const char* path, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
    if (int e = Enter("write", path)) return e;
    ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, off);
    return n < 0 ? -errno : static_cast<int>(n);
}

int OpStatfs(const char* path, struct statvfs* st) {
    if (int e = Enter("statfs", path)) return e;
    return Err(::fstatvfs(source_fd, st));
}

int OpFlush(const char* path, fuse_file_info*) {
    // Does nothing but Enter; a rule on flush makes the caller's close report the error.
    return Enter("flush", path);
}

int OpRelease(const char* path, fuse_file_info* fi) {
    Enter("release", path); // a close cannot fail back to the program: the kernel ignores it
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int OpFsync(const char* path, int datasync, fuse_file_info* fi) {
    if (int e = Enter("fsync", path)) return e;
    int fd = static_cast<int>(fi->fh);
    return Err(datasync ? ::fdatasync(fd) : ::fsync(fd));
}

int OpFallocate(const char* path, int mode, off_t off, off_t len, fuse_file_info* fi) {
    if (int e = Enter("fallocate", path)) return e;
    return Err(::fallocate(static_cast<int>(fi->fh), mode, off, len));
}

int OpOpendir(const char* path, fuse_file_info* fi) {
    if (int e = Enter("opendir", path)) return e;
    int fd = ::openat(source_fd, Real(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int OpReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
              fuse_readdir_flags) {
    if (int e = Enter("readdir", path)) return e;
    // A duplicate, so that closedir leaves fi->fh open for later calls and releasedir.
    int fd = ::dup(static_cast<int>(fi->fh));
    if (fd < 0) return -errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        return -err;
    }
    ::rewinddir(dir);
    // The offset argument is ignored and each entry is passed with offset 0, so the whole listing
    // is given in one call. A nonzero answer from fill means its buffer is full.
    while (dirent* e = ::readdir(dir)) {
        struct stat st = {};
        st.st_ino = e->d_ino;
        // Only inode and type are known from readdir; DT_UNKNOWN gives type bits 0.
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        if (fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
    }
    ::closedir(dir);
    return 0;
}

int OpReleasedir(const char* path, fuse_file_info* fi) {
    Enter("releasedir", path);
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int OpFsyncdir(const char* path, int datasync, fuse_file_info* fi) {
    if (int e = Enter("fsyncdir", path)) return e;
    int fd = static_cast<int>(fi->fh);
    return Err(datasync ? ::fdatasync(fd) : ::fsync(fd));
}

// No locks: what a client without the share's lock service answers (fcntl and flock alike).
int NoLock() {
    // Only reached when locks is enolck or eopnotsupp; with local, main registers no lock
    // operations.
    return Current().locks == Locks::Eopnotsupp ? -EOPNOTSUPP : -ENOLCK;
}

int OpLock(const char* path, fuse_file_info*, int, struct flock* lock) {
    if (int e = Enter("lock", path)) return e;
    // Unlocking answers success; every other request answers as a share without locks does.
    return lock->l_type == F_UNLCK ? 0 : NoLock();
}

int OpFlock(const char* path, fuse_file_info*, int op) {
    if (int e = Enter("flock", path)) return e;
    return (op & LOCK_UN) ? 0 : NoLock();
}

int OpSetxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
    if (int e = Enter("setxattr", path)) return e;
    // These calls have no *at form, so the absolute source path is put in front: "Docs/a" becomes
    // SOURCE + "/Docs/a". The l- forms act on a link itself.
    return Err(
        ::lsetxattr(Real(path).insert(0, source_path + "/").c_str(), name, value, size, flags));
}

int OpGetxattr(const char* path, const char* name, char* value, size_t size) {
    if (int e = Enter("getxattr", path)) return e;
    ssize_t n = ::lgetxattr(Real(path).insert(0, source_path + "/").c_str(), name, value, size);
    return n < 0 ? -errno : static_cast<int>(n);
}

int OpListxattr(const char* path, char* list, size_t size) {
    if (int e = Enter("listxattr", path)) return e;
    ssize_t n = ::llistxattr(Real(path).insert(0, source_path + "/").c_str(), list, size);
    return n < 0 ? -errno : static_cast<int>(n);
}

int OpRemovexattr(const char* path, const char* name) {
    if (int e = Enter("removexattr", path)) return e;
    return Err(::lremovexattr(Real(path).insert(0, source_path + "/").c_str(), name));
}

void* OpInit(fuse_conn_info*, fuse_config* cfg) {
    // Inode numbers come from the source folder, in status answers and in listings alike.
    cfg->use_ino = 1;
    cfg->readdir_ino = 1;
    cfg->hard_remove = 1; // no ".fuse_hidden" files left beside the program's
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Command line

enum { KeyShare, KeyControl, KeyLog, KeyHelp };

// Each template ending in "=" matches that name with any value, and the whole "name=value" text
// reaches OptionProc; "case_insensitive" and "xattr" match only bare.
const fuse_opt options[] = {
    FUSE_OPT_KEY("delay_ms=", KeyShare),
    FUSE_OPT_KEY("locks=", KeyShare),
    FUSE_OPT_KEY("rename=", KeyShare),
    FUSE_OPT_KEY("rename_errno=", KeyShare),
    FUSE_OPT_KEY("case_insensitive", KeyShare),
    FUSE_OPT_KEY("xattr", KeyShare),
    FUSE_OPT_KEY("fail=", KeyShare),
    FUSE_OPT_KEY("control=", KeyControl),
    FUSE_OPT_KEY("log=", KeyLog),
    FUSE_OPT_KEY("-h", KeyHelp),
    FUSE_OPT_KEY("--help", KeyHelp),
    FUSE_OPT_END,
};

// Set rather than returned, so that every bad option is reported before main stops.
bool bad_option = false;
bool help = false;

// Returning 0 drops the argument from those fuse_main sees; returning 1 keeps it. The source path
// is dropped and the mount point kept for libfuse to mount; a third non-option is an error.
int OptionProc(void*, const char* arg, int key, fuse_args*) {
    switch (key) {
    case KeyShare:
        // Writes the global settings without the lock, since no operation can run before
        // fuse_main.
        if (!ApplySetting(settings, arg)) {
            std::fprintf(stderr, "qs-fuse-share: bad option \"%s\"\n", arg);
            bad_option = true;
        }
        return 0;
    case KeyControl:
        // The matched template ends in "=", so strchr always finds it.
        control_path = std::strchr(arg, '=') + 1;
        return 0;
    case KeyLog:
        // Opened during parsing; Enter writes one line per operation to it.
        log_fd = ::open(std::strchr(arg, '=') + 1, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd < 0) {
            std::perror("qs-fuse-share: log");
            bad_option = true;
        }
        return 0;
    case KeyHelp:
        help = true;
        return 0;
    case FUSE_OPT_KEY_NONOPT:
        if (source_path.empty()) {
            source_path = arg;
            return 0;
        }
        if (mount_path.empty()) {
            mount_path = arg;
            return 1;
        }
        bad_option = true;
        return 0;
    default:
        // Keys of libfuse's own options stay in the arguments for fuse_main.
        return 1;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    if (fuse_opt_parse(&args, nullptr, options, OptionProc) != 0) return 2;
    if (help || bad_option || source_path.empty() || mount_path.empty()) {
        std::fprintf(stderr, "usage: qs-fuse-share [-f] [-o OPTION,...] SOURCE MOUNTPOINT\n"
                             "options: delay_ms=N  locks=enolck|eopnotsupp|local\n"
                             "         rename=allow|refuse|refuse_replace  rename_errno=E\n"
                             "         case_insensitive  xattr  fail=OP[:GLOB[:NTH[+][:ERRNO]]]\n"
                             "         control=FILE  log=FILE  (and libfuse's own)\n");
        // Help is success; a bad or missing argument exits with 2.
        return help ? 0 : 2;
    }
    // Opened before mounting, relative to the directory the program was started in.
    source_fd = ::open(source_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (source_fd < 0) {
        std::perror(("qs-fuse-share: " + source_path).c_str());
        return 1;
    }
    // If realpath fails, the path stays as given.
    char* real_source = ::realpath(source_path.c_str(), nullptr);
    if (real_source) {
        source_path = real_source;
        std::free(real_source);
    }
    {
        std::lock_guard<std::mutex> lock(settings_mutex);
        // The control file is read once before mounting, so its settings, and its complaints on
        // stderr, come before the first operation.
        ReloadControl();
    }
    ::umask(0); // the modes the callers ask for, their own umask already applied by the kernel

    fuse_operations ops = {};
    ops.getattr = OpGetattr;
    ops.readlink = OpReadlink;
    ops.mknod = OpMknod;
    ops.mkdir = OpMkdir;
    ops.unlink = OpUnlink;
    ops.rmdir = OpRmdir;
    ops.symlink = OpSymlink;
    ops.rename = OpRename;
    ops.link = OpLink;
    ops.chmod = OpChmod;
    ops.chown = OpChown;
    ops.truncate = OpTruncate;
    ops.utimens = OpUtimens;
    ops.open = OpOpen;
    ops.create = OpCreate;
    ops.read = OpRead;
    ops.write = OpWrite;
    ops.statfs = OpStatfs;
    ops.flush = OpFlush;
    ops.release = OpRelease;
    ops.fsync = OpFsync;
    ops.fallocate = OpFallocate;
    ops.opendir = OpOpendir;
    ops.readdir = OpReaddir;
    ops.releasedir = OpReleasedir;
    ops.fsyncdir = OpFsyncdir;
    ops.init = OpInit;
    if (settings.locks != Locks::Local) { // local: the kernel keeps the locks on this machine only
        // Decided once here, which is why ReloadControl keeps locks as mounted.
        ops.lock = OpLock;
        ops.flock = OpFlock;
    }
    // Like locks, decided at mount: the control file cannot turn extended attributes on or off.
    if (settings.xattr) {
        ops.setxattr = OpSetxattr;
        ops.getxattr = OpGetxattr;
        ops.listxattr = OpListxattr;
        ops.removexattr = OpRemovexattr;
    }

    // Nothing cached in the kernel: every look-up and status is an operation of the share, and a
    // name is looked up again whatever its case. As root, other users reach the share too, and the
    // kernel checks their permissions as a server would.
    fuse_opt_insert_arg(&args, 1, "-oentry_timeout=0,attr_timeout=0,negative_timeout=0");
    fuse_opt_insert_arg(&args, 1, "-ofsname=qs-fuse-share,subtype=qs-share,default_permissions");
    // Only root may let other users reach the mount.
    if (::geteuid() == 0) fuse_opt_insert_arg(&args, 1, "-oallow_other");
    // Runs until the share is unmounted and answers libfuse's status.
    int rc = fuse_main(args.argc, args.argv, &ops, nullptr);
    fuse_opt_free_args(&args);
    return rc;
}
