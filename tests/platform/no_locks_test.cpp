// A file system that answers no locks, as a share mounted without them does: the system's lock
// call is replaced for this program by one that fails with the error such a file system gives.
// Whether another machine still writes a temporary file cannot then be told, and the file stays.
#include "platform/platform.h"
#include "platform/replace.h"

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

} // namespace
