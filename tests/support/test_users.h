// Other users for a test (Linux): colleagues and strangers made with useradd for the life of a
// TestUser (and groups with groupadd for a TestGroup), removed with their home again afterwards.
// Only root can make them; elsewhere Made() is false and WhyNot() says why, and a test skips:
//
//     qs::test::TestGroup team;
//     qs::test::TestUser colleague(team.Name());
//     if (!colleague.Made()) GTEST_SKIP() << colleague.WhyNot();
//     int rc = qs::test::RunAs(colleague, {"/bin/sh", "-c", "echo x > /share/x.jww"});
//     int rc2 = qs::test::RunAs(colleague, [&] { return ::symlink(a, b) == 0 ? 0 : 1; });
//
// Names are qst<pid>x<n> (users) and qsg<pid>x<n> (groups); those left by a test process that no
// longer runs are removed by the next one made.
#pragma once

#include "fuse_share.h" // FindProgram, RunProgram

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace qs::test {

namespace detail {

inline std::atomic<int> account_counter{0};

// Runs one of useradd, userdel, groupadd, groupdel, trying again while another process holds the
// account files' lock.
inline int RunAccountTool(const std::vector<std::string>& argv) {
    int rc = -1;
    for (int attempt = 0; attempt < 50; ++attempt) {
        rc = RunProgram(argv);
        // 0 done; 9 the name is taken; 6 no such user or group: no point in trying again.
        if (rc == 0 || rc == 9 || rc == 6 || rc == 127) return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return rc;
}

// Removes accounts named PREFIX<pid>x<n> whose process has ended.
inline void RemoveStaleAccounts(const char* file, const char* prefix, const std::string& tool) {
    std::ifstream in(file);
    std::string line;
    std::vector<std::string> stale;
    std::string p(prefix);
    while (std::getline(in, line)) {
        std::string name = line.substr(0, line.find(':'));
        if (name.rfind(p, 0) != 0) continue;
        size_t x = name.find('x', p.size());
        if (x == std::string::npos) continue;
        pid_t pid = static_cast<pid_t>(std::atol(name.substr(p.size(), x - p.size()).c_str()));
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    for (const auto& name : stale) {
        if (tool.find("userdel") != std::string::npos)
            RunAccountTool({tool, "-r", "-f", name});
        else
            RunAccountTool({tool, name});
    }
}

inline std::string WhyNoAccounts(const std::string& tool) {
    if (::geteuid() != 0) return "making test users needs root";
    if (tool.empty()) return "useradd and groupadd are missing";
    return std::string();
}

} // namespace detail

class TestGroup {
public:
    TestGroup() {
        std::string groupadd = FindProgram("groupadd");
        why_not_ = detail::WhyNoAccounts(groupadd);
        if (!why_not_.empty()) return;
        detail::RemoveStaleAccounts("/etc/group", "qsg", FindProgram("groupdel"));
        name_ =
            "qsg" + std::to_string(::getpid()) + "x" + std::to_string(++detail::account_counter);
        if (detail::RunAccountTool({groupadd, name_}) != 0) {
            why_not_ = "groupadd " + name_ + " failed";
            name_.clear();
            return;
        }
        if (const group* g = ::getgrnam(name_.c_str())) gid_ = g->gr_gid;
    }
    ~TestGroup() {
        if (!name_.empty()) detail::RunAccountTool({FindProgram("groupdel"), name_});
    }
    TestGroup(const TestGroup&) = delete;
    TestGroup& operator=(const TestGroup&) = delete;

    bool Made() const { return !name_.empty(); }
    const std::string& WhyNot() const { return why_not_; }
    const std::string& Name() const { return name_; }
    gid_t Gid() const { return gid_; }

private:
    std::string name_;
    std::string why_not_;
    gid_t gid_ = 0;
};

class TestUser {
public:
    // A user with a group of its own and a home under /tmp; GROUP (when given) is a further group
    // it belongs to, as the members of a team share one.
    explicit TestUser(const std::string& group = "") {
        std::string useradd = FindProgram("useradd");
        why_not_ = detail::WhyNoAccounts(useradd);
        if (!why_not_.empty()) return;
        detail::RemoveStaleAccounts("/etc/passwd", "qst", FindProgram("userdel"));
        name_ =
            "qst" + std::to_string(::getpid()) + "x" + std::to_string(++detail::account_counter);
        home_ = "/tmp/" + name_;
        std::vector<std::string> argv = {useradd, "-m", "-d", home_, "-s", "/bin/sh", "-U"};
        if (!group.empty()) {
            argv.push_back("-G");
            argv.push_back(group);
        }
        argv.push_back(name_);
        if (detail::RunAccountTool(argv) != 0) {
            why_not_ = "useradd " + name_ + " failed";
            name_.clear();
            return;
        }
        const passwd* pw = ::getpwnam(name_.c_str());
        if (!pw) {
            why_not_ = "user " + name_ + " made but not found";
            return;
        }
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
    }
    ~TestUser() {
        if (!name_.empty()) detail::RunAccountTool({FindProgram("userdel"), "-r", "-f", name_});
    }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    bool Made() const { return !name_.empty() && uid_ != 0; }
    const std::string& WhyNot() const { return why_not_; }
    const std::string& Name() const { return name_; }
    const std::string& Home() const { return home_; }
    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }

private:
    std::string name_;
    std::string home_;
    std::string why_not_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

namespace detail {

// In a child process: becomes USER (its groups, its group, its id, its home).
inline bool BecomeUser(const TestUser& user) {
    if (::initgroups(user.Name().c_str(), user.Gid()) != 0) return false;
    if (::setgid(user.Gid()) != 0 || ::setuid(user.Uid()) != 0) return false;
    ::setenv("HOME", user.Home().c_str(), 1);
    ::setenv("USER", user.Name().c_str(), 1);
    ::setenv("LOGNAME", user.Name().c_str(), 1);
    (void)!::chdir(user.Home().c_str());
    return true;
}

inline int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace detail

// Runs WORK in a child process as USER: WORK's answer as the exit status (0..255), 126 where the
// child could not become the user.
inline int RunAs(const TestUser& user, const std::function<int()>& work) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!detail::BecomeUser(user)) ::_exit(126);
        ::_exit(work() & 0xFF);
    }
    return detail::WaitFor(pid);
}

// Runs the program ARGV (a path, then its arguments) as USER: its exit status; OUTPUT (when
// given) receives what it wrote to stdout and stderr.
inline int RunAs(const TestUser& user, const std::vector<std::string>& argv,
                 std::string* output = nullptr) {
    int pipefd[2] = {-1, -1};
    if (output && ::pipe(pipefd) != 0) return -1;
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (output) {
            ::dup2(pipefd[1], 1);
            ::dup2(pipefd[1], 2);
            ::close(pipefd[0]);
            ::close(pipefd[1]);
        }
        if (!detail::BecomeUser(user)) ::_exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (output) {
        ::close(pipefd[1]);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) output->append(buf, static_cast<size_t>(n));
        ::close(pipefd[0]);
    }
    return detail::WaitFor(pid);
}

} // namespace qs::test

// Makes a user as VAR or skips the test where users cannot be made.
#define QS_MAKE_USER_OR_SKIP(var, ...)                                                             \
    ::qs::test::TestUser var{__VA_ARGS__};                                                         \
    if (!var.Made()) GTEST_SKIP() << var.WhyNot();
