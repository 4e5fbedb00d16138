// Users made by a test for the cases of shared folders (POSIX): two ordinary users of one team.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace jwwtest {

// Two ordinary users of one team, made by the test where it runs as the superuser (as CI does);
// none where users cannot be made.
struct TeamUsers {
    uid_t writer = 0, colleague = 0;
    gid_t team = 0, writerGroup = 0, colleagueGroup = 0;
    bool ok = false;
};

inline TeamUsers MakeTeamUsers() {
    TeamUsers u;
    if (::geteuid() != 0) return u;
    if (!::getgrnam("qstestteam") && std::system("groupadd qstestteam >/dev/null 2>&1") != 0 &&
        !::getgrnam("qstestteam"))
        return u;
    for (const char* name : {"qstestwriter", "qstestcolleague"})
        if (!::getpwnam(name))
            std::system((std::string("useradd -M -N -G qstestteam -s /usr/sbin/nologin ") + name +
                         " >/dev/null 2>&1")
                            .c_str());
    // Each look-up answers in the same storage: its fields are taken before the next.
    const passwd* w = ::getpwnam("qstestwriter");
    if (!w) return u;
    u.writer = w->pw_uid;
    u.writerGroup = w->pw_gid;
    const passwd* c = ::getpwnam("qstestcolleague");
    if (!c) return u;
    u.colleague = c->pw_uid;
    u.colleagueGroup = c->pw_gid;
    const group* t = ::getgrnam("qstestteam");
    if (!t) return u;
    u.team = t->gr_gid;
    u.ok = true;
    return u;
}

// Runs step in a child process as user (primary group group, also member of the team when
// inTeam); true when it answered true.
inline bool RunAs(const TeamUsers& u, uid_t user, gid_t group, bool inTeam,
                  const std::function<bool()>& step) {
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t groups[] = {group, u.team};
        const bool as =
            ::setgroups(inTeam ? 2 : 1, groups) == 0 && ::setgid(group) == 0 && ::setuid(user) == 0;
        ::_exit(as && step() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs step in a child process as the writer (member of the team); true when it answered true.
inline bool RunAsWriter(const TeamUsers& u, const std::function<bool()>& step) {
    return RunAs(u, u.writer, u.writerGroup, true, step);
}

} // namespace jwwtest
