// Saving over a drawing: the target is replaced whole or not at all.
#include "file_result.h"
#include "fixture.h"

#include "jww/images.h"

#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(Put("t.jww", original))));
    }
    std::vector<std::string> DrawingFolder() { return ListFolder(dir_); }
};

TEST_F(Save, ReplacesTheTargetAndLeavesNothingElse) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    ASSERT_TRUE(Succeeded(doc.SaveToFile(Path("t.jww"), 700)));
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
        ASSERT_TRUE(Succeeded(doc.SaveToFile(Path("t.jww"), 700)));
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
    ASSERT_TRUE(Succeeded(doc.SaveToFile(Path("link.jww"), 700)));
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
    ASSERT_TRUE(Succeeded(doc.SaveToFile(Path("expected.jww"), 700)));
    const std::string expected = ReadAll(Path("expected.jww"));
    ASSERT_TRUE(qs::platform::RemoveFile(Path("expected.jww")) == 0);

    { // dropped unfinished
        PendingSave pending;
        ASSERT_TRUE(Succeeded(doc.StartSave(Path("t.jww"), 700, pending)));
        EXPECT_TRUE(ReadAll(Path("t.jww")) == original);
        EXPECT_EQ(DrawingFolder().size(), 2u); // the drawing and the new file beside it
    }
    EXPECT_TRUE(ReadAll(Path("t.jww")) == original);
    EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});

    { // finished on another thread, after the document has moved on to another drawing
        PendingSave pending;
        ASSERT_TRUE(Succeeded(doc.StartSave(Path("t.jww"), 700, pending)));
        TJwwData other;
        ASSERT_TRUE(other.LoadFromFile(Path("t.jww")));
        FileResult finished;
        std::thread([&] { finished = pending.Finish(); }).join();
        EXPECT_TRUE(Succeeded(finished));
        EXPECT_TRUE(ReadAll(Path("t.jww")) == expected);
        EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});
    }

    { // the target became a folder before the end: it is no longer the file the save started
      // on, the folder stays, nothing is left beside it
        PendingSave pending;
        ASSERT_TRUE(Succeeded(doc.StartSave(Path("t.jww"), 700, pending)));
        ASSERT_EQ(qs::platform::RemoveFile(Path("t.jww")), 0);
        ASSERT_EQ(qs::platform::MakeFolder(Path("t.jww")), 0);
        const FileResult finished = pending.Finish();
        EXPECT_TRUE(FailedWith(finished, FileFailure::Changed));
        EXPECT_NE(finished.error().detail.find("t.jww"), std::string::npos) << finished.error();
        EXPECT_TRUE(Exists(Path("t.jww")));
        EXPECT_TRUE(ListFolder(Path("t.jww")).empty());
        EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});
    }
}

#ifndef _WIN32
// Also for the superuser, whom the system would let write it.
TEST_F(Save, ReadOnlyTargetIsRefused) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    ASSERT_EQ(::chmod(Path("t.jww").c_str(), 0444), 0);
    EXPECT_FALSE(doc.SaveToFile(Path("t.jww"), 700));
    EXPECT_TRUE(ReadAll(Path("t.jww")) == original);
    EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});
}
#endif

// Strings of 65,534 bytes and more have a stored form of their own (a 32-bit length): a memo,
// a text and a block name that long are saved whole and read back.
TEST_F(Save, LongStringsAreSavedWhole) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    doc.Header.Memo.assign(65536, 'm');
    doc.Texts[0].Text.assign(70000, 't');
    doc.BlockDefs[1].Name.assign(65534, 'n');
    ASSERT_TRUE(Succeeded(doc.SaveToFile(Path("t.jww"), 700)));
    TJwwData again;
    ASSERT_TRUE(Succeeded(again.LoadFromFile(Path("t.jww"))));
    EXPECT_EQ(again.Header.Memo, doc.Header.Memo);
    EXPECT_TRUE(again.Texts[0].Text == doc.Texts[0].Text);
    EXPECT_EQ(again.BlockDefs[1].Name, doc.BlockDefs[1].Name);
    ExpectSameBody(doc, again);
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
        FileResult saved;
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
        EXPECT_TRUE(Succeeded(doc.SaveToFile(Path("t.jww"), 700)));
    }
    EXPECT_EQ(ReadAll(Path("t.jww")).size(), size);
}
#endif

// A killed run's temporary drawings are removed by the next save into their folder; those of a
// writer that still runs (here or, holding its lock, on another machine) and every other file stay.
TEST_F(Save, TemporaryDrawingsOfKilledRunsAreRemoved) {
    char own[64];
    std::snprintf(own, sizeof own, ".qs-%08lx-0123456789abcdef.tmp",
                  qs::platform::ProcessId() & 0xFFFFFFFFul);
    // No process has the id 99999996 (0x05f5e0fc).
    const std::vector<std::string> kept = {own,
                                           ".qs-05f5e0fc-fedcba9876543210.tmp", // locked
                                           ".qs-05f5e0fc-0123456789abcdef.bak", // a kept copy
                                           ".qs-05f5e0fc.tmp",
                                           ".qs-05f5e0fc-0123456789abcdeg.tmp",
                                           "x.tmp"};
    const std::string dead = ".qs-05f5e0fc-0123456789abcdef.tmp";
    for (const auto& name : kept)
        WriteAll(Path(name), "a drawing being written");
    WriteAll(Path(dead), "left by a killed run");
    qs::platform::Handle locked = qs::platform::kNoHandle;
    ASSERT_EQ(qs::platform::OpenForReading(Path(kept[1]), locked), 0);
    ASSERT_EQ(qs::platform::LockFile(locked), 0);
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    ASSERT_TRUE(Succeeded(doc.SaveToFile(Path("t.jww"), 700)));
    qs::platform::Close(locked);
    std::vector<std::string> want = kept;
    want.push_back("t.jww");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(DrawingFolder(), want);
    // Once the lock is let go, the next run removes that one too.
    EXPECT_EQ(qs::platform::RemoveOrphanTemporaries(dir_), 1);
}

// A temporary name of fixed length: a drawing of the longest name the system allows saves, and a
// name that cannot be made ends the search at once.
TEST_F(Save, TemporaryNamesAreShortWhateverTheTargetsName) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    for (const std::size_t n : {200, 234, 250, 255}) {
        SCOPED_TRACE(n);
        const std::string name = std::string(n - 4, 'a') + ".jww";
        ASSERT_TRUE(Succeeded(doc.SaveToFile(Path(name), 700)));
        EXPECT_EQ(DrawingFolder(), (std::vector<std::string>{name, "t.jww"}));
        qs::platform::RemoveFile(Path(name));
    }
    std::string path;
    qs::platform::Handle file = qs::platform::kNoHandle;
    ASSERT_EQ(
        qs::platform::CreateShortNameBeside(Path(std::string(250, 'b') + ".xls"), file, path, 0666),
        0);
    qs::platform::Close(file);
    EXPECT_EQ(path.size(), Path("").size() + 11) << path;
    EXPECT_TRUE(path.ends_with(".xls"));
    EXPECT_EQ(ReadAll(path), "");
    qs::platform::RemoveFile(path);
#ifndef _WIN32
    const std::string tooLong = Path(std::string(300, 'c') + "/b.xls");
    EXPECT_EQ(qs::platform::CreateShortNameBeside(tooLong, file, path, 0666), ENAMETOOLONG);
    EXPECT_EQ(qs::platform::CreateTemporaryBeside(tooLong, file, path), ENAMETOOLONG);
#endif
}

#ifndef _WIN32
// Two ordinary users of one team, made by the test where it runs as the superuser (as CI does);
// none where users cannot be made.
struct TeamUsers {
    uid_t writer = 0, colleague = 0;
    gid_t team = 0, writerGroup = 0;
    bool ok = false;
};

TeamUsers MakeTeamUsers() {
    TeamUsers u;
    if (::geteuid() != 0) return u;
    if (!::getgrnam("qstestteam") && std::system("groupadd qstestteam >/dev/null 2>&1") != 0 &&
        !::getgrnam("qstestteam"))
        return u;
    for (const char* name : {"qstestwriter", "qstestcolleague"})
        if (!::getpwnam(name))
            std::system((std::string("useradd -M -N -G qstestteam -s /usr/sbin/nologin ") + name +
                         " >/dev/null 2>&1")
                            .c_str());
    // Each look-up answers in the same storage: its fields are taken before the next.
    const passwd* w = ::getpwnam("qstestwriter");
    if (!w) return u;
    u.writer = w->pw_uid;
    u.writerGroup = w->pw_gid;
    const passwd* c = ::getpwnam("qstestcolleague");
    if (!c) return u;
    u.colleague = c->pw_uid;
    const group* t = ::getgrnam("qstestteam");
    if (!t) return u;
    u.team = t->gr_gid;
    u.ok = true;
    return u;
}

// Runs step in a child process as the writer (member of the team); true when it answered true.
bool RunAsWriter(const TeamUsers& u, const std::function<bool()>& step) {
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t groups[] = {u.writerGroup, u.team};
        const bool as =
            ::setgroups(2, groups) == 0 && ::setgid(u.writerGroup) == 0 && ::setuid(u.writer) == 0;
        ::_exit(as && step() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Attribute(const std::string& path, const char* name) {
    std::string value(256, '\0');
    const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
    value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return value;
}

// An access control list giving the colleague and the group read and write, in the system's
// stored form.
std::string AccessControlList(uid_t colleague) {
    std::string acl;
    auto add32 = [&](std::uint32_t v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
    auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        acl.append(reinterpret_cast<const char*>(&tag), 2);
        acl.append(reinterpret_cast<const char*>(&perm), 2);
        add32(id);
    };
    add32(2);
    entry(0x01, 6, ~0u);       // owner
    entry(0x02, 6, colleague); // the colleague
    entry(0x04, 6, ~0u);       // group
    entry(0x10, 6, ~0u);       // mask
    entry(0x20, 4, ~0u);       // others
    return acl;
}

// An import by one member of a team: the drawing keeps its owner, group, mode, set-id bits, access
// control list, attributes and other names, or is refused, and never changes hands.
TEST_F(Save, AnotherUsersSaveKeepsWhatProtectsTheDrawing) {
    const TeamUsers u = MakeTeamUsers();
    if (!u.ok) GTEST_SKIP() << "users can be made only by the superuser";
    // The folders are the team's.
    const std::string top = dir_.substr(0, dir_.size() - 2);
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir_.c_str(), 0, u.team), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 02775), 0);
    Drawing d;
    d.header = CanonicalHeader(600);
    d.items = {MakeLine(1), MakeText("text")};
    const std::string bytes = DrawingBytes(d);
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool acl, attribute, secondName;
        bool saves;
    };
    const Case cases[] = {
        {"a colleague's drawing, shared with the team", u.colleague, u.team, 0664, false, false,
         false, true},
        {"own drawing of the team, with a list and an attribute", u.writer, u.team, 0664, true,
         true, false, true},
        {"own drawing with set-id bits", u.writer, u.team, 06764, false, false, false, true},
        {"a colleague's drawing with a list", u.colleague, u.team, 0664, true, true, false, true},
        {"own drawing with a second name", u.writer, u.writerGroup, 0644, false, false, true, true},
        {"own read-only drawing", u.writer, u.writerGroup, 0444, false, false, false, false},
        {"a colleague's drawing the team may only read", u.colleague, u.team, 0644, false, false,
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Put("shared.jww", bytes);
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const std::string acl = AccessControlList(u.colleague);
        if (c.acl) {
            ASSERT_EQ(
                ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
        }
        if (c.attribute) {
            ASSERT_EQ(::setxattr(path.c_str(), "user.note", "kept", 4, 0), 0);
        }
        const std::string other = Path("other name.jww");
        if (c.secondName) {
            ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);

        const bool saved = RunAsWriter(u, [&] {
            TJwwData doc;
            if (!doc.LoadFromFile(path)) return false;
            doc.Header.Memo = "new memo";
            return static_cast<bool>(doc.SaveToFile(path, 600));
        });
        EXPECT_EQ(saved, c.saves);
        TJwwData check;
        ASSERT_TRUE(check.ReadMemo(path));
        EXPECT_EQ(check.Header.Memo, c.saves ? "new memo" : d.header.memo);
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.group);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        if (c.acl) {
            EXPECT_TRUE(Attribute(path, "system.posix_acl_access") == acl);
        }
        if (c.attribute) {
            EXPECT_EQ(Attribute(path, "user.note"), "kept");
        }
        if (c.secondName) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_nlink, 2u);
            ASSERT_TRUE(check.ReadMemo(other));
            EXPECT_EQ(check.Header.Memo, "new memo");
            ::unlink(other.c_str());
        }
        EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"shared.jww"});
        ::unlink(path.c_str());
    }
}
// A link that another user put into a folder others may write is not followed by a save, which
// would otherwise write over the file it leads to (one of the user's own): not in a team's
// folder (group-writable), nor in a sticky one open to all. A link of the user's own, or of the
// folder's owner, or in a folder only its owner may write, is followed.
TEST_F(Save, ALinkAnotherUserPutInASharedFolderIsNotFollowed) {
    const TeamUsers u = MakeTeamUsers();
    if (!u.ok) GTEST_SKIP() << "users can be made only by the superuser";
    const std::string top = dir_.substr(0, dir_.size() - 2);
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // The writer's own file, in a folder of the writer's.
    const std::string home = Path("home");
    ASSERT_EQ(qs::platform::MakeFolder(home), 0);
    ASSERT_EQ(::chown(home.c_str(), u.writer, u.writerGroup), 0);
    const std::string notes = home + "/notes.txt";
    Drawing d;
    d.header = CanonicalHeader(600);
    d.items = {MakeLine(1)};
    const std::string drawing = Put("drawing.jww", DrawingBytes(d));
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"a colleague's link in the team's folder", 02775, 0, u.colleague, false},
        {"a colleague's link in a sticky folder open to all", 01777, 0, u.colleague, false},
        {"the user's own link in the team's folder", 02775, 0, u.writer, true},
        {"the folder owner's link", 02775, u.colleague, u.colleague, true},
        {"a colleague's link in a folder only its owner writes", 0755, 0, u.colleague, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string share = Path("share");
        ASSERT_EQ(qs::platform::MakeFolder(share), 0);
        ASSERT_EQ(::chown(share.c_str(), c.folderOwner, u.team), 0);
        ASSERT_EQ(::chmod(share.c_str(), c.folderMode), 0);
        const std::string link = share + "/x.jww";
        ASSERT_EQ(::symlink(notes.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, u.team), 0);
        WriteAll(notes, "my notes");
        ASSERT_EQ(::chown(notes.c_str(), u.writer, u.writerGroup), 0);

        const bool asExpected = RunAsWriter(u, [&] {
            TJwwData doc;
            if (!doc.LoadFromFile(drawing)) return false;
            const FileResult saved = doc.SaveToFile(link, 600);
            return c.followed ? static_cast<bool>(saved)
                              : saved.error().kind == FileFailure::UntrustedLink;
        });
        EXPECT_TRUE(asExpected);
        if (c.followed) {
            EXPECT_TRUE(ReadAll(notes) == ReadAll(drawing));
        } else {
            EXPECT_EQ(ReadAll(notes), "my notes");
        }
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ::unlink(link.c_str());
        ::rmdir(share.c_str());
        ::unlink(notes.c_str());
    }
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
    const FileResult saved = doc.SaveToFile(Path("t.jww"), 700);
    EXPECT_FALSE(saved);
    EXPECT_NE(saved.error().detail.find("Permission denied"), std::string::npos) << saved.error();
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
    const FileResult saved = doc.SaveToFile(Path("t.jww"), 700);
    CloseHandle(held);
    EXPECT_FALSE(saved);
    EXPECT_NE(saved.error().detail.find("in use by another program"), std::string::npos)
        << saved.error();
    EXPECT_TRUE(ReadAll(Path("t.jww")) == original);
    EXPECT_EQ(DrawingFolder(), std::vector<std::string>{"t.jww"});
    // Once let go, the same save goes through.
    EXPECT_TRUE(Succeeded(doc.SaveToFile(Path("t.jww"), 700)));
    EXPECT_FALSE(ReadAll(Path("t.jww")) == original);
}

TEST_F(Save, KeepsTheAttributesOfTheTarget) {
    TJwwData doc;
    std::string original;
    LoadSample(doc, original);
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesW(Wide(Path("t.jww")).c_str(), attributes));
    ASSERT_TRUE(Succeeded(doc.SaveToFile(Path("t.jww"), 700)));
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
    ASSERT_TRUE(Succeeded(doc.SaveToFile(path, 700)));
    const std::string saved = ReadAll(path);
    EXPECT_FALSE(saved.empty());
    TJwwData again;
    ASSERT_TRUE(Succeeded(again.LoadFromFile(path)));
    ASSERT_TRUE(Succeeded(again.SaveToFile(path, 700)));
    EXPECT_TRUE(ReadAll(path) == saved);
    EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"平面図.jww"});
}
#endif

} // namespace
} // namespace jwwtest
