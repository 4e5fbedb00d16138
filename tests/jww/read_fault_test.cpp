// A read that the system refuses in the middle of a drawing's body. The system's read is replaced
// for this program by one that fails a single time with EIO, as a disk does at a bad sector, and
// leaves the file's position where it was; every other read goes to the system unchanged.
#include "file_result.h"
#include "fixture.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct ReadFault {
    bool armed = false;
    bool met = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t from = 0; // the first read of the file that starts at or after this offset fails
};
ReadFault fault;

} // namespace

extern "C" ssize_t read(int fd, void* buf, size_t n) {
    if (fault.armed) {
        struct stat st;
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= fault.from && ::fstat(fd, &st) == 0 && st.st_dev == fault.device &&
            st.st_ino == fault.inode) {
            fault.armed = false;
            fault.met = true;
            errno = EIO;
            return -1;
        }
    }
    return ::syscall(SYS_read, fd, buf, n);
}

namespace jwwtest {
namespace {

using namespace qs::jww;

class ReadFaultTest : public JwwTest {
protected:
    void TearDown() override {
        fault = {};
        JwwTest::TearDown();
    }
    void Arm(const std::string& path, off_t from) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        fault = {true, false, st.st_dev, st.st_ino, from};
    }
};

// The file is read in buffers of 64 KiB: the second read of the drawing starts at 65536, inside a
// long text. The load fails as a read error with the system's code; nothing is read on from the
// displaced position, and the text that could not be read whole is not kept.
TEST_F(ReadFaultTest, AReadErrorInsideAnEntityFailsTheLoadAsAReadError) {
    Drawing d;
    d.header = CanonicalHeader(600);
    const std::size_t headerSize = HeaderBytes(d.header).size();
    ASSERT_LT(headerSize + 1000, 65536u);
    d.items = {MakeLine(1), MakeText(std::string(65000, 'A')), MakeLine(2), MakeLine(3)};
    const std::string path = Put("fault.jww", DrawingBytes(d));

    TJwwData doc;
    Arm(path, 65536);
    const FileResult loaded = doc.LoadFromFile(path);
    ASSERT_TRUE(fault.met) << "the read of the drawing did not go through the replaced read";
    EXPECT_TRUE(FailedWith(loaded, FileFailure::System));
    EXPECT_EQ(loaded.error().code, EIO);
    EXPECT_EQ(doc.LineCount(), 1);
    EXPECT_EQ(doc.TextCount(), 0);

    // The same drawing read again without the fault loads whole.
    ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
    EXPECT_EQ(doc.LineCount(), 3);
    EXPECT_EQ(doc.TextCount(), 1);
    EXPECT_EQ(doc.UnreadObjectCount, 0);
}

} // namespace
} // namespace jwwtest
