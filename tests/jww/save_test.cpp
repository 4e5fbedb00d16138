// Saving over a drawing: the target is replaced whole or not at all.
#include "fixture.h"

#include "jww/images.h"

#include "platform/platform.h"

#include <csignal>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#ifndef _WIN32 // permission bits, links, the superuser and file size limits of POSIX systems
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

#endif

TEST_F(Save, FailuresBeforeWritingTouchNothing) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    ASSERT_EQ(qs::platform::MakeFolder(Path("folder.jww")), 0);
    EXPECT_FALSE(doc.SaveToFile(Path("missing/t.jww"), 700));
    EXPECT_FALSE(Exists(Path("missing")));
    EXPECT_FALSE(doc.SaveToFile(Path("folder.jww"), 700));
    EXPECT_TRUE(ListFolder(Path("folder.jww")).empty());
    EXPECT_EQ(DrawingFolder(), (std::vector<std::string>{"folder.jww", "t.jww"}));
    EXPECT_TRUE(ReadAll(Path("t.jww")) == original);
}

// A save started and finished later, as the import does while it reads the next drawing: until
// it is finished the target is as it was; dropped, or failing at the end, it leaves nothing.
TEST_F(Save, AStartedSaveIsFinishedWholeOrLeavesNothing) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    ASSERT_TRUE(doc.SaveToFile(Path("expected.jww"), 700)) << doc.LastError();
    const std::string expected = ReadAll(Path("expected.jww"));
    ASSERT_TRUE(qs::platform::RemoveFile(Path("expected.jww")) == 0);

    { // dropped unfinished
        PendingSave pending;
        ASSERT_TRUE(doc.StartSave(Path("t.jww"), 700, pending)) << doc.LastError();
        EXPECT_TRUE(ReadAll(Path("t.jww")) == original);
        EXPECT_EQ(DrawingFolder().size(), 2u); // the drawing and the new file beside it
    }
    EXPECT_TRUE(ReadAll(Path("t.jww")) == original);
    EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});

    { // finished on another thread, after the document has moved on to another drawing
        PendingSave pending;
        ASSERT_TRUE(doc.StartSave(Path("t.jww"), 700, pending)) << doc.LastError();
        TJwwData other;
        ASSERT_TRUE(other.LoadFromFile(Path("t.jww")));
        bool finished = false;
        std::thread([&] { finished = pending.Finish(); }).join();
        EXPECT_TRUE(finished) << pending.Error();
        EXPECT_TRUE(ReadAll(Path("t.jww")) == expected);
        EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});
    }

    { // the target became a folder before the end: the folder stays, nothing is left beside it
        PendingSave pending;
        ASSERT_TRUE(doc.StartSave(Path("t.jww"), 700, pending)) << doc.LastError();
        ASSERT_EQ(qs::platform::RemoveFile(Path("t.jww")), 0);
        ASSERT_EQ(qs::platform::MakeFolder(Path("t.jww")), 0);
        EXPECT_FALSE(pending.Finish());
        EXPECT_EQ(pending.Failure(), FileFailure::System);
        EXPECT_NE(pending.Errno(), 0);
        EXPECT_NE(pending.Error().find("t.jww"), std::string::npos) << pending.Error();
        EXPECT_TRUE(Exists(Path("t.jww")));
        EXPECT_TRUE(ListFolder(Path("t.jww")).empty());
        EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});
    }
}

#ifndef _WIN32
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
#endif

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

#ifndef _WIN32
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
    qs::platform::RemoveFile(Path("probe.jww"));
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
#endif

#ifdef _WIN32
std::wstring Wide(const std::string& path) {
    return qs::platform::ToWide(path);
}

TEST_F(Save, ReadOnlyTargetIsRefused) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    ASSERT_TRUE(SetFileAttributesW(Wide(Path("t.jww")).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(doc.SaveToFile(Path("t.jww"), 700));
    EXPECT_NE(doc.LastError().find("Permission denied"), std::string::npos) << doc.LastError();
    SetFileAttributesW(Wide(Path("t.jww")).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(ReadAll(Path("t.jww")) == original);
    EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});
}

// The drawing program keeps the drawing it shows open without sharing it.
TEST_F(Save, ADrawingHeldOpenWithoutSharingFailsCleanly) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    const HANDLE held = CreateFileW(Wide(Path("t.jww")).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const bool saved = doc.SaveToFile(Path("t.jww"), 700);
    CloseHandle(held);
    EXPECT_FALSE(saved);
    EXPECT_NE(doc.LastError().find("in use by another program"), std::string::npos)
        << doc.LastError();
    EXPECT_TRUE(ReadAll(Path("t.jww")) == original);
    EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});
    // Once let go, the same save goes through.
    EXPECT_TRUE(doc.SaveToFile(Path("t.jww"), 700)) << doc.LastError();
    EXPECT_FALSE(ReadAll(Path("t.jww")) == original);
}

TEST_F(Save, KeepsTheAttributesOfTheTarget) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesW(Wide(Path("t.jww")).c_str(), attributes));
    ASSERT_TRUE(doc.SaveToFile(Path("t.jww"), 700)) << doc.LastError();
    EXPECT_EQ(GetFileAttributesW(Wide(Path("t.jww")).c_str()) & attributes, attributes);
    EXPECT_FALSE(ReadAll(Path("t.jww")) == original);
    EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});
}

// Japanese names, and a path longer than the old 260-character limit.
TEST_F(Save, JapaneseNamesAndLongPaths) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    std::string folder = Path("図面");
    ASSERT_EQ(qs::platform::MakeFolder(folder), 0);
    for (int i = 0; Wide(folder).size() < 300; ++i) {
        folder += "\\長いフォルダ" + std::string(40, 'a' + i);
        ASSERT_EQ(qs::platform::MakeFolder(folder), 0) << folder;
    }
    const std::string path = folder + "\\平面図.jww";
    ASSERT_GT(Wide(path).size(), 260u);
    ASSERT_TRUE(doc.SaveToFile(path, 700)) << doc.LastError();
    const std::string saved = ReadAll(path);
    EXPECT_FALSE(saved.empty());
    TJwwData again;
    ASSERT_TRUE(again.LoadFromFile(path)) << again.LastError();
    ASSERT_TRUE(again.SaveToFile(path, 700)) << again.LastError();
    EXPECT_TRUE(ReadAll(path) == saved);
    EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"平面図.jww"});
}
#endif

} // namespace
} // namespace jwwtest
