// A save written over a drawing in place, killed at each of its steps. The system's fsync is
// replaced for this program by one that kills the process at a chosen call, and its write by one
// that kills it halfway through a chosen write to the drawing: what a power cut or a SIGKILL
// leaves at that point. Every drawing is then old or new byte for byte, or cut with the copy of
// its old bytes beside it, which a later run finds, and which puts it back.
#include "file_result.h"
#include "fixture.h"
#include "test_users.h"

#include "platform/platform.h"
#include "platform/replace.h"

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct KillPoint {
    int fsyncs = 0;       // the process dies at this fsync (0: never)
    int targetWrites = 0; // or halfway through this write to the file of device and inode
    dev_t device = 0;
    ino_t inode = 0;
};
KillPoint killPoint;

} // namespace

extern "C" int fsync(int fd) {
    if (killPoint.fsyncs > 0 && --killPoint.fsyncs == 0) ::raise(SIGKILL);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
    if (killPoint.targetWrites > 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_dev == killPoint.device &&
            st.st_ino == killPoint.inode && --killPoint.targetWrites == 0) {
            ::syscall(SYS_write, fd, buf, n / 2);
            ::raise(SIGKILL);
        }
    }
    return ::syscall(SYS_write, fd, buf, n);
}

namespace jwwtest {
namespace {

using namespace qs::jww;
namespace platform = qs::platform;

class KilledSave : public JwwTest {
protected:
    // A drawing large enough for its rest to be written in two pieces.
    std::string Sample() {
        Drawing d = EveryKindDrawing(700);
        d.images[0].data.resize(1500000, 'p');
        return DrawingBytes(d);
    }

    // The bytes a save with memo makes of bytes.
    std::string Saved(const std::string& bytes, const std::string& memo) {
        TJwwData doc;
        EXPECT_TRUE(Succeeded(doc.LoadFromFile(Put("expected.jww", bytes))));
        doc.Header.Memo = memo;
        EXPECT_TRUE(Succeeded(doc.SaveToFile(Path("expected.jww"), 700)));
        const std::string saved = ReadAll(Path("expected.jww"));
        platform::RemoveFile(Path("expected.jww"));
        return saved;
    }

    // Saves path with a new memo in a child process (run by user where given, its images in its
    // home) that dies at point; true when it died there.
    bool SaveKilledAt(const std::string& path, KillPoint point,
                      const qs::test::TestUser* user = nullptr) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        point.device = st.st_dev;
        point.inode = st.st_ino;
        const auto save = [&] {
            if (user) {
                ImageFolder = user->Home() + "/images/";
                ::mkdir(ImageFolder.c_str(), 0700);
            }
            TJwwData doc;
            if (!doc.LoadFromFile(path)) return 1;
            doc.Header.Memo = "new memo";
            killPoint = point;
            return doc.SaveToFile(path, 700) ? 0 : 1;
        };
        int status = 0;
        if (user) {
            status = qs::test::RunAs(*user, save);
        } else if (const pid_t child = ::fork(); child == 0) {
            ::_exit(save());
        } else {
            ::waitpid(child, &status, 0);
            status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        }
        EXPECT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
        return status == 128 + SIGKILL;
    }
};

// Every step of a save over a drawing with a second name, killed: the drawing (by both names) is
// old, new or cut; a cut one has its copy beside it, found by its name and marked cut, which puts
// the old bytes back; a whole one may have a copy too (killed after its writing), never marked
// cut. A temporary file of the killed run goes with the next save into the folder.
TEST_F(KilledSave, EveryStepLeavesTheDrawingOldNewOrFoundAgain) {
    const std::string old = Sample();
    const std::string fresh = Saved(old, "new memo");
    struct Name {
        const char* what;
        std::string name;
    } const names[] = {{"a short name", "t.jww"},
                       {"the longest name", std::string(251, 'n') + ".jww"}};
    for (const auto& n : names) {
        SCOPED_TRACE(n.what);
        std::vector<KillPoint> points;
        for (int i = 1; i <= 7; ++i)
            points.push_back({i, 0});
        for (int i = 1; i <= 4; ++i)
            points.push_back({0, i});
        int cut = 0, killed = 0;
        for (const KillPoint& point : points) {
            SCOPED_TRACE("fsync " + std::to_string(point.fsyncs) + ", write " +
                         std::to_string(point.targetWrites));
            const std::string path = Put(n.name, old);
            ASSERT_EQ(::link(path.c_str(), Path("second name.jww").c_str()), 0);
            const bool wasKilled = SaveKilledAt(path, point);
            killed += wasKilled;
            const std::string now = ReadAll(path);
            EXPECT_TRUE(ReadAll(Path("second name.jww")) == now);
            const platform::KeptCopy copy = platform::FindKeptCopy(path);
            if (now == old || now == fresh) {
                EXPECT_FALSE(copy.cut);
                if (!copy.path.empty()) {
                    EXPECT_TRUE(ReadAll(copy.path) == old);
                }
                if (!wasKilled) {
                    EXPECT_TRUE(copy.path.empty() && now == fresh);
                }
            } else {
                ++cut;
                TJwwData doc;
                EXPECT_FALSE(doc.LoadFromFile(path)) << "a cut drawing never loads";
                ASSERT_FALSE(copy.path.empty());
                EXPECT_EQ(copy.path, platform::KeptCopyPath(path));
                EXPECT_TRUE(copy.cut);
                EXPECT_FALSE(copy.inUse);
                EXPECT_TRUE(ReadAll(copy.path) == old);
                // Nothing is written over it until the copy is dealt with.
                ASSERT_TRUE(Succeeded(doc.LoadFromFile(copy.path)));
                EXPECT_TRUE(FailedWith(doc.SaveToFile(path, 700), FileFailure::CopyLeft));
                EXPECT_FALSE(platform::PutBackKeptCopy(path));
                EXPECT_TRUE(ReadAll(path) == old);
                EXPECT_TRUE(ReadAll(Path("second name.jww")) == old);
            }
            platform::RemoveOrphanTemporaries(dir_);
            if (platform::FindKeptCopy(path).path.empty()) {
                // The next save goes through.
                TJwwData doc;
                ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
                doc.Header.Memo = "new memo";
                EXPECT_TRUE(Succeeded(doc.SaveToFile(path, 700)));
                EXPECT_TRUE(ReadAll(path) == fresh);
            } else {
                platform::RemoveFile(platform::KeptCopyPath(path)); // the user's choice
            }
            std::vector<std::string> want = {"second name.jww", n.name};
            std::sort(want.begin(), want.end());
            EXPECT_EQ(ListFolder(dir_), want);
            platform::RemoveFile(path);
            platform::RemoveFile(Path("second name.jww"));
        }
        EXPECT_EQ(killed, 10) << "every step but the last was reached";
        EXPECT_EQ(cut, 5) << "after the first byte was made zero, until it is written again";
    }
}

// The copy of a colleague's drawing, kept where an import by another member of the team was
// killed, is the team's to read: it has the drawing's group and mode (and, written by the
// superuser, its owner), and the drawing's owner puts it back.
TEST_F(KilledSave, TheCopyOfAColleaguesDrawingIsTheirsToRead) {
    const qs::test::TestGroup team;
    if (!team.Made()) GTEST_SKIP() << team.WhyNot();
    const qs::test::TestUser writer(team.Name()), colleague(team.Name());
    if (!writer.Made() || !colleague.Made()) GTEST_SKIP() << writer.WhyNot();
    // The drawings' folder is the team's.
    const std::string top = dir_.substr(0, dir_.size() - 2);
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir_.c_str(), 0, team.Gid()), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 02775), 0);
    const std::string old = Sample();
    struct Case {
        const char* name;
        bool bySuperuser; // else by the writer
        mode_t mode;
    } const cases[] = {
        {"an import by a member of the team", false, 0664},
        {"an import by the superuser of a drawing with a second name", true, 0660},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Put("shared.jww", old);
        ASSERT_EQ(::chown(path.c_str(), colleague.Uid(), team.Gid()), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        if (c.bySuperuser) {
            ASSERT_EQ(::link(path.c_str(), Path("second.jww").c_str()), 0);
        }
        // Killed once the drawing's start is blank.
        const KillPoint point{4, 0};
        EXPECT_TRUE(SaveKilledAt(path, point, c.bySuperuser ? nullptr : &writer));
        const platform::KeptCopy copy = platform::FindKeptCopy(path);
        ASSERT_FALSE(copy.path.empty());
        EXPECT_TRUE(copy.cut);
        struct stat st {};
        ASSERT_EQ(::stat(copy.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.bySuperuser ? colleague.Uid() : writer.Uid());
        EXPECT_EQ(st.st_gid, team.Gid());
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // The drawing's owner reads it and puts it back.
        EXPECT_EQ(qs::test::RunAs(colleague,
                                  [&] {
                                      return ReadAll(copy.path) == old &&
                                                     !platform::PutBackKeptCopy(path)
                                                 ? 0
                                                 : 1;
                                  }),
                  0);
        EXPECT_TRUE(ReadAll(path) == old);
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, colleague.Uid());
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // Besides the drawing, only the killed run's temporary file, which is its writer's to
        // remove.
        for (const auto& name : ListFolder(dir_)) {
            EXPECT_TRUE(name == "shared.jww" || (c.bySuperuser && name == "second.jww") ||
                        platform::TemporaryOwner(name) != 0)
                << name;
            platform::RemoveFile(Path(name));
        }
    }
}

} // namespace
} // namespace jwwtest
