// Embedded images: extraction on loading, which images survive a save, the clean-up passes, and
// names that must never reach the file system.
#include "file_result.h"
#include "fixture.h"

#include "jww/images.h"

#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace jwwtest {
namespace {

using namespace qs::jww;

// Fixture helpers: WithTexts builds a version 700 drawing, Resaved loads and saves it, and Keeping
// builds the drawing a save is expected to produce, so each test compares whole files byte for
// byte.
class Images : public JwwTest {
protected:
    // The bytes depend only on the name, so Keeping can rebuild the same data later. The length is
    // 2348 plus the name's length, and byte i is i*13 + name.size() cut to a char. For "a.png"
    // that gives 2353 bytes starting 5, 18, 31.
    static std::string Data(const std::string& name) {
        std::string s;
        for (std::size_t i = 0; i < 2048 + 300 + name.size(); ++i)
            s.push_back(static_cast<char>(i * 13 + name.size()));
        return s;
    }
    // Main items begin with one line, then one text per entry. Labels go into Dimension items.
    // defTexts make one block definition named "with texts", and only when there are any. Images
    // follow in stored order, each with Data bytes and an empty third field.
    static Drawing WithTexts(std::vector<std::string> mainTexts, std::vector<std::string> defTexts,
                             std::vector<std::string> labels, std::vector<std::string> images) {
        Drawing d;
        d.header = CanonicalHeader(700);
        d.items.push_back(MakeLine(1));
        for (auto& t : mainTexts)
            d.items.push_back(MakeText(t));
        for (auto& t : labels) {
            Dimension dim;
            dim.label = MakeText(t);
            d.items.push_back(dim);
        }
        if (!defTexts.empty()) {
            BlockDef def;
            def.name = "with texts";
            for (auto& t : defTexts)
                def.items.push_back(MakeText(t));
            d.defs.push_back(def);
        }
        for (auto& n : images)
            d.images.push_back(Image{n, Data(n), {}});
        return d;
    }
    // Loads d, saves it at 700 and answers the saved bytes.
    std::string Resaved(const Drawing& d, TJwwData& doc) {
        // The drawing is loaded from and saved over the same path, so the bytes read back are the
        // save's alone. The caller owns doc so it can Clear it afterwards.
        const std::string path = Put("img.jww", DrawingBytes(d));
        EXPECT_TRUE(Succeeded(doc.LoadFromFile(path)));
        EXPECT_TRUE(Succeeded(doc.SaveToFile(path, 700)));
        return ReadAll(path);
    }
    // The images are replaced by the given names with Data bytes, in the given order. Since Data
    // depends only on the name, a kept image's bytes equal those WithTexts stored for it.
    static Drawing Keeping(Drawing d, const std::vector<std::string>& names) {
        d.images.clear();
        for (auto& n : names)
            d.images.push_back(Image{n, Data(n), {}});
        return d;
    }
};

// Ref("a.png") gives "^@BM%temp%a.png,100,200". The cases below show the referenced name is what
// lies between the marker and the first comma.
std::string Ref(const std::string& name) {
    return "^@BM%temp%" + name + ",100,200";
}

// Each case gives main texts, definition texts, label texts and the stored images, then the images
// a save must keep. The cases show the rules. A reference keeps the first stored image, in list
// order, whose name begins with the referenced name, ignoring case: "A.PNG" keeps "a.png.gz" and
// "ph" keeps "photo.jpg". A longer name matches nothing. The marker must open the text and match
// in case, and it needs a comma and a non-empty name. Kept images stay in stored order.
TEST_F(Images, WhichImagesSurviveASave) {
    struct Case {
        const char* name;
        std::vector<std::string> main, defs, labels, stored, kept;
    };
    const Case cases[] = {
        {"two referenced images stay in stored order",
         {Ref("b.jpg"), Ref("a.png")},
         {},
         {},
         {"a.png", "b.jpg"},
         {"a.png", "b.jpg"}},
        {"an unreferenced image is dropped", {Ref("a.png")}, {}, {}, {"a.png", "b.jpg"}, {"a.png"}},
        {"a reference from a definition keeps it",
         {},
         {Ref("b.jpg")},
         {},
         {"a.png", "b.jpg"},
         {"b.jpg"}},
        {"a reference from a dimension label does not", {}, {}, {Ref("a.png")}, {"a.png"}, {}},
        {"marker in other case", {"^@BM%TEMP%a.png,1"}, {}, {}, {"a.png"}, {}},
        {"no comma", {"^@BM%temp%a.png"}, {}, {}, {"a.png"}, {}},
        {"marker alone", {"^@BM%temp%"}, {}, {}, {"a.png"}, {}},
        {"empty name", {"^@BM%temp%,"}, {}, {}, {"a.png"}, {}},
        {"marker not at the start", {" ^@BM%temp%a.png,1"}, {}, {}, {"a.png"}, {}},
        {"name in other case, without .gz",
         {Ref("A.PNG")},
         {},
         {},
         {"x.png", "a.png.gz"},
         {"a.png.gz"}},
        {"first of two names with the prefix",
         {Ref("pic.png")},
         {},
         {},
         {"pic.png", "pic.png.gz"},
         {"pic.png"}},
        {"first in list order, not the exact name",
         {Ref("pic.png")},
         {},
         {},
         {"pic.png.gz", "pic.png"},
         {"pic.png.gz"}},
        {"another reference keeps the second",
         {Ref("pic.png.gz"), Ref("pic.png")},
         {},
         {},
         {"pic.png", "pic.png.gz"},
         {"pic.png", "pic.png.gz"}},
        {"a comma inside a double-byte character is no end",
         {Ref("\x82,a.png")},
         {},
         {},
         {"\x82,b.png", "\x82,a.png"},
         {"\x82,a.png"}},
        {"a prefix of a name matches", {Ref("ph")}, {}, {}, {"photo.jpg"}, {"photo.jpg"}},
        {"a longer name does not", {Ref("photo.jpg.bak")}, {}, {}, {"photo.jpg"}, {}},
    };
    // SCOPED_TRACE tags any failure with the case's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawing d = WithTexts(c.main, c.defs, c.labels, c.stored);
        TJwwData doc;
        const std::string saved = Resaved(d, doc);
        // The expected file is the same drawing with only the kept images, so anything else the
        // save changed also fails the comparison.
        const std::string want = DrawingBytes(Keeping(d, c.kept));
        // The sizes are compared first for a readable message. The == check avoids printing both
        // binary strings on a mismatch.
        EXPECT_EQ(saved.size(), want.size());
        EXPECT_TRUE(saved == want);
        // Clean up between cases like the import does.
        doc.Clear();
    }
}

// No text references anything here, yet all three stored images are listed and extracted.
// Extraction on loading does not depend on references, and names with ".gz" or double-byte
// characters come out byte for byte.
TEST_F(Images, LoadingExtractsEveryImage) {
    const Drawing d = WithTexts({}, {}, {}, {"a.png", "b.bmp.gz", "\x83\x5C.png"});
    TJwwData doc;
    ASSERT_TRUE(doc.LoadFromFile(Put("x.jww", DrawingBytes(d))));
    ASSERT_EQ(doc.BindImageCount(), 3);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(doc.BindImages()[i].Name, d.images[i].name);
        // Size is the stored data length as a 32-bit count.
        EXPECT_EQ(doc.BindImages()[i].Size, static_cast<std::int32_t>(d.images[i].data.size()));
        EXPECT_FALSE(doc.BindImages()[i].ExtractFailed);
        EXPECT_TRUE(ReadAll(ImageFile(doc, d.images[i].name)) == d.images[i].data) << i;
    }
    // One file per image in the image folder.
    EXPECT_EQ(ListFolder(imageDir_).size(), 3u);
    // A copy of the document shares the files; they go with the last one.
    {
        // Clearing the original leaves the three files because the copy still holds them. When the
        // copy is destroyed at the closing brace, they are removed.
        const TJwwData copy = doc;
        doc.Clear();
        EXPECT_EQ(doc.BindImageCount(), 0);
        EXPECT_EQ(ListFolder(imageDir_).size(), 3u);
    }
    EXPECT_TRUE(ListFolder(imageDir_).empty());
}

// Every image goes to a file of its own, whatever its stored name: names that one system takes
// for one file ("ａ"/"Ａ", "α"/"Α" where names ignore case, a trailing dot or space dropped) and
// the same name in two drawings read at once never share bytes.
TEST_F(Images, EveryImageHasAFileOfItsOwn) {
    // The names come in pairs that some file systems treat as one file, as the comment above
    // lists.
    const std::vector<std::string> names = {"\x82\x81.bmp", "\x82\x60.bmp", "\x83\xBF.bmp",
                                            "\x83\x9F.bmp", "a.bmp",        "a.bmp.",
                                            "b.bmp",        "b.bmp "};
    std::vector<std::string> refs;
    for (const auto& n : names)
        refs.push_back(Ref(n));
    // d2 copies d1's names and references but gets its own bytes, so any sharing of files would
    // mix the two drawings' contents.
    Drawing d1 = WithTexts(refs, {}, {}, names), d2 = d1;
    for (auto& image : d2.images)
        image.data = "second drawing's " + image.name;
    const std::string p1 = Put("1.jww", DrawingBytes(d1)), p2 = Put("2.jww", DrawingBytes(d2));
    TJwwData doc1, doc2;
    ASSERT_TRUE(Succeeded(doc1.LoadFromFile(p1)));
    ASSERT_TRUE(Succeeded(doc2.LoadFromFile(p2)));
    // Sixteen files, 8 names times two drawings: no name is shared, within a drawing or across
    // them.
    EXPECT_EQ(ListFolder(imageDir_).size(), 2 * names.size());
    // The saves run in the reverse order of the loads, so doc1's save would pick up doc2's later
    // bytes if the files were shared.
    ASSERT_TRUE(Succeeded(doc2.SaveToFile(p2, 700)));
    ASSERT_TRUE(Succeeded(doc1.SaveToFile(p1, 700)));
    EXPECT_TRUE(ReadAll(p1) == DrawingBytes(d1));
    EXPECT_TRUE(ReadAll(p2) == DrawingBytes(d2));
}

// An image file that is gone or holds other bytes at save time fails the save: the image is
// never dropped nor replaced, and the drawing stays as it was.
TEST_F(Images, AnImageFileLostBeforeTheSaveFailsIt) {
    // Both images are referenced, so the untouched case saves the same bytes back.
    const Drawing d = WithTexts({Ref("a.png"), Ref("b.png")}, {}, {}, {"a.png", "b.png"});
    const std::string bytes = DrawingBytes(d);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change; // given the file of b.png
        bool saves;
    };
    const Case cases[] = {
        {"untouched", [](const std::string&) {}, true},
        {"removed", [](const std::string& f) { qs::platform::RemoveFile(f); }, false},
        {"other bytes", [](const std::string& f) { WriteAll(f, "new bytes"); }, false},
        {"same size, one byte changed",
         [](const std::string& f) {
             std::string b = ReadAll(f);
             // Flipping one bit of the middle byte keeps the size, so only a check of the content
             // can detect it.
             b[b.size() / 2] ^= 1;
             WriteAll(f, b);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes x.jww afresh from the same bytes.
        const std::string path = Put("x.jww", bytes);
        TJwwData doc;
        ASSERT_TRUE(doc.LoadFromFile(path));
        // ImageFile answers the file this document extracted for that stored name.
        c.change(ImageFile(doc, "b.png"));
        const FileResult saved = doc.SaveToFile(path, 700);
        // FailedWith with FileFailure::None checks that the untouched case succeeds.
        EXPECT_TRUE(FailedWith(saved, c.saves ? FileFailure::None : FileFailure::ImageLost));
        // Whether the save succeeds or fails, the drawing file keeps its original bytes.
        EXPECT_TRUE(ReadAll(path) == bytes);
        if (!c.saves) {
            // The failure's detail names the lost image.
            EXPECT_NE(saved.error().detail.find("b.png"), std::string::npos);
        }
        // A failed save leaves no temporary file beside the drawing.
        EXPECT_EQ(ListFolder(dir_), std::vector<std::string>{"x.jww"}) << "no file left beside";
    }
}

// A later image named like an earlier one (letter case aside) can never be referenced: it must
// not overwrite the earlier image's temporary file, whose bytes are the ones written back.
TEST_F(Images, ALaterImageOfTheSameNameDoesNotReplaceTheFirst) {
    // Three entries share one name, letter case aside, and the one reference matches the first of
    // them.
    Drawing d = WithTexts({Ref("a.png")}, {}, {}, {});
    d.images = {Image{"a.png", "first image", {}}, Image{"A.PNG", "second", {}},
                Image{"a.png", "third", {}}};
    const std::string path = Put("x.jww", DrawingBytes(d));
    TJwwData doc;
    ASSERT_TRUE(doc.LoadFromFile(path));
    // The folder holds the first entry's bytes. The later entries made no file of their own, as
    // the empty answer for "A.PNG" and the single file show.
    EXPECT_EQ(ReadAll(ImageFile(doc, "a.png")), "first image");
    EXPECT_EQ(ImageFile(doc, "A.PNG"), "");
    EXPECT_EQ(ListFolder(imageDir_).size(), 1u);
    ASSERT_TRUE(Succeeded(doc.SaveToFile(path, 700)));
    Drawing want = d;
    // The save keeps only the first entry: the two later ones can never be referenced, so they are
    // dropped.
    want.images.resize(1);
    EXPECT_TRUE(ReadAll(path) == DrawingBytes(want));
}

// A 699 drawing has no image section. Loading one replaces the earlier drawing's images, and
// saving at 699 writes no section.
TEST_F(Images, VersionsBelow700HaveNoSection) {
    const Drawing with = WithTexts({Ref("a.png")}, {}, {}, {"a.png"});
    TJwwData doc;
    // A 700 drawing is loaded first so there are image files for the 699 load to let go of.
    ASSERT_TRUE(doc.LoadFromFile(Put("700.jww", DrawingBytes(with))));
    Drawing old = with;
    old.header = CanonicalHeader(699);
    const std::string bytes = DrawingBytes(old);
    const std::string path = Put("699.jww", bytes);
    ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
    EXPECT_EQ(doc.BindImageCount(), 0) << "the list is the drawing's own";
    EXPECT_TRUE(ListFolder(imageDir_).empty()) << "the earlier drawing's files went with it";
    // The 699 save reproduces the loaded bytes exactly.
    ASSERT_TRUE(doc.SaveToFile(path, 699));
    EXPECT_TRUE(ReadAll(path) == bytes);
    // Bytes after the definitions of a 699 drawing are not read.
    EXPECT_TRUE(doc.LoadFromFile(Put("699b.jww", bytes + std::string("\x01\x00\x00\x00", 4))));
}

// Each case writes a 700 drawing with only an image section. count, when set, overrides the stored
// number of entries. extracted names the files that must be in the image folder, and listed the
// entries the document must report.
TEST_F(Images, SectionVariants) {
    struct Case {
        const char* name;
        std::vector<Image> images;
        std::optional<std::int32_t> count;
        bool loads;
        std::vector<std::string> extracted; // files in the image folder afterwards
        std::int32_t listed;
    };
    // Data("big") is over 2048 bytes, so the skipped entries below carry more than a few bytes
    // that must be stepped over.
    const std::string big = Data("big");
    // The cases show the rules. A count of zero or below lists nothing. Entries of size 0 or with
    // an empty name are listed but not extracted. Names with path parts are listed and never
    // extracted. A trail byte equal to a separator counts as part of its character. A drawing that
    // ends early fails and keeps no files. The cases that set the third Image field are the ones
    // named as ending inside an image.
    const Case cases[] = {
        {"count 0", {}, 0, true, {}, 0},
        {"negative count", {}, -3, true, {}, 0},
        {"size 0 makes no file",
         {Image{"zero.png", "", {}}, Image{"b.png", "bb", {}}},
         {},
         true,
         {"b.png"},
         2},
        {"empty name with bytes",
         {Image{"", big, {}}, Image{"b.png", "bb", {}}},
         {},
         true,
         {"b.png"},
         2},
        {"names with path parts are never extracted",
         {Image{"..\\x.png", big, {}}, Image{"../x", big, {}}, Image{"c:x.png", "cc", {}},
          Image{"..", "dd", {}}, Image{"a/b", "ee", {}}, Image{"ok.png", "ok", {}}},
         {},
         true,
         {"ok.png"},
         6},
        {"a trail byte like a separator belongs to its character",
         {Image{"\x83\x5C"
                "a.png",
                "kk",
                {}}},
         {},
         true,
         {"\x83\x5C"
          "a.png"},
         1},
        {"drawing ends inside an image", {Image{"a.png", "abc", 4}}, {}, false, {}, 0},
        {"drawing ends inside a skipped image", {Image{"../a", "abc", 4}}, {}, false, {}, 0},
        // A load that fails removes the images it extracted before the end.
        {"more entries than stored", {Image{"a.png", "abc", {}}}, 2, false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drawing d;
        d.header = CanonicalHeader(700);
        d.images = c.images;
        d.imageCount = c.count;
        TJwwData doc;
        const FileResult loaded = doc.LoadFromFile(Put("s.jww", DrawingBytes(d)));
        // On a failed load, the failure's error is printed beside the mismatch.
        EXPECT_EQ(static_cast<bool>(loaded), c.loads) << loaded.error();
        EXPECT_EQ(ListFolder(imageDir_).size(), c.extracted.size());
        if (c.loads) {
            EXPECT_EQ(doc.BindImageCount(), c.listed);
            // Listed entries keep their stored names and sizes, even those never extracted.
            for (std::size_t i = 0; i < doc.BindImages().size() && i < c.images.size(); ++i) {
                EXPECT_EQ(doc.BindImages()[i].Name, c.images[i].name);
                EXPECT_EQ(doc.BindImages()[i].Size,
                          static_cast<std::int32_t>(c.images[i].data.size()));
            }
            // Each extracted file holds exactly the bytes of the image of that name.
            for (const auto& n : c.extracted) {
                for (const auto& image : c.images) {
                    if (image.name != n) continue;
                    EXPECT_TRUE(ReadAll(ImageFile(doc, n)) == image.data);
                }
            }
        }
        // Clear must leave the image folder empty after every case, loaded or not.
        doc.Clear();
        EXPECT_TRUE(ListFolder(imageDir_).empty());
    }
    // Nothing was written beside the image folder either.
    EXPECT_EQ(ListFolder(dir_.substr(0, dir_.size() - 2)),
              (std::vector<std::string>{"d", "images"}));
}

TEST_F(Images, NamesWithPathPartsAreNeverWrittenBackOrDeleted) {
    // The file sits in the drawing folder's parent and is named x, where the stored name "../x"
    // could lead. It must keep its bytes through the load, the save and the clean-up.
    const std::string outside = dir_.substr(0, dir_.size() - 2) + "/x";
    WriteAll(outside, "keep me");
    const Drawing d = WithTexts({Ref("../x"), Ref("ok.png")}, {}, {}, {"../x", "ok.png"});
    TJwwData doc;
    const std::string saved = Resaved(d, doc);
    // The referenced "../x" is left out of the save, and only ok.png is written back.
    EXPECT_TRUE(saved == DrawingBytes(Keeping(d, {"ok.png"})));
    doc.Clear();
    EXPECT_EQ(ReadAll(outside), "keep me");
    EXPECT_TRUE(ListFolder(imageDir_).empty());
}

// An entry without bytes has no file of its own: a file of its name found in the folder is
// another drawing's, and is never written back.
TEST_F(Images, SizeZeroEntryIsNeverWrittenBack) {
    // The text references zero.png, but the entry has no bytes.
    Drawing d = WithTexts({Ref("zero.png")}, {}, {}, {});
    d.images = {Image{"zero.png", "", {}}};
    const std::string path = Put("z.jww", DrawingBytes(d));
    TJwwData doc;
    ASSERT_TRUE(doc.LoadFromFile(path));
    EXPECT_EQ(ImageFile(doc, "zero.png"), "");
    EXPECT_TRUE(ListFolder(imageDir_).empty());
    ASSERT_TRUE(doc.SaveToFile(path, 700));
    // The referenced entry is still dropped, because it has no file to write back.
    EXPECT_TRUE(ReadAll(path) == DrawingBytes(Keeping(d, {})));
    // A file of the same name that appears in the folder later is not taken up. The second save
    // gives the same bytes.
    WriteAll(imageDir_ + "zero.png", "appeared");
    ASSERT_TRUE(doc.SaveToFile(path, 700));
    EXPECT_TRUE(ReadAll(path) == DrawingBytes(Keeping(d, {})));
}

// The clean-up removes every file the load made, whatever the stored names, and nothing else.
TEST_F(Images, CleanUpRemovesTheDocumentsFilesOnly) {
    // The names differ in where ".gz" sits and in its case, and all five are extracted.
    const Drawing d = WithTexts({}, {}, {}, {"a.png.gz", "b.bmp", "c.PNG.GZ", "d.gz.png", "e.gz"});
    TJwwData doc;
    ASSERT_TRUE(doc.LoadFromFile(Put("c.jww", DrawingBytes(d))));
    EXPECT_EQ(ListFolder(imageDir_).size(), 5u);
    // These foreign files, two of them named like stored images, must survive Clear, which removes
    // only what the load made.
    for (const char* n : {"a.png", "b.bmp", "other"})
        WriteAll(imageDir_ + n, "x");
    doc.Clear();
    EXPECT_EQ(ListFolder(imageDir_), (std::vector<std::string>{"a.png", "b.bmp", "other"}));
    // A failed load and the next load let go of the files too.
    ASSERT_TRUE(doc.LoadFromFile(Path("c.jww")));
    // The failed load releases the previous load's five files, leaving only the three foreign
    // ones.
    EXPECT_FALSE(doc.LoadFromFile(Put("bad.jww", "not a drawing")));
    EXPECT_EQ(ListFolder(imageDir_).size(), 3u);
    // Loading again releases the previous load's files, so the count is 3 foreign plus 5, not 13.
    ASSERT_TRUE(doc.LoadFromFile(Path("c.jww")));
    ASSERT_TRUE(doc.LoadFromFile(Path("c.jww")));
    EXPECT_EQ(ListFolder(imageDir_).size(), 8u);
}

// Each process makes an image folder of its own; the folders of killed runs go, those of running
// processes and anything else stay (on Linux also a folder others may use: no folder of ours).
TEST_F(Images, EachProcessHasItsOwnImageFolder) {
    const std::string parent = dir_ + "/temp";
    ASSERT_EQ(qs::platform::MakeFolder(parent), 0);
    // This folder has the current process id and a six-character suffix, so MakeImageFolder must
    // treat it as a running process's folder.
    const std::string own = "quillstone-" + std::to_string(qs::platform::ProcessId()) + "-aaaaaa";
    // No process has the ids 99999990 to 99999996.
    std::vector<std::string> kept = {own, "quillstone-abcdef", "quillstone-99999995-abcdef"};
#ifndef _WIN32
    // Outside Windows, the 0755 folder below is kept as well: the comment above calls it a folder
    // others may use.
    kept.push_back("quillstone-99999994-abcdef");
#endif
    for (const std::string& name :
         {own, std::string("quillstone-99999996-abcdef"), std::string("quillstone-abcdef"),
          std::string("quillstone-99999994-abcdef")}) {
        // Each folder gets a file inside, so removing it needs more than removing an empty folder.
        ASSERT_EQ(qs::platform::MakeFolder(parent + "/" + name, 0700), 0);
        WriteAll(parent + "/" + name + "/image1", "x");
    }
#ifndef _WIN32
    ASSERT_EQ(::chmod((parent + "/quillstone-99999994-abcdef").c_str(), 0755), 0);
#endif
    // An entry with a dead process's id that is a regular file is kept.
    WriteAll(parent + "/quillstone-99999995-abcdef", "a file, not a folder");
    // MakeImageFolder clears the killed runs' folders and makes this process's own, setting
    // ImageFolder.
    ASSERT_EQ(MakeImageFolder(parent), 0);
    std::vector<std::string> names = ListFolder(parent);
    // ImageFolder is the parent, a separator, the name and a trailing separator. Dropping the
    // parent and both separators leaves the name.
    const std::string made =
        ImageFolder.substr(parent.size() + 1, ImageFolder.size() - parent.size() - 2);
    EXPECT_TRUE(made.starts_with("quillstone-" + std::to_string(qs::platform::ProcessId()) + "-"));
    // The same length as own means the made folder's suffix is also six characters.
    EXPECT_EQ(made.size(), own.size());
    std::vector<std::string> want = kept;
    want.push_back(made);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    // RemoveImageFolder deletes only the folder it made and empties ImageFolder.
    RemoveImageFolder();
    EXPECT_TRUE(ImageFolder.empty());
    EXPECT_EQ(ListFolder(parent).size(), kept.size());
    // The fixture's folder is restored for the tests that follow.
    ImageFolder = imageDir_;
}

// ImageFolder is pointed somewhere unusable before loading, so every extraction fails while the
// load itself still succeeds.
TEST_F(Images, AnImageThatCouldNotBeExtractedFailsTheSave) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> folder; // ImageFolder, given the folder
        bool referenced;
        bool saves;
    };
    const Case cases[] = {
        {"folder below a regular file, referenced",
         [](const std::string& dir) {
             WriteAll(dir + "/plain", "not a folder");
             return dir + "/plain/";
         },
         true, false},
        {"missing folder, referenced", [](const std::string& dir) { return dir + "/missing/"; },
         true, false},
        {"no folder set, referenced", [](const std::string&) { return std::string(); }, true,
         false},
        {"folder below a regular file, unreferenced",
         [](const std::string& dir) {
             WriteAll(dir + "/plain", "not a folder");
             return dir + "/plain/";
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's folder replaces the global ImageFolder before the load that uses it.
        ImageFolder = c.folder(dir_);
        const Drawing d =
            WithTexts({c.referenced ? Ref("a.png") : "text"}, {}, {}, {"a.png", "b.png"});
        const std::string bytes = DrawingBytes(d);
        const std::string path = Put("f.jww", bytes);
        TJwwData doc;
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
        ASSERT_EQ(doc.BindImageCount(), 2);
        EXPECT_TRUE(doc.BindImages()[0].ExtractFailed);
        // The save fails only when a failed image is referenced. With no reference, every image is
        // dropped and the save goes through.
        EXPECT_EQ(static_cast<bool>(doc.SaveToFile(path, 700)), c.saves);
        const std::string want = c.saves ? DrawingBytes(Keeping(d, {})) : bytes;
        EXPECT_TRUE(ReadAll(path) == want);
        // Nothing else in the drawing folder: no temporary file left behind.
        for (const auto& n : ListFolder(dir_))
            EXPECT_TRUE(n == "f.jww" || n == "plain") << n;
        // A version without images still saves.
        EXPECT_TRUE(doc.SaveToFile(Path("old.jww"), 699));
        qs::platform::RemoveFile(Path("old.jww"));
        qs::platform::RemoveFile(Path("plain"));
        doc.Clear();
    }
    // Later tests need the fixture's folder back.
    ImageFolder = imageDir_;
}

#ifndef _WIN32 // a file size limit stands for a full disk
// Each image here is over 2048 bytes, so a 1000-byte file size limit cuts every extraction short
// with EFBIG.
TEST_F(Images, AnImageCutShortWhileExtractedIsNotKept) {
    // The folder accepts only the first bytes of an image, as a full disk would.
    const Drawing d = WithTexts({Ref("a.png"), Ref("b.png")}, {}, {}, {"a.png", "b.png"});
    const std::string bytes = DrawingBytes(d);
    const std::string path = Put("f.jww", bytes);
    TJwwData doc;
    {
        // SIGXFSZ is ignored so that writing past the limit fails the write instead of ending the
        // process.
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        // Only the soft limit is lowered, so restoring the previous value afterwards is allowed.
        limit.rlim_cur = 1000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        // The limits and the signal handler are restored right after the load, before any
        // assertion can leave the block.
        const FileResult loaded = doc.LoadFromFile(path);
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, handler);
        // Short writes do not fail the load; they mark each image instead.
        ASSERT_TRUE(Succeeded(loaded));
    }
    ASSERT_EQ(doc.BindImageCount(), 2);
    EXPECT_TRUE(doc.BindImages()[0].ExtractFailed);
    EXPECT_TRUE(doc.BindImages()[1].ExtractFailed);
    EXPECT_TRUE(ListFolder(imageDir_).empty()) << "no partial image is left";
    // The save is refused as an image lost, with the system's reason it was lost.
    const FileResult saved = doc.SaveToFile(path, 700);
    EXPECT_TRUE(FailedWith(saved, FileFailure::ImageLost));
    // The error code carries the errno from the failed extraction.
    EXPECT_EQ(saved.error().code, EFBIG) << saved.error();
    EXPECT_TRUE(ReadAll(path) == bytes);
    // The refused save leaves no temporary file beside the drawing.
    EXPECT_EQ(ListFolder(dir_), std::vector<std::string>{"f.jww"});
}
#endif

} // namespace
} // namespace jwwtest
