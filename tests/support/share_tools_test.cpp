// The test tools of shared folders do what a network share and other users do: qs-fuse-share's
// options one by one, and the test users.
#include "fuse_share.h"
#include "test_users.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

using qs::test::FuseShare;

// A folder under /tmp that other users can reach, removed afterwards.
class Folder {
public:
    // mkdtemp fills in the XXXXXX of the buffer. The top folder is opened to 0755 and src to 0777
    // by chmod after mkdir, because the process umask can trim the mode given to mkdir and the
    // test users must reach and write into src.
    Folder() {
        char name[] = "/tmp/qs-share-tools-XXXXXX";
        path_ = ::mkdtemp(name);
        ::chmod(path_.c_str(), 0755);
        ::mkdir((path_ + "/src").c_str(), 0777);
        ::chmod((path_ + "/src").c_str(), 0777);
    }
    // Uses the error_code overload so a failed removal is ignored instead of thrown from a
    // destructor. Each test declares its Folder before its FuseShare, so the share is unmounted
    // before this removes the tree under it.
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string Source() const { return path_ + "/src"; }
    // The mount point is a sibling of src, so FuseShare's log (path_ + "/share.qs-fuse-share.log")
    // also lands inside this folder and goes with it.
    std::string Mount() const { return path_ + "/share"; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The temporary stream is closed at the end of the statement, so the bytes are written before the
// next line reads them. Any existing file is truncated.
void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives an empty set when the folder cannot be opened. A set makes comparisons independent of
// readdir's order.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        ::closedir(dir);
    }
    return names;
}

// lstat, so a symbolic link counts as existing even when its target does not.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(FuseShare, PassesThroughAndWaitsPerOperation) {
    Folder f;
    Write(f.Source() + "/old.jww", "old bytes");
    ::mkdir((f.Source() + "/sub").c_str(), 0755);
    QS_MOUNT_SHARE_OR_SKIP(share, f.Source(), f.Mount(), "delay_ms=30");

    EXPECT_EQ(Read(share / "old.jww"), "old bytes");
    Write(share / "sub/new.jww", "new bytes");
    EXPECT_EQ(Read(f.Source() + "/sub/new.jww"), "new bytes");
    // new.jww does not appear because it was written inside sub.
    EXPECT_EQ(Names(share.Path()), (std::set<std::string>{"old.jww", "sub"}));
    ASSERT_EQ(::rename((share / "sub/new.jww").c_str(), (share / "moved.jww").c_str()), 0);
    EXPECT_TRUE(Exists(f.Source() + "/moved.jww"));
    ASSERT_EQ(::unlink((share / "moved.jww").c_str()), 0);
    EXPECT_FALSE(Exists(f.Source() + "/moved.jww"));

    // Each operation answers no sooner than the delay (a status is one look-up at least).
    auto start = std::chrono::steady_clock::now();
    struct stat st;
    ASSERT_EQ(::stat((share / "old.jww").c_str(), &st), 0);
    // With delay_ms=30 a stat needs at least one look-up, so at least 30 ms pass before it
    // returns.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(FuseShare, AnswersNoLocksAsAShareWithoutLockServiceDoes) {
    struct Case {
        const char* option;
        // The empty option gives ENOLCK, the same as locks=enolck.
        int err; // 0: the locks are this machine's own and succeed
    } cases[] = {{"", ENOLCK},
                 {"locks=enolck", ENOLCK},
                 {"locks=eopnotsupp", EOPNOTSUPP},
                 {"locks=local", 0}};
    // Each case gets its own folder and mount, and both are torn down at the end of the iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Folder f;
        Write(f.Source() + "/a.jww", "x");
        QS_MOUNT_SHARE_OR_SKIP(share, f.Source(), f.Mount(), c.option);
        int fd = ::open((share / "a.jww").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        errno = 0;
        int rc = ::flock(fd, LOCK_EX | LOCK_NB);
        // Success is mapped to 0 so that it can be compared with err for locks=local.
        EXPECT_EQ(rc == 0 ? 0 : errno, c.err);
        // The zeroed struct leaves l_start and l_len at 0, which locks the whole file.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        errno = 0;
        rc = ::fcntl(fd, F_SETLK, &lock);
        EXPECT_EQ(rc == 0 ? 0 : errno, c.err);
        ::close(fd);
    }
}

// Each block owns its folder and share, so the first share is unmounted before the second is
// mounted.
TEST(FuseShare, RefusesRenames) {
    {
        Folder f;
        Write(f.Source() + "/a.jww", "a");
        Write(f.Source() + "/b.jww", "b");
        QS_MOUNT_SHARE_OR_SKIP(share, f.Source(), f.Mount(), "rename=refuse");
        errno = 0;
        EXPECT_NE(::rename((share / "a.jww").c_str(), (share / "c.jww").c_str()), 0);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(Names(f.Source()), (std::set<std::string>{"a.jww", "b.jww"}));
    }
    {
        Folder f;
        Write(f.Source() + "/a.jww", "a");
        Write(f.Source() + "/b.jww", "b");
        // refuse_replace refuses only a rename onto a name that exists, and rename_errno chooses
        // the error. The rename to the new name c.jww below therefore succeeds.
        QS_MOUNT_SHARE_OR_SKIP(share, f.Source(), f.Mount(),
                               "rename=refuse_replace,rename_errno=EBUSY");
        errno = 0;
        EXPECT_NE(::rename((share / "a.jww").c_str(), (share / "b.jww").c_str()), 0);
        EXPECT_EQ(errno, EBUSY);
        EXPECT_EQ(Read(f.Source() + "/b.jww"), "b");
        EXPECT_EQ(::rename((share / "a.jww").c_str(), (share / "c.jww").c_str()), 0);
        EXPECT_EQ(Names(f.Source()), (std::set<std::string>{"b.jww", "c.jww"}));
    }
}

// The fail entries have the form op:pattern[:count[:errno]]. write:*.tmp fails with the default
// EIO, fsync::2 fails only the second fsync on any name, and open:b*::ENOSPC fails with ENOSPC.
// The log is kept outside the source.
TEST(FuseShare, InjectsFailuresByOperationNameAndCount) {
    Folder f;
    Write(f.Source() + "/a.jww", "a");
    QS_MOUNT_SHARE_OR_SKIP(share, f.Source(), f.Mount(),
                           "fail=write:*.tmp,fail=fsync::2,fail=open:b*::ENOSPC,log=" +
                               (f / "log"));
    // A write to a matching name fails; to another it passes.
    int fd = ::open((share / "x.tmp").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(::write(fd, "abc", 3), -1);
    EXPECT_EQ(errno, EIO);
    ::close(fd);
    fd = ::open((share / "a.jww").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "abc", 3), 3);
    // Only the second flush fails.
    EXPECT_EQ(::fsync(fd), 0);
    // This is the second fsync, and only it fails. The third passes again.
    EXPECT_EQ(::fsync(fd), -1);
    EXPECT_EQ(::fsync(fd), 0);
    ::close(fd);
    // Any errno by name.
    Write(f.Source() + "/b.jww", "b");
    errno = 0;
    // b.jww was put into the source directly, so this open is the first operation on it through
    // the share.
    EXPECT_LT(::open((share / "b.jww").c_str(), O_RDONLY), 0);
    EXPECT_EQ(errno, ENOSPC);
    // The log: one line per operation, the failures marked.
    std::string log = Read(f / "log");
    // Operations that succeed end their line with a newline, and failed ones carry " -> " and
    // their result.
    EXPECT_NE(log.find("create /x.tmp\n"), std::string::npos) << log;
    EXPECT_NE(log.find("write /x.tmp -> "), std::string::npos) << log;
    EXPECT_NE(log.find("open /a.jww\n"), std::string::npos) << log;
}

// The control file starts empty, so the share begins with no changes and rereads the file while it
// is mounted.
TEST(FuseShare, ControlFileChangesFailuresWhileMounted) {
    Folder f;
    Write(f.Source() + "/a.jww", "a");
    Write(f / "control", "");
    QS_MOUNT_SHARE_OR_SKIP(share, f.Source(), f.Mount(), "control=" + (f / "control"));
    EXPECT_EQ(::rename((share / "a.jww").c_str(), (share / "b.jww").c_str()), 0);
    // The # line is a comment. fail=unlink:*.jww takes the default EIO.
    Write(f / "control", "rename=refuse\nrename_errno=EXDEV\n# comment\nfail=unlink:*.jww\n");
    errno = 0;
    EXPECT_NE(::rename((share / "b.jww").c_str(), (share / "c.jww").c_str()), 0);
    EXPECT_EQ(errno, EXDEV);
    errno = 0;
    EXPECT_NE(::unlink((share / "b.jww").c_str()), 0);
    EXPECT_EQ(errno, EIO);
    // A file holding only a newline sets nothing, and the rename works again.
    Write(f / "control", "\n");
    EXPECT_EQ(::rename((share / "b.jww").c_str(), (share / "c.jww").c_str()), 0);
}

TEST(FuseShare, FindsNamesWhateverTheirCaseAndKeepsTheCaseTheyWereMadeWith) {
    Folder f;
    Write(f.Source() + "/a.jww", "drawing");
    ::mkdir((f.Source() + "/Folder").c_str(), 0755);
    Write(f.Source() + "/Folder/ｚ図面.jww", "wide");
    Write(f.Source() + "/\x82\xa0.jww", "sjis"); // not UTF-8: only its own bytes find it
    QS_MOUNT_SHARE_OR_SKIP(share, f.Source(), f.Mount(), "case_insensitive");

    EXPECT_EQ(Read(share / "A.JWW"), "drawing");
    // Both the folder name and the full-width letter are matched regardless of case.
    EXPECT_EQ(Read(share / "FOLDER/Ｚ図面.JWW"), "wide");
    EXPECT_EQ(Read(share / "\x82\xa0.JWW"), "sjis");
    // This name differs from the file's in a byte, not in case, so nothing matches.
    EXPECT_FALSE(Exists(share / "\x82\xa1.jww"));
    // Written through another case, the file keeps its name; a folder cannot be made twice.
    Write(share / "A.JWW", "changed");
    EXPECT_EQ(Names(f.Source()), (std::set<std::string>{"a.jww", "Folder", "\x82\xa0.jww"}));
    EXPECT_EQ(Read(f.Source() + "/a.jww"), "changed");
    errno = 0;
    // "folder" finds the existing "Folder", so mkdir reports EEXIST.
    EXPECT_NE(::mkdir((share / "folder").c_str(), 0755), 0);
    EXPECT_EQ(errno, EEXIST);
    // A new file keeps the case it was made with.
    Write(share / "New.JWW", "new");
    EXPECT_TRUE(Exists(f.Source() + "/New.JWW"));
    // A rename over an existing file under another case replaces it and leaves the name the rename
    // gave, as a Windows server does; a rename that changes only the case changes the case.
    Write(share / "a.tmp", "replacement");
    ASSERT_EQ(::rename((share / "a.tmp").c_str(), (share / "A.JWW").c_str()), 0);
    // a.jww is replaced and takes the name the rename gave it, A.JWW.
    EXPECT_EQ(Names(f.Source()),
              (std::set<std::string>{"A.JWW", "Folder", "New.JWW", "\x82\xa0.jww"}));
    EXPECT_EQ(Read(f.Source() + "/A.JWW"), "replacement");
    // NEW.JWW finds New.JWW, and the rename only changes its case.
    ASSERT_EQ(::rename((share / "NEW.JWW").c_str(), (share / "new.jww").c_str()), 0);
    EXPECT_TRUE(Exists(f.Source() + "/new.jww"));
    EXPECT_FALSE(Exists(f.Source() + "/New.JWW"));
}

TEST(TestUsers, OtherUsersWorkOnTheShareAsThemselves) {
    QS_MAKE_USER_OR_SKIP(colleague);
    Folder f;
    ::chmod(f.Source().c_str(), 01777);
    Write(f.Source() + "/private.jww", "mine");
    ::chmod((f.Source() + "/private.jww").c_str(), 0600);
    QS_MOUNT_SHARE_OR_SKIP(share, f.Source(), f.Mount(), "");

    // What the colleague makes is theirs; what is not theirs to read, they cannot read.
    std::string made = share / "theirs.jww";
    // The lambda runs as the colleague. It returns 0 only when both the open and the close
    // succeed, and RunAs's result is checked for 0.
    EXPECT_EQ(qs::test::RunAs(colleague,
                              [&] {
                                  int fd = ::open(made.c_str(), O_WRONLY | O_CREAT, 0644);
                                  return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
                              }),
              0);
    struct stat st;
    ASSERT_EQ(::stat((f.Source() + "/theirs.jww").c_str(), &st), 0);
    // The file in the source belongs to the colleague, not to the user running the share.
    EXPECT_EQ(st.st_uid, colleague.Uid());
    EXPECT_EQ(st.st_gid, colleague.Gid());
    std::string out;
    // private.jww is 0600 and owned by the test's user, so cat fails with a permission error in
    // its output.
    EXPECT_NE(qs::test::RunAs(colleague, {"/bin/cat", share / "private.jww"}, &out), 0);
    EXPECT_NE(out.find("Permission denied"), std::string::npos) << out;
    // The sticky folder keeps them from removing the owner's file.
    EXPECT_NE(qs::test::RunAs(colleague, {"/bin/rm", "-f", share / "private.jww"}, &out), 0);
    EXPECT_TRUE(Exists(f.Source() + "/private.jww"));
}

TEST(TestUsers, MembersOfAGroupShareItsFiles) {
    qs::test::TestGroup team;
    if (!team.Made()) GTEST_SKIP() << team.WhyNot();
    QS_MAKE_USER_OR_SKIP(alice, team.Name());
    QS_MAKE_USER_OR_SKIP(bob, team.Name());
    Folder f;
    std::string file = f / "team.jww";
    Write(file, "x");
    // The file sits in the folder root, not in the share. It belongs to alice and to the team
    // group.
    ASSERT_EQ(::chown(file.c_str(), alice.Uid(), team.Gid()), 0);
    ::chmod(file.c_str(), 0660);
    // bob writes only through the group bits of the 0660 mode.
    EXPECT_EQ(qs::test::RunAs(bob, {"/bin/sh", "-c", "echo y >> '" + file + "'"}), 0);
    // The original "x" had no newline, and echo appends "y\n".
    EXPECT_EQ(Read(file), "xy\n");
    // The lambda returns 1 if bob's process still has uid 0, so RunAs must really drop to bob.
    EXPECT_EQ(qs::test::RunAs(bob, [] { return ::getuid() == 0 ? 1 : 0; }), 0);
}

} // namespace
