// A network share for a test (Linux): qs-fuse-share mounted over a folder for the life of a
// FuseShare, unmounted again by its destructor. Where this machine or user cannot mount one (no
// /dev/fuse, no fusermount3, mounting refused), Mounted() is false and WhyNot() says why; a test
// then skips:
//
//     qs::test::FuseShare share(source, mountpoint, "delay_ms=3,case_insensitive");
//     if (!share.Mounted()) GTEST_SKIP() << share.WhyNot();
//
// The program's path comes from QS_FUSE_SHARE_PROGRAM (tests/support/CMakeLists.txt's
// qs_use_fuse_share) or the environment variable QS_FUSE_SHARE. README.md beside this file lists
// the options.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace qs::test {

// The path of a program found in PATH, or empty.
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin:/usr/sbin:/sbin";
    size_t start = 0;
    for (;;) {
        size_t colon = dirs.find(':', start);
        std::string candidate = dirs.substr(start, colon - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) return std::string();
        start = colon + 1;
    }
}

// Runs ARGV and waits for it; its exit status, or -1 where it could not be started.
inline int RunProgram(const std::vector<std::string>& argv, bool quiet = true) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (quiet) {
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
        }
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool IsMountPoint(const std::string& path) {
    struct stat st, parent;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (::stat((path + "/..").c_str(), &parent) != 0) return false;
    return st.st_dev != parent.st_dev;
}

class FuseShare {
public:
    // Mounts a pass-through of SOURCE at MOUNTPOINT (made when missing) with OPTIONS, the
    // program's -o options separated by commas.
    FuseShare(const std::string& source, const std::string& mountpoint,
              const std::string& options = "")
        : mountpoint_(mountpoint) {
        std::string program = Program();
        if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
            why_not_ = "qs-fuse-share is not built";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_not_ = "no usable /dev/fuse on this machine";
            skip_ = true;
            return;
        }
        fusermount_ = FindProgram("fusermount3");
        if (fusermount_.empty()) {
            why_not_ = "fusermount3 is missing (Debian's fuse3)";
            skip_ = true;
            return;
        }
        ::mkdir(mountpoint.c_str(), 0755);
        log_ = mountpoint + ".qs-fuse-share.log";
        std::vector<std::string> argv = {program, "-f"};
        if (!options.empty()) {
            argv.push_back("-o");
            argv.push_back(options);
        }
        argv.push_back(source);
        argv.push_back(mountpoint);
        pid_ = ::fork();
        if (pid_ < 0) {
            why_not_ = "fork failed";
            return;
        }
        if (pid_ == 0) {
            int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (IsMountPoint(mountpoint_)) {
                mounted_ = true;
                return;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                std::string said = Said();
                // Refused by the system (a user that may not mount, a container without the
                // right): a skip. Anything else is the program's own fault.
                bool refused = said.find("ermission denied") != std::string::npos ||
                               said.find("not permitted") != std::string::npos ||
                               said.find("/dev/fuse") != std::string::npos;
                why_not_ = (refused ? "mounting refused here: " : "qs-fuse-share failed: ") + said;
                skip_ = refused;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        why_not_ = "qs-fuse-share did not mount within 20 s: " + Said();
    }
    ~FuseShare() { Unmount(); }
    FuseShare(const FuseShare&) = delete;
    FuseShare& operator=(const FuseShare&) = delete;

    bool Mounted() const { return mounted_; }
    // Why it is not mounted; Skip() when this machine or user cannot mount one at all (a test
    // skips), not when the program itself failed (a test fails).
    const std::string& WhyNot() const { return why_not_; }
    bool Skip() const { return skip_; }
    const std::string& Path() const { return mountpoint_; }
    std::string operator/(const std::string& name) const { return mountpoint_ + "/" + name; }

    // Unmounts (lazily where something still holds a file open) and waits for the program.
    void Unmount() {
        if (mounted_) {
            if (RunProgram({fusermount_, "-u", mountpoint_}) != 0)
                RunProgram({fusermount_, "-u", "-z", mountpoint_});
            mounted_ = false;
        }
        if (pid_ > 0) {
            int status = 0;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > until) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            pid_ = -1;
        }
        if (!log_.empty()) ::unlink(log_.c_str());
    }

    static std::string Program() {
        if (const char* env = std::getenv("QS_FUSE_SHARE")) return env;
#ifdef QS_FUSE_SHARE_PROGRAM
        return QS_FUSE_SHARE_PROGRAM;
#else
        return std::string();
#endif
    }

private:
    std::string Said() const {
        std::ifstream in(log_);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    std::string mountpoint_;
    std::string fusermount_;
    std::string log_;
    std::string why_not_;
    pid_t pid_ = -1;
    bool mounted_ = false;
    bool skip_ = false;
};

} // namespace qs::test

// Mounts a share as VAR or ends the test: skipped where the system refuses, failed where the
// program does.
#define QS_MOUNT_SHARE_OR_SKIP(var, source, mountpoint, options)                                   \
    ::qs::test::FuseShare var(source, mountpoint, options);                                        \
    if (!var.Mounted()) {                                                                          \
        if (var.Skip()) GTEST_SKIP() << var.WhyNot();                                              \
        FAIL() << var.WhyNot();                                                                    \
    }
