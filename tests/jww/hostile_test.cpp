// Damaged and hostile drawings: no image of one drawing reaches another, no insert is re-pointed
// by a save, nothing read is dropped, and every load is bounded in memory and time by the size
// of its file.
#include "file_result.h"
#include "fixture.h"

#include "jww/images.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QS_UNDER_ASAN 1
#endif
#endif

namespace jwwtest {
namespace {

using namespace qs::jww;

class Hostile : public JwwTest {};

std::string Ref(const std::string& name) {
    return "^@BM%temp%" + name + ",100,200";
}

Insert At(std::int32_t number) {
    return Insert{{}, 0, 0, 1, 1, 0, number};
}

BlockDef Def(std::int32_t number, std::string name, std::vector<Item> items = {}) {
    BlockDef d;
    d.number = number;
    d.name = std::move(name);
    d.items = std::move(items);
    return d;
}

// A drawing whose definitions 0 .. n-1 insert the next one, the last the first: a cycle that
// the tree cannot follow within its bounds once the drawing inserts it a few times.
Drawing LongCycle(std::int32_t version) {
    Drawing d;
    d.header = CanonicalHeader(version);
    constexpr int n = 4096;
    for (int k = 0; k < n; ++k)
        d.defs.push_back(Def(k, "c" + std::to_string(k), {At((k + 1) % n)}));
    for (int i = 0; i < 9; ++i)
        d.items.push_back(At(0));
    return d;
}

// ---------------------------------------------------------------------------------------------
// Images

TEST_F(Hostile, NoImageOfADrawingThatFailedReachesTheNext) {
    // Drawing B refers to x.bmp and stores it without bytes of its own. Each drawing A holds
    // x.bmp and fails to load at some point after it began extracting it.
    struct Case {
        const char* name;
        Drawing a;
    };
    Drawing countTooHigh;
    countTooHigh.header = CanonicalHeader(700);
    countTooHigh.items = {MakeText(Ref("x.bmp"))};
    countTooHigh.images = {Image{"x.bmp", "bytes of A", {}}};
    countTooHigh.imageCount = 2;
    Drawing cutInsideTheImage = countTooHigh;
    cutInsideTheImage.imageCount.reset();
    cutInsideTheImage.images = {Image{"x.bmp", std::string(5000, 'A'), 6000}};
    Drawing treeRefused = LongCycle(700);
    treeRefused.items.push_back(MakeText(Ref("x.bmp")));
    treeRefused.images = {Image{"x.bmp", "bytes of A", {}}};
    const Case cases[] = {
        {"the file ends after the image", countTooHigh},
        {"the image's size runs past the end of the file", cutInsideTheImage},
        {"the block tree is refused after the image section", treeRefused},
    };
    Drawing b;
    b.header = CanonicalHeader(700);
    b.items = {MakeText(Ref("x.bmp"))};
    b.images = {Image{"x.bmp", "", {}}};
    Drawing bSaved = b;
    bSaved.images.clear();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TJwwData doc;
        EXPECT_FALSE(doc.LoadFromFile(Put("a.jww", DrawingBytes(c.a))));
        EXPECT_EQ(ListFolder(imageDir_), std::vector<std::string>{}) << "A left its image";
        EXPECT_EQ(doc.BindImageCount(), 0);

        const std::string bPath = Put("b.jww", DrawingBytes(b));
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(bPath)));
        // A file of that name in the folder, as a crash of an earlier run would leave it, is
        // not B's image either.
        WriteAll((imageDir_ + "x.bmp"), "bytes of A");
        ASSERT_TRUE(Succeeded(doc.SaveToFile(bPath, 700)));
        EXPECT_TRUE(ReadAll(bPath) == DrawingBytes(bSaved));
        doc.Clear();
        qs::platform::RemoveFile(imageDir_ + "x.bmp");
    }
}

TEST_F(Hostile, AStaleFileInTheImageFolderIsNeverUsed) {
    const std::string outside = Path("outside");
    WriteAll(outside, "not an image of the drawing");
    WriteAll((imageDir_ + "x.bmp"), "stale bytes of an earlier run, longer than the image");
#ifdef _WIN32 // no links for everyone there: a plain stale file in its place
    WriteAll((imageDir_ + "y.bmp"), "stale bytes in place of a link");
#else
    ASSERT_EQ(::symlink(outside.c_str(), (imageDir_ + "y.bmp").c_str()), 0);
#endif
    Drawing d;
    d.header = CanonicalHeader(700);
    d.items = {MakeText(Ref("x.bmp")), MakeText(Ref("y.bmp"))};
    d.images = {Image{"x.bmp", "own x", {}}, Image{"y.bmp", "own y", {}}};
    const std::string bytes = DrawingBytes(d);
    const std::string path = Put("d.jww", bytes);
    TJwwData doc;
    ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
    EXPECT_EQ(ReadAll(ImageFile(doc, "x.bmp")), "own x");
    EXPECT_EQ(ReadAll(ImageFile(doc, "y.bmp")), "own y");
    EXPECT_EQ(ReadAll(outside), "not an image of the drawing") << "the link was followed";
    ASSERT_TRUE(Succeeded(doc.SaveToFile(path, 700)));
    EXPECT_TRUE(ReadAll(path) == bytes);
}

// ---------------------------------------------------------------------------------------------
// Block numbers

TEST_F(Hostile, AnInsertThatNamedNoDefinitionStillNamesNone) {
    // Definition 10 is used, 11 is reached by nothing. The inserts of 404, -7 and 77 name no
    // definition, in the main list and inside both definitions.
    Drawing d;
    d.header = CanonicalHeader(600);
    d.items = {At(10), At(404), At(-7), At(404)};
    d.defs = {Def(10, "used", {At(77), At(404)}), Def(11, "unreached", {At(-7), At(10)})};
    const std::string path = Put("n.jww", DrawingBytes(d));
    TJwwData doc;
    ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
    ASSERT_TRUE(Succeeded(doc.SaveToFile(path, 600)));
    // Used definitions first, the unreached one after them, then the numbers that name nothing
    // in the order of their values.
    Drawing want = d;
    want.items = {At(0), At(4), At(2), At(4)};
    want.defs = {Def(0, "used", {At(3), At(4)}), Def(1, "unreached", {At(2), At(0)})};
    EXPECT_TRUE(ReadAll(path) == DrawingBytes(want));

    ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
    ASSERT_EQ(doc.BlockTreeCount(), 6);
    const std::int32_t defIndex[] = {0, -1, -1, -1, -1, -1};
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(doc.BlockTree[k].BlockDefIndex, defIndex[k]) << k;
    EXPECT_EQ(doc.UsedBlockDefCount, 1);
    // A second save writes the same bytes.
    ASSERT_TRUE(Succeeded(doc.SaveToFile(path, 600)));
    EXPECT_TRUE(ReadAll(path) == DrawingBytes(want));
}

// ---------------------------------------------------------------------------------------------
// Bytes after the last section

TEST_F(Hostile, BytesAfterTheLastSectionAreKept) {
    const std::string tail("tail\0\xff\x01 bytes", 13);
    struct Case {
        const char* name;
        std::int32_t version;
        bool withImage;
    };
    const Case cases[] = {
        {"after the image section", 700, true},
        {"after an empty image section", 700, false},
        {"after the definitions of a drawing without images", 699, false},
        {"after the definitions of an old drawing", 300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drawing d;
        d.header = CanonicalHeader(c.version);
        d.items = {MakeLine(1), MakeText(Ref("x.bmp")), At(0)};
        d.defs = {Def(0, "b", {MakeLine(2)})};
        if (c.withImage) d.images = {Image{"x.bmp", "image", {}}};
        const std::string bytes = DrawingBytes(d) + tail;
        const std::string path = Put("t.jww", bytes);
        TJwwData doc;
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
        EXPECT_TRUE(doc.TrailingBytes == tail);
        ASSERT_TRUE(Succeeded(doc.SaveToFile(path, c.version)));
        EXPECT_TRUE(ReadAll(path) == bytes) << Hex(ReadAll(path).substr(bytes.size() - 20));
        // The memo read is not disturbed by them.
        ASSERT_TRUE(doc.ReadMemo(path));
        EXPECT_EQ(doc.Header.Memo, d.header.memo);
        doc.Clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Bounds

TEST_F(Hostile, ExplosiveNestingWithLongNamesSharesTheNames) {
    // Each of 30 definitions with a long name inserts the next twice: 2^30 paths. Copied into
    // every node, the names alone would take gigabytes.
    Drawing d;
    d.header = CanonicalHeader(600);
    constexpr int n = 30;
    for (int k = 0; k < n; ++k)
        d.defs.push_back(
            Def(k, std::string(2000, static_cast<char>('a' + k % 26)) + std::to_string(k),
                k + 1 < n ? std::vector<Item>{At(k + 1), At(k + 1)} : std::vector<Item>{}));
    d.items = {At(0)};
    const std::string bytes = DrawingBytes(d);
    TJwwData doc;
    ASSERT_TRUE(Succeeded(doc.LoadFromFile(Put("e.jww", bytes))));
    EXPECT_EQ(doc.UsedBlockDefCount, n);
    EXPECT_GT(doc.BlockTreeCount(), 1000);
    EXPECT_LE(static_cast<std::size_t>(doc.BlockTreeCount()), BlockTreeNodeLimit(bytes.size()));
    std::set<const void*> storage;
    for (const auto& node : doc.BlockTree) {
        ASSERT_GE(node.BlockDefIndex, 0);
        EXPECT_EQ(node.Name.view(),
                  doc.BlockDefs[static_cast<std::size_t>(node.BlockDefIndex)].Name);
        storage.insert(node.Name.storage());
    }
    EXPECT_LE(storage.size(), static_cast<std::size_t>(n)) << "one name per definition";
}

TEST_F(Hostile, ACycleTooLongToFollowFailsTheLoadCleanly) {
    TJwwData doc;
    const FileResult loaded = doc.LoadFromFile(Put("c.jww", DrawingBytes(LongCycle(600))));
    EXPECT_FALSE(loaded);
    EXPECT_NE(loaded.error().detail.find("cycle"), std::string::npos) << loaded.error();
    EXPECT_EQ(doc.BlockTreeCount(), 0);
    // The next drawing loads as if nothing had happened.
    Drawing fine;
    fine.header = CanonicalHeader(600);
    fine.items = {At(1)};
    fine.defs = {Def(1, "A", {At(2), At(1)}), Def(2, "B", {At(1)})};
    EXPECT_TRUE(Succeeded(doc.LoadFromFile(Put("f.jww", DrawingBytes(fine)))));
    EXPECT_EQ(doc.UsedBlockDefCount, 2);
}

// A drawing that fails to be read and whose block tree is refused too: the read's failure, the
// first, is the one reported.
TEST_F(Hostile, TheReadsFailureIsReportedBeforeTheBlockTrees) {
    Drawing d = LongCycle(700);
    d.imageCount = 1; // and no image stored: the file ends where the image should be
    TJwwData doc;
    const FileResult loaded = doc.LoadFromFile(Put("c.jww", DrawingBytes(d)));
    EXPECT_TRUE(FailedWith(loaded, FileFailure::Damaged));
    EXPECT_NE(loaded.error().detail.find("end of file"), std::string::npos) << loaded.error();
    EXPECT_EQ(doc.BlockTreeCount(), 0);
}

// Loads that took minutes while every name or node was compared with every earlier one. Their
// size makes a quadratic load plain to see; the test itself takes a fraction of a second.
TEST_F(Hostile, ManyImagesLoadAndSaveInNearLinearTime) {
    constexpr int images = 100'000, references = 10'000;
    Drawing d;
    d.header = CanonicalHeader(700);
    auto name = [](int i) {
        char s[16];
        std::snprintf(s, sizeof s, "i%06d.bmp", i);
        return std::string(s);
    };
    for (int i = 0; i < references; ++i)
        d.items.push_back(MakeText(Ref(name(images - 1 - i))));
    for (int i = 0; i < images; ++i)
        d.images.push_back(Image{name(i), "", {}});
    const std::string path = Put("many.jww", DrawingBytes(d));
    TJwwData doc;
    ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
    ASSERT_EQ(doc.BindImageCount(), images);
    EXPECT_EQ(doc.BindImages().back().Name, name(images - 1));
    // Every entry is referenced and none has bytes: the saved drawing holds no image.
    ASSERT_TRUE(Succeeded(doc.SaveToFile(path, 700)));
    Drawing want = d;
    want.images.clear();
    EXPECT_TRUE(ReadAll(path) == DrawingBytes(want));
}

TEST_F(Hostile, ALongChainOfDefinitionsLoadsInNearLinearTime) {
    constexpr int n = 9000, inserts = 110;
    Drawing d;
    d.header = CanonicalHeader(600);
    for (int k = 0; k < n; ++k)
        d.defs.push_back(Def(k, "d" + std::to_string(k),
                             k + 1 < n ? std::vector<Item>{At(k + 1)} : std::vector<Item>{}));
    for (int i = 0; i < inserts; ++i)
        d.items.push_back(At(0));
    const std::string bytes = DrawingBytes(d);
    TJwwData doc;
    ASSERT_TRUE(Succeeded(doc.LoadFromFile(Put("chain.jww", bytes))));
    EXPECT_EQ(doc.UsedBlockDefCount, n);
    EXPECT_EQ(static_cast<std::size_t>(doc.BlockTreeCount()),
              std::min<std::size_t>(std::size_t{n} * inserts, BlockTreeNodeLimit(bytes.size())));
}

// Running out of memory while one drawing is loaded fails that drawing; the next one loads.
// Measured in a child process whose address space is limited, which the address sanitizer does
// not allow.
TEST_F(Hostile, RunningOutOfMemoryFailsOnlyThatDrawing) {
#if defined(QS_UNDER_ASAN)
    GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
#elif defined(_WIN32)
    GTEST_SKIP() << "the address space is limited through the POSIX process interface";
#else
    Drawing d;
    d.header = CanonicalHeader(600);
    d.items = {MakeLine(1)};
    const std::string fine = Put("fine.jww", DrawingBytes(d));
    const std::string big = Put("big.jww", DrawingBytes(d) + std::string(64 << 20, 'x'));
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages == 0) ::_exit(3);
        const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (16 << 20);
        const rlimit r{limit, limit};
        if (::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(3);
        TJwwData doc;
        const FileResult loaded = doc.LoadFromFile(big);
        if (loaded) ::_exit(4);
        if (loaded.error().kind != FileFailure::OutOfMemory ||
            loaded.error().detail != "out of memory")
            ::_exit(5);
        if (!doc.LoadFromFile(fine)) ::_exit(6);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

} // namespace
} // namespace jwwtest
