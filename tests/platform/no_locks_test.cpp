// A file system that answers no locks, as a share mounted without them does: the system's lock
// call is replaced for this program by one that fails with the error such a file system gives,
// and a share (qs-fuse-share) that answers so is mounted where the machine allows. Whether
// another machine still writes a temporary file cannot then be told, and the file stays.
#include "platform/platform.h"
#include "platform/replace.h"

#include "fuse_share.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int lockAnswer = 0; // 0: the system's own

} // namespace

extern "C" int flock(int fd, int operation) {
    if (lockAnswer != 0) {
        errno = lockAnswer;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace {

namespace fs = std::filesystem;
namespace platform = qs::platform;

TEST(NoLocks, TemporaryFilesOfOthersAreLeftAlone) {
    std::string folder;
    ASSERT_EQ(platform::MakePrivateFolder(platform::TemporaryFolder(), "qs-no-locks-", folder), 0);
    folder += '/';
    // No process has the id 99999996 here; on another machine it may be writing this file.
    const std::string other = ".qs-05f5e0fc-0123456789abcdef.tmp";
    for (const int answer : {ENOLCK, EOPNOTSUPP, EINVAL}) {
        SCOPED_TRACE(answer);
        std::ofstream(folder + other) << "another machine's drawing being written";
        std::ofstream(folder + "t.jww") << "drawing";
        lockAnswer = answer;
        EXPECT_EQ(platform::RemoveAbandonedFile(folder, other), ENOLCK);
        EXPECT_EQ(platform::RemoveOrphanTemporaries(folder), 0);
        // A save beside it works, and leaves it.
        platform::Replacement replacement;
        ASSERT_FALSE(replacement.Start(folder + "t.jww"));
        platform::Handle file = platform::kNoHandle;
        ASSERT_FALSE(replacement.Create(file));
        ASSERT_EQ(platform::Write(file, "new drawing", 11), 0);
        ASSERT_FALSE(replacement.Finish());
        EXPECT_TRUE(platform::IsFile(folder + other));
        // Where locks answer, the file of a writer that is gone goes.
        lockAnswer = 0;
        EXPECT_EQ(platform::RemoveOrphanTemporaries(folder), 1);
        EXPECT_FALSE(platform::Exists(folder + other));
    }
    fs::remove_all(folder);
}

// The same on a share that answers no locks, through a save into it and an import's clean-up:
// a temporary file of a save that runs on another machine stays.
TEST(NoLocks, AShareWithoutLocksKeepsAnotherMachinesTemporaryFile) {
    std::string root;
    ASSERT_EQ(platform::MakePrivateFolder(platform::TemporaryFolder(), "qs-no-locks-", root), 0);
    const std::string source = root + "/source", mount = root + "/share";
    fs::create_directory(source);
    for (const char* locks : {"locks=enolck", "locks=eopnotsupp"}) {
        SCOPED_TRACE(locks);
        const std::string other = ".qs-05f5e0fc-0123456789abcdef.tmp";
        std::ofstream(source + "/" + other) << "another machine's drawing being written";
        std::ofstream(source + "/t.jww") << "drawing";
        {
            QS_MOUNT_SHARE_OR_SKIP(share, source, mount, locks);
            EXPECT_EQ(platform::RemoveAbandonedFile(share.Path(), other), ENOLCK);
            platform::Replacement replacement;
            ASSERT_FALSE(replacement.Start(share / "t.jww"));
            platform::Handle file = platform::kNoHandle;
            ASSERT_FALSE(replacement.Create(file));
            ASSERT_EQ(platform::Write(file, "new drawing", 11), 0);
            ASSERT_FALSE(replacement.Finish());
            EXPECT_EQ(platform::RemoveOrphanTemporaries(share.Path()), 0);
        }
        EXPECT_TRUE(platform::IsFile(source + "/" + other));
        std::ifstream in(source + "/t.jww");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new drawing");
        fs::remove(source + "/" + other);
    }
    fs::remove_all(root);
}

} // namespace
