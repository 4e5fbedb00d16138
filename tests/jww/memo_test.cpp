// The memo walk over the header only, and the document's initial state.
#include "file_result.h"
#include "fixture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jwwtest {
namespace {

using qs::jww::TJwwData;

class MemoTest : public JwwTest {};

// The header and its body; the walk must stop at the end of the tail.
std::string MemoFixture(std::int32_t version, const std::string& memo) {
    Drawing d;
    d.header = CanonicalHeader(version);
    d.header.memo = memo;
    return version < 220 ? HeaderBytes(d.header, 220) + BodyBytes(d) : DrawingBytes(d);
}

// Offset where the walk ends: everything up to the end of the tail, in the tests' own layout.
std::size_t WalkEnd(const std::string& memo, std::int32_t version) {
    const Layout layout = LayoutOf(version);
    HeaderValues h = CanonicalHeader(version < 220 ? 220 : version);
    auto stored = [](const std::string& s) { return (s.size() < 255 ? 1 : 3) + s.size(); };
    std::size_t names = 0;
    for (const auto& l : h.layers)
        names += stored(l.name);
    for (const auto& g : h.groups)
        names += stored(g.name);
    const std::size_t memoSize = stored(memo);
    return 12 + memoSize + 8 + 16 * 148 + 56 + 28 + 72 + names + (layout.longC ? 44 : 28) + 52 +
           (layout.longE ? 280 : 96) + 168 + 160 + 128 + 164 + layout.tail;
}

TEST_F(MemoTest, ReadsTheMemoOfEveryVersion) {
    const std::string memo = "\x90\x7D\x96\xCA\r\n\x83\x81\x83\x82"; // 図面 / メモ, line break kept
    for (std::int32_t v : {219, 220, 223, 224, 225, 230, 300, 420, 600, 700}) {
        const std::string path = Put("v" + std::to_string(v) + ".jww", MemoFixture(v, memo));
        TJwwData doc;
        if (v < 220) { // a version the load refuses has no memo either
            EXPECT_TRUE(FailedWith(doc.ReadMemo(path), qs::jww::FileFailure::OldVersion));
            EXPECT_EQ(doc.Header.Version, v);
            continue;
        }
        ASSERT_TRUE(Succeeded(doc.ReadMemo(path))) << v;
        EXPECT_EQ(doc.Header.Version, v);
        EXPECT_EQ(doc.Header.Memo, memo) << v;
        EXPECT_TRUE(doc.Layers.empty()) << "only the version and the memo are kept";
    }
}

TEST_F(MemoTest, FailsForAFileCutAnywhereBeforeTheEndOfTheWalk) {
    for (std::int32_t v : {224, 600}) {
        const std::string memo = "upper\r\nlower";
        const std::string bytes = MemoFixture(v, memo);
        const std::size_t end = WalkEnd(memo, v);
        ASSERT_LT(end, bytes.size());
        TJwwData doc;
        for (std::size_t cut = 0; cut < end; ++cut) {
            const std::string path = Put("cut.jww", std::string_view(bytes).substr(0, cut));
            EXPECT_FALSE(doc.ReadMemo(path)) << "version " << v << " cut at " << cut;
        }
        // Right at the end of the walk (the body missing) the memo is there: version 224 has no
        // tail, so its walk ends after the tables.
        EXPECT_TRUE(doc.ReadMemo(Put("cut.jww", std::string_view(bytes).substr(0, end)))) << v;
        EXPECT_EQ(doc.Header.Memo, memo);
    }
}

// The walk passes over exactly the blocks each version carries: one byte short of the end of the
// tail fails, the end itself succeeds.
TEST_F(MemoTest, EndsAtTheTailOfEveryVersion) {
    const std::string memo = "upper\r\nlower";
    for (std::int32_t v : {220, 221, 223, 224, 225, 229, 230, 231, 300, 419, 420, 599, 600, 700}) {
        const std::string bytes = MemoFixture(v, memo);
        const std::size_t end = WalkEnd(memo, v);
        ASSERT_LT(end, bytes.size()) << v;
        TJwwData doc;
        EXPECT_FALSE(doc.ReadMemo(Put("short.jww", std::string_view(bytes).substr(0, end - 1))))
            << v;
        ASSERT_TRUE(doc.ReadMemo(Put("end.jww", std::string_view(bytes).substr(0, end)))) << v;
        EXPECT_EQ(doc.Header.Memo, memo) << v;
    }
}

TEST_F(MemoTest, EdgeCases) {
    TJwwData doc;
    EXPECT_FALSE(doc.ReadMemo(Path("missing.jww")));
    EXPECT_FALSE(doc.ReadMemo(Put("empty.jww", "")));

    // Another signature is no drawing (see MemoWalkAndLoadAgreeOnWhatIsADrawing).
    std::string other = MemoFixture(600, "memo");
    other.replace(0, 8, "NotAJww!");
    EXPECT_FALSE(doc.ReadMemo(Put("other.jww", other)));

    // An empty memo, and a long one in the 0xFF form.
    EXPECT_TRUE(doc.ReadMemo(Put("empty-memo.jww", MemoFixture(600, ""))));
    EXPECT_EQ(doc.Header.Memo, "");
    const std::string longMemo(300, 'm');
    EXPECT_TRUE(doc.ReadMemo(Put("long.jww", MemoFixture(600, longMemo))));
    EXPECT_EQ(doc.Header.Memo, longMemo);

    // A layer name announcing more bytes than the file holds.
    Drawing d;
    d.header = CanonicalHeader(600);
    const std::string bytes = HeaderBytes(d.header);
    const std::size_t firstName = 12 + 1 + d.header.memo.size() + 8 + 16 * 148 + 56 + 28 + 72;
    std::string lying = bytes.substr(0, firstName);
    lying += '\xFF';
    lying += "\xFF\xFF";
    EXPECT_FALSE(doc.ReadMemo(Put("lying.jww", lying)));

    // Nothing of a failed call remains.
    EXPECT_TRUE(doc.ReadMemo(Put("good.jww", MemoFixture(700, "good"))));
    EXPECT_EQ(doc.Header.Memo, "good");
    EXPECT_EQ(doc.Header.Version, 700);
}

// The memo walk refuses what the load refuses at the start of a file, for the same reason, so
// that the export never shows a memo of a file the import would not take.
TEST_F(MemoTest, MemoWalkAndLoadAgreeOnWhatIsADrawing) {
    using qs::jww::FileFailure;
    auto start = [](const std::string& signature, std::int32_t version) {
        HeaderValues h = CanonicalHeader(600);
        h.signature = signature;
        h.version = version;
        Drawing d;
        d.header = h;
        return HeaderBytes(h, 600) + BodyBytes(d); // the walk of version 600 would succeed
    };
    std::string text;
    while (text.size() < 9000)
        text += "A plain text file of some nine kilobytes, which is no drawing.\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        FileFailure failure;
    };
    const Case cases[] = {
        {"a drawing", MemoFixture(600, "memo"), FileFailure::None},
        {"a text file", text, FileFailure::Damaged},
        {"zeros", std::string(20000, '\0'), FileFailure::Damaged},
        {"another signature", start("JwwData,", 600), FileFailure::Damaged},
        {"the signature in lower case", start("jwwdata.", 600), FileFailure::Damaged},
        {"version 219", start("JwwData.", 219), FileFailure::OldVersion},
        {"version 0", start("JwwData.", 0), FileFailure::OldVersion},
        {"a negative version", start("JwwData.", -700), FileFailure::OldVersion},
        {"the version cut short", std::string("JwwData.\x58\x02", 10), FileFailure::Damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Put("file.jww", c.bytes);
        TJwwData walked, loaded;
        const qs::jww::FileResult walk = walked.ReadMemo(path);
        EXPECT_TRUE(FailedWith(walk, c.failure));
        EXPECT_TRUE(FailedWith(loaded.LoadFromFile(path), c.failure));
        if (!walk) {
            EXPECT_TRUE(walked.Header.Memo.empty());
        }
    }
}

// Memos at the top of the long length form: a length of 0xFFFE or 0xFFFF is a length like any
// other, read whole by the walk and the load and written back as it was stored; a longer memo
// has no stored form, and its save fails with the drawing left as it was.
// Up to 65,533 bytes the length is stored in 16 bits, from 65,534 on as 0xFFFF and 32 bits: the
// memo walk, the load and the save agree with the fixture on both forms.
TEST_F(MemoTest, MemosAroundTheLongLengthForms) {
    for (std::size_t n : {65533u, 65534u, 65535u, 65536u}) {
        SCOPED_TRACE(n);
        std::string memo(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            memo[i] = static_cast<char>(0x20 + i % 90);
        const std::string bytes = MemoFixture(600, memo);
        const std::string prefix =
            n < 65534
                ? std::string("\xFF") + static_cast<char>(n & 0xFF) + static_cast<char>(n >> 8)
                : std::string("\xFF\xFF\xFF") + static_cast<char>(n & 0xFF) +
                      static_cast<char>((n >> 8) & 0xFF) + static_cast<char>(n >> 16) + '\0';
        ASSERT_EQ(bytes.substr(12, prefix.size()), prefix);
        const std::string path = Put("long.jww", bytes);
        TJwwData walked, loaded;
        ASSERT_TRUE(Succeeded(walked.ReadMemo(path)));
        EXPECT_TRUE(walked.Header.Memo == memo);
        ASSERT_TRUE(Succeeded(loaded.LoadFromFile(path)));
        EXPECT_TRUE(loaded.Header.Memo == memo);
        ASSERT_TRUE(Succeeded(loaded.SaveToFile(path, 600)));
        EXPECT_TRUE(ReadAll(path) == bytes);
    }
}

#ifndef _WIN32
// Opens a FIFO for writing and closes it again if the test still runs after a while: a reader
// that waits in it then returns, and the test fails instead of hanging.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::string fifo)
        : fifo_(std::move(fifo)), thread_([this] {
              std::unique_lock lock(mutex_);
              if (done_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; }))
                  return;
              fired_ = true;
              const int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK); // never waits
              if (fd >= 0) ::close(fd);
          }) {}
    ~FifoWatchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        thread_.join();
    }
    bool fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

private:
    std::string fifo_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false, fired_ = false;
    std::thread thread_;
};
#endif

// What is neither a file nor a folder is never read, by the walk, the load or the save: a FIFO's
// or a device's reads may wait for ever. Each is no drawing.
TEST_F(MemoTest, NeitherAFifoNorADeviceIsRead) {
#ifdef _WIN32
    // Names that mean a device in any folder and with any extension.
    const std::vector<std::string> paths = {Path("COM1.jww"), Path("nul.jww"), Path("lpt2 .jww"),
                                            Path("CON"), "COM3.jww"};
#else
    const std::string fifo = Path("f.jww");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> paths = {fifo, "/dev/zero", "/dev/null"};
    FifoWatchdog watchdog(fifo);
#endif
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        TJwwData doc;
        EXPECT_TRUE(FailedWith(doc.ReadMemo(path), qs::jww::FileFailure::Damaged));
        EXPECT_TRUE(FailedWith(doc.LoadFromFile(path), qs::jww::FileFailure::Damaged));
    }
#ifndef _WIN32
    EXPECT_FALSE(watchdog.fired()) << "a read waited in the FIFO";
    // Nor is a FIFO written over.
    TJwwData doc;
    ASSERT_TRUE(doc.LoadFromFile(Put("good.jww", MemoFixture(600, "memo"))));
    EXPECT_FALSE(doc.SaveToFile(fifo, 600));
    EXPECT_EQ(ListFolder(dir_).size(), 2u) << "nothing left beside the FIFO";
#endif
}

TEST(Document, NewResetAndClearedDocumentsAreEqual) {
    const TJwwData fresh;
    EXPECT_EQ(fresh.Header.HdrB3, 1.0);
    EXPECT_EQ(fresh.Header.HdrD2, 1.0);
    EXPECT_EQ(fresh.Header.HdrD5, 1.0);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(fresh.Header.HdrE1[k], 1.0);
        EXPECT_EQ(fresh.Header.HdrE4[k], -1);
    }
    TJwwData doc;
    doc.Header.Version = 700;
    doc.Header.Memo = "x";
    doc.Header.HdrE1[3] = 5;
    doc.Layers.resize(256);
    doc.Lines.resize(3);
    doc.BlockDefs.resize(2);
    doc.BlockDefs[1].Texts.resize(4);
    doc.UsedBlockDefCount = 1;
    // Every header field, through the bytes the header writer makes of it.
    auto headerBytes = [&](const TJwwData& d) {
        const std::string path = ::testing::TempDir() + "/header-" + std::to_string(::getpid());
        {
            qs::jww::OutputFile out(path);
            d.WriteHeader(out, 700);
            out.close();
        }
        return ReadAll(path);
    };
    auto same = [&](const TJwwData& d) {
        EXPECT_EQ(headerBytes(d), headerBytes(fresh));
        EXPECT_EQ(d.Header.Version, 0);
        EXPECT_EQ(d.Header.EntityCount, 0);
        EXPECT_TRUE(d.Layers.empty() && d.Lines.empty() && d.BlockDefs.empty() &&
                    d.OrderList.empty());
        EXPECT_TRUE(d.BlockTree.empty());
        EXPECT_EQ(d.UsedBlockDefCount, 0);
    };
    doc.Reset();
    same(doc);
    doc.BlockDefs.resize(2);
    doc.Clear();
    same(doc);
}

} // namespace
} // namespace jwwtest
