// Saving over a drawing: the target is replaced whole or not at all.
#include "fixture.h"

#include "jww/images.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jwwtest {
namespace {

using namespace qs::jww;

class Save : public JwwTest {
protected:
    // A loaded drawing with images whose save differs from the file it was read from.
    void LoadSample(TJwwData& doc, std::string& original) {
        Drawing d = EveryKindDrawing(700);
        d.images.push_back(Image{"dropped.png", "unreferenced", {}});
        // Large enough for the writes to reach the disk in several pieces, also while an image
        // is copied.
        d.images[0].data.resize(150000, 'p');
        original = DrawingBytes(d);
        ASSERT_TRUE(doc.LoadFromFile(Put("t.jww", original))) << doc.LastError();
    }
    std::vector<std::string> DrawingFolder() { return ListFolder(dir_); }
};

TEST_F(Save, ReplacesTheTargetAndLeavesNothingElse) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    ASSERT_TRUE(doc.SaveToFile(Path("t.jww"), 700)) << doc.LastError();
    const std::string saved = ReadAll(Path("t.jww"));
    EXPECT_FALSE(saved == original);
    EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});
    // A new name in the folder.
    ASSERT_TRUE(doc.SaveToFile(Path("new.jww"), 700));
    EXPECT_TRUE(ReadAll(Path("new.jww")) == saved);
    EXPECT_EQ(DrawingFolder(), (std::vector<std::string>{"new.jww", "t.jww"}));
    EXPECT_EQ(doc.Header.Signature, "JwwData.");
}

TEST_F(Save, KeepsThePermissionsOfTheTarget) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    for (mode_t mode : {0600, 0640, 0604}) {
        ASSERT_EQ(::chmod(Path("t.jww").c_str(), mode), 0);
        ASSERT_TRUE(doc.SaveToFile(Path("t.jww"), 700)) << doc.LastError();
        struct stat st {};
        ASSERT_EQ(::stat(Path("t.jww").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

TEST_F(Save, ThroughALinkReplacesWhatItPointsTo) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    ASSERT_EQ(::symlink("t.jww", Path("link.jww").c_str()), 0);
    ASSERT_TRUE(doc.SaveToFile(Path("link.jww"), 700)) << doc.LastError();
    struct stat st {};
    ASSERT_EQ(::lstat(Path("link.jww").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(ReadAll(Path("t.jww")) == original);
    EXPECT_EQ(DrawingFolder(), (std::vector<std::string>{"link.jww", "t.jww"}));
}

TEST_F(Save, FailuresBeforeWritingTouchNothing) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    ASSERT_EQ(::mkdir(Path("folder.jww").c_str(), 0700), 0);
    EXPECT_FALSE(doc.SaveToFile(Path("missing/t.jww"), 700));
    EXPECT_FALSE(Exists(Path("missing")));
    EXPECT_FALSE(doc.SaveToFile(Path("folder.jww"), 700));
    EXPECT_TRUE(ListFolder(Path("folder.jww")).empty());
    EXPECT_EQ(DrawingFolder(), (std::vector<std::string>{"folder.jww", "t.jww"}));
    EXPECT_TRUE(ReadAll(Path("t.jww")) == original);
}

TEST_F(Save, ReadOnlyTargetIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    ASSERT_EQ(::chmod(Path("t.jww").c_str(), 0444), 0);
    EXPECT_FALSE(doc.SaveToFile(Path("t.jww"), 700));
    EXPECT_TRUE(ReadAll(Path("t.jww")) == original);
    EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});
}

TEST_F(Save, AStringTooLongForTheFormatFailsTheSave) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    for (auto change : {+[](TJwwData& x) { x.Header.Memo.assign(65536, 'm'); },
                        +[](TJwwData& x) { x.Texts[0].Text.assign(70000, 't'); },
                        +[](TJwwData& x) { x.BlockDefs[1].Name.assign(65536, 'n'); }}) {
        TJwwData copy = doc;
        change(copy);
        EXPECT_FALSE(copy.SaveToFile(Path("t.jww"), 700));
        EXPECT_TRUE(ReadAll(Path("t.jww")) == original);
        EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});
    }
}

// Lets writes fail once a file would grow beyond the limit, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool ok_ = false;
};

TEST_F(Save, AWriteFailureAnywhereLeavesTheTargetAsItWas) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    ASSERT_TRUE(doc.SaveToFile(Path("probe.jww"), 700));
    const std::size_t size = ReadAll(Path("probe.jww")).size();
    ::unlink(Path("probe.jww").c_str());
    const std::size_t header = HeaderBytes(CanonicalHeader(700)).size();
    const TJwwData before = doc;
    // Limits inside the header, the body, the images and at the very last byte.
    for (std::size_t limit :
         {std::size_t{0}, std::size_t{1}, header / 2, header + 10, std::size_t{65535},
          std::size_t{65537}, std::size_t{140000}, size - 4000, size - 10, size - 1}) {
        SCOPED_TRACE(limit);
        bool saved;
        {
            FileSizeLimit l(limit);
            ASSERT_TRUE(l.ok());
            saved = doc.SaveToFile(Path("t.jww"), 700);
        }
        EXPECT_FALSE(saved);
        EXPECT_TRUE(ReadAll(Path("t.jww")) == original);
        EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});
    }
    ExpectSameBody(doc, before);
    {
        FileSizeLimit l(size);
        EXPECT_TRUE(doc.SaveToFile(Path("t.jww"), 700)) << doc.LastError();
    }
    EXPECT_EQ(ReadAll(Path("t.jww")).size(), size);
}

} // namespace
} // namespace jwwtest
