// What an import writes: the drawing's own bytes with the memo alone replaced, and only over the
// file it read. And the platform's knowledge of which file a path names, which that rests on.
#include "file_result.h"
#include "fixture.h"

#include "platform/platform.h"
#include "platform/replace.h"

#include <chrono>
#include <functional>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#undef ReplaceFile // a macro of windows.h, not the platform layer's function
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jwwtest {
namespace {

using namespace qs::jww;
namespace platform = qs::platform;

// A second name of a file.
bool MakeHardLink(const std::string& existing, const std::string& name) {
#ifdef _WIN32
    return CreateHardLinkW(platform::ToWide(name).c_str(), platform::ToWide(existing).c_str(),
                           nullptr) != 0;
#else
    return ::link(existing.c_str(), name.c_str()) == 0;
#endif
}

// Another program's save, as text editors and drawing programs make it: a new file renamed over
// the old one, or the old one written over.
void RenameOver(const std::string& path, std::string_view bytes) {
    const std::string fresh = path + ".colleague";
    WriteAll(fresh, bytes);
    ASSERT_EQ(platform::ReplaceFile(fresh, path), 0);
}
void WriteOverInPlace(const std::string& path, std::string_view bytes) {
    platform::Handle f = platform::kNoHandle;
    ASSERT_EQ(platform::CreateForWriting(path, platform::Create::Existing, 0666, f), 0);
    ASSERT_EQ(platform::SetFileSize(f, 0), 0);
    ASSERT_EQ(platform::Write(f, bytes.data(), bytes.size()), 0);
    ASSERT_EQ(platform::Close(f), 0);
}

// The status of a path and of the same file open: identified, one file, its names counted, on
// every system; another file, or the same one written, is told apart.
TEST_F(JwwTest, StatusTellsWhichFileAPathNames) {
    const std::string a = Put("a.jww", "first content");
    const std::string b = Put("b.jww", "first content");
    platform::Status byPath, byHandle, other;
    ASSERT_EQ(platform::GetStatus(a, byPath), 0);
    ASSERT_EQ(platform::GetStatus(b, other), 0);
    platform::Handle f = platform::kNoHandle;
    platform::Status opened;
    ASSERT_EQ(platform::OpenForReading(a, f, &opened), 0);
    ASSERT_EQ(platform::GetStatus(f, byHandle), 0);
    for (const platform::Status* st : {&byPath, &byHandle, &other}) {
        EXPECT_TRUE(st->identified);
        EXPECT_EQ(st->links, 1u);
        EXPECT_EQ(st->kind, platform::Kind::Regular);
        EXPECT_EQ(st->size, 13u);
    }
    EXPECT_TRUE(platform::SameFile(byPath, byHandle));
    EXPECT_TRUE(platform::Unchanged(byPath, byHandle));
    EXPECT_FALSE(platform::SameFile(byPath, other));
    EXPECT_FALSE(platform::Unchanged(byPath, other));
    // Where the open tells it all (Linux), it tells the same.
    if (opened.identified) {
        EXPECT_TRUE(platform::Unchanged(byPath, opened));
    }
    platform::Close(f);

    // A second name: counted by path and by handle, and the same file whichever name.
    ASSERT_TRUE(MakeHardLink(a, Path("second name.jww")));
    platform::Status first, second;
    ASSERT_EQ(platform::GetStatus(a, first), 0);
    ASSERT_EQ(platform::GetStatus(Path("second name.jww"), second), 0);
    EXPECT_EQ(first.links, 2u);
    EXPECT_EQ(second.links, 2u);
    EXPECT_TRUE(platform::SameFile(first, second));
    ASSERT_EQ(platform::OpenForReading(Path("second name.jww"), f), 0);
    ASSERT_EQ(platform::GetStatus(f, byHandle), 0);
    platform::Close(f);
    EXPECT_EQ(byHandle.links, 2u);
    EXPECT_TRUE(platform::SameFile(first, byHandle));

    // Written over in place: the same file, changed; another file renamed over it: another.
    platform::Status now;
    WriteOverInPlace(a, "other content, longer");
    ASSERT_EQ(platform::GetStatus(a, now), 0);
    EXPECT_TRUE(platform::SameFile(first, now));
    EXPECT_FALSE(platform::Unchanged(first, now));
    RenameOver(a, "first content");
    ASSERT_EQ(platform::GetStatus(a, now), 0);
    EXPECT_FALSE(platform::SameFile(first, now));
    EXPECT_FALSE(platform::Unchanged(first, now));
    // A folder is identified too; nothing there is ENOENT.
    ASSERT_EQ(platform::GetStatus(dir_, now), 0);
    EXPECT_EQ(now.kind, platform::Kind::Folder);
    EXPECT_TRUE(now.identified);
    EXPECT_EQ(platform::GetStatus(Path("none.jww"), now), ENOENT);
}

// The drawing's bytes as an import must leave them: everything as it was but the memo, the
// header's first string, right after the signature and the version.
std::string WithMemo(const std::string& bytes, std::string_view memo) {
    Bytes oldMemo;
    const auto first = static_cast<unsigned char>(bytes[12]);
    const std::size_t oldLength =
        first != 0xFF ? 1 + first
                      : 3 + (static_cast<unsigned char>(bytes[13]) |
                             static_cast<std::size_t>(static_cast<unsigned char>(bytes[14])) << 8);
    Bytes b;
    b.raw(std::string_view(bytes).substr(0, 12));
    b.str(memo);
    b.raw(std::string_view(bytes).substr(12 + oldLength));
    return b.data();
}

class MemoSave : public JwwTest {
protected:
    // An import of one drawing: opened, loaded whole, written with the new memo and finished;
    // between runs after the load, beforeFinish after the new file is written.
    FileResult Import(const std::string& path, std::string_view memo,
                      const std::function<void()>& between = {},
                      const std::function<void()>& beforeFinish = {}) {
        DrawingFile file;
        TJwwData doc;
        if (FileResult opened = file.Open(path); !opened) return opened;
        if (FileResult memoRead = file.ReadMemo(doc); !memoRead) return memoRead;
        if (FileResult loaded = file.Load(doc); !loaded) return loaded;
        if (between) between();
        PendingSave pending;
        if (FileResult started = file.StartMemoSave(memo, pending); !started) return started;
        if (beforeFinish) beforeFinish();
        return pending.Finish();
    }
};

// Every drawing of the corpus: the whole writer gives it back byte for byte, and the import's
// output is exactly the whole writer's with the new memo (short, empty, in the long form, and
// from a long memo back to a short one).
TEST_F(MemoSave, OnTheCorpusTheImportWritesWhatTheWholeWriterWrites) {
    const std::vector<std::string> memos = {"new\r\n", "", std::string(300, 'm') + "\r\nlow",
                                            "\x90\x56\x82\xB5\x82\xA2\r\n\x89\xBA\x92\x69", "x"};
    for (std::int32_t v : {220, 223, 225, 230, 300, 350, 351, 419, 420, 600, 699, 700}) {
        for (const std::string& memo : memos) {
            SCOPED_TRACE("version " + std::to_string(v) + ", memo " + Hex(memo, 8));
            Drawing d = EveryKindDrawing(v);
            const std::string bytes = DrawingBytes(d);
            const std::string path = Put("d.jww", bytes);
            TJwwData doc;
            ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
            ASSERT_TRUE(Succeeded(doc.SaveToFile(Path("whole.jww"), v)));
            ASSERT_TRUE(ReadAll(Path("whole.jww")) == bytes) << "the whole writer round trip";
            doc.Header.Memo = memo;
            ASSERT_TRUE(Succeeded(doc.SaveToFile(Path("whole.jww"), v)));
            d.header.memo = memo;
            const std::string expected = DrawingBytes(d);
            ASSERT_TRUE(ReadAll(Path("whole.jww")) == expected);
            doc.Clear(); // and its images with it

            ASSERT_TRUE(Succeeded(Import(path, memo)));
            EXPECT_TRUE(ReadAll(path) == expected);
            // And from there back to a short memo.
            ASSERT_TRUE(Succeeded(Import(path, "back")));
            EXPECT_TRUE(ReadAll(path) == WithMemo(bytes, "back"));
            EXPECT_EQ(ListFolder(dir_), (std::vector<std::string>{"d.jww", "whole.jww"}));
            EXPECT_TRUE(ListFolder(imageDir_).empty()) << "the import extracts no image";
        }
    }
}

// A drawing as another program leaves it, which the whole writer would not give back as it was:
// empty colour and line type names, bytes in the reserved words, a tail word below 10, undefined
// pen values, an image nothing refers to, bytes after the last section, and objects of a class
// the reader passes over. Only its memo changes; the whole writer (resave) would change more, and
// refuses it outright for the objects it passes over.
TEST_F(MemoSave, KeepsEveryByteButTheMemo) {
    for (const bool passedOver : {false, true}) {
        SCOPED_TRACE(passedOver ? "with objects the reader passes over" : "without");
        Drawing d = EveryKindDrawing(700);
        for (auto& c : d.header.colorsEx)
            c.name.clear();
        for (auto& t : d.header.lineTypesEx)
            t.name.clear();
        d.header.reserved[3] = 0x5A5A;
        d.header.a[5] = 77;
        d.header.g11 = 3;
        d.items.push_back(MakeLine(40, Attr{0, 250, 9999}));
        d.images.push_back(Image{"unreferenced.png", std::string(4000, 'u'), {}});
        if (passedOver) {
            d.items.insert(d.items.begin() + 2, UnknownClass{"CDataFoo"});
            d.defs[1].items.insert(d.defs[1].items.begin(), UnknownClass{"CDataList"});
        }
        const std::string bytes = DrawingBytes(d) + "trailing bytes";
        const std::string path = Put("t.jww", bytes);

        TJwwData doc;
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(path)));
        EXPECT_EQ(doc.UnreadObjectCount > 0, passedOver);
        const FileResult whole = doc.SaveToFile(Path("whole.jww"), 700);
        if (passedOver) {
            EXPECT_TRUE(FailedWith(whole, FileFailure::Unwritable));
        } else {
            ASSERT_TRUE(Succeeded(whole));
            EXPECT_FALSE(ReadAll(Path("whole.jww")) == bytes) << "the whole writer normalises";
            platform::RemoveFile(Path("whole.jww"));
        }

        const std::string memo = "\x94\x7A\x92\x75\x90\x7D\r\n\x95\x7E\x92\x6E"; // 配置図 / 敷地
        ASSERT_TRUE(Succeeded(Import(path, memo)));
        const std::string after = ReadAll(path);
        EXPECT_TRUE(after == WithMemo(bytes, memo))
            << "sizes " << after.size() << " and " << WithMemo(bytes, memo).size();
        // The image's bytes are among them.
        EXPECT_NE(after.find(d.images[0].data), std::string::npos);
        EXPECT_NE(after.find(std::string(4000, 'u')), std::string::npos);
        TJwwData again;
        ASSERT_TRUE(Succeeded(again.LoadFromFile(path)));
        EXPECT_EQ(again.Header.Memo, memo);
        EXPECT_EQ(again.UnreadObjectCount, doc.UnreadObjectCount);
        EXPECT_EQ(ListFolder(dir_), std::vector<std::string>{"t.jww"});
    }
}

// The import still loads the whole drawing first: one that does not load is not written.
TEST_F(MemoSave, ADrawingThatDoesNotLoadIsNotWritten) {
    const std::string bytes = DrawingBytes(EveryKindDrawing(600));
    const std::string path = Put("cut.jww", bytes.substr(0, bytes.size() - 40));
    const FileResult r = Import(path, "new\r\n");
    EXPECT_TRUE(FailedWith(r, FileFailure::Damaged));
    EXPECT_TRUE(ReadAll(path) == bytes.substr(0, bytes.size() - 40));
    EXPECT_EQ(ListFolder(dir_), std::vector<std::string>{"cut.jww"});
    // Nor is a drawing whose document was never loaded.
    DrawingFile file;
    ASSERT_TRUE(Succeeded(file.Open(Put("d.jww", bytes))));
    PendingSave pending;
    EXPECT_FALSE(file.StartMemoSave("x", pending));
    EXPECT_TRUE(ReadAll(Path("d.jww")) == bytes);
}

// A colleague saves the drawing between the import's load and its replace, by renaming a new
// file over it or by writing over it, or puts another file in its place: the colleague's version
// stays, the row is refused as changed, and nothing is left beside it. Also where the drawing
// has a second name and would be written over in place.
TEST_F(MemoSave, AColleaguesSaveBetweenLoadAndReplaceStays) {
    const std::string bytes = DrawingBytes(EveryKindDrawing(600));
    Drawing theirs = EveryKindDrawing(600);
    theirs.header.memo = "colleague's memo";
    const std::string colleague = DrawingBytes(theirs);
    // The same size as the drawing, written later: told by its time alone.
    std::string sameSize = bytes;
    sameSize[sameSize.size() - 9] ^= 0x55;
    struct Case {
        const char* name;
        bool afterStart; // after the new file is written rather than right after the load
        bool secondName; // the drawing has another name: written over in place
        std::function<void(const std::string& path)> colleagueSaves;
    };
    const auto wait = [] { // a later time than the load's, on every file system's clock
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    };
    const std::vector<Case> cases = {
        {"renamed over after the load", false, false,
         [&](const std::string& p) { RenameOver(p, colleague); }},
        {"renamed over after the new file is written", true, false,
         [&](const std::string& p) { RenameOver(p, colleague); }},
        {"written over after the load", false, false,
         [&](const std::string& p) { WriteOverInPlace(p, colleague); }},
        {"written over, same size, after the new file is written", true, false,
         [&](const std::string& p) {
             wait();
             WriteOverInPlace(p, sameSize);
         }},
        {"removed after the load", false, false,
         [&](const std::string& p) { ASSERT_EQ(platform::RemoveFile(p), 0); }},
        {"a second name, written over after the load", false, true,
         [&](const std::string& p) { WriteOverInPlace(p, colleague); }},
        {"a second name, written over, same size, before the replace", true, true,
         [&](const std::string& p) {
             wait();
             WriteOverInPlace(p, sameSize);
         }},
        {"a second name, renamed over before the replace", true, true,
         [&](const std::string& p) { RenameOver(p, colleague); }},
#ifndef _WIN32 // links need no privilege here
        {"a link to another file of the user's put in its place", false, false,
         [&](const std::string& p) {
             WriteAll(Path("notes.txt"), "notes");
             ASSERT_EQ(platform::RemoveFile(p), 0);
             ASSERT_EQ(::symlink(Path("notes.txt").c_str(), p.c_str()), 0);
         }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Put("x.jww", bytes);
        if (c.secondName) {
            ASSERT_TRUE(MakeHardLink(path, Path("other name.jww")));
        }
        std::string left;
        const auto colleagueSaves = [&] {
            c.colleagueSaves(path);
            left = ReadAll(path);
        };
        const FileResult r = c.afterStart ? Import(path, "mine\r\n", {}, colleagueSaves)
                                          : Import(path, "mine\r\n", colleagueSaves);
        EXPECT_TRUE(FailedWith(r, FileFailure::Changed));
        EXPECT_TRUE(ReadAll(path) == left) << "the colleague's version stays";
        if (Exists(Path("notes.txt"))) {
            EXPECT_EQ(ReadAll(Path("notes.txt")), "notes");
        }
        for (const std::string& name : ListFolder(dir_))
            EXPECT_TRUE(name == "x.jww" || name == "other name.jww" || name == "notes.txt") << name;
        platform::RemoveFile(path);
        platform::RemoveFile(Path("other name.jww"));
        platform::RemoveFile(Path("notes.txt"));
    }

    // Undisturbed, a drawing with a second name is written in place: both names show it.
    const std::string path = Put("x.jww", bytes);
    ASSERT_TRUE(MakeHardLink(path, Path("other name.jww")));
    ASSERT_TRUE(Succeeded(Import(path, "mine\r\n")));
    EXPECT_TRUE(ReadAll(path) == WithMemo(bytes, "mine\r\n"));
    EXPECT_TRUE(ReadAll(Path("other name.jww")) == WithMemo(bytes, "mine\r\n"));
    platform::Status st;
    ASSERT_EQ(platform::GetStatus(path, st), 0);
    EXPECT_EQ(st.links, 2u);
    EXPECT_EQ(ListFolder(dir_), (std::vector<std::string>{"other name.jww", "x.jww"}));
}

// A whole save (resave) given the status its load read the drawing with checks the same.
TEST_F(MemoSave, AWholeSaveOverTheFileReadChecksItToo) {
    const std::string path = Put("x.jww", DrawingBytes(EveryKindDrawing(700)));
    TJwwData doc;
    platform::Status read;
    ASSERT_TRUE(Succeeded(doc.LoadFromFile(path, &read)));
    EXPECT_TRUE(read.identified);
    RenameOver(path, "a colleague's drawing");
    EXPECT_TRUE(FailedWith(doc.SaveToFile(path, 700, &read), FileFailure::Changed));
    EXPECT_EQ(ReadAll(path), "a colleague's drawing");
    ASSERT_TRUE(Succeeded(doc.SaveToFile(path, 700)));
}

} // namespace
} // namespace jwwtest
