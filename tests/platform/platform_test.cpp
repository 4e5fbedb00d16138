// The system layer's answers to what other users, killed runs and interrupts leave: clean-up that
// touches only this user's own files, the names and protection of what a save makes beside a
// file, and the stop at an interrupt.
#include "platform/platform.h"
#include "platform/replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include "test_users.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
namespace platform = qs::platform;

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(fs::u8path(path), std::ios::binary | std::ios::trunc) << bytes;
}

class PlatformTest : public testing::Test {
protected:
    void SetUp() override {
        std::string root;
        ASSERT_EQ(
            platform::MakePrivateFolder(platform::TemporaryFolder(), "qs-platform-test-", root), 0);
        dir_ = root + platform::kSeparator;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(fs::u8path(dir_), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(fs::u8path(dir_), ignored);
    }
    std::string Path(const std::string& name) const { return dir_ + name; }
    std::vector<std::string> Names(const std::string& folder) const {
        std::vector<std::string> names;
        platform::ListFolder(folder, names);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_; // with a trailing separator
};

// The copy a write over a file in place keeps is named after the file, so that a later run finds
// it from the file's name alone; a name too long for that keeps its start and a digest of the
// whole name, within the 255 bytes every system allows, never cutting a character.
TEST_F(PlatformTest, KeptCopiesAreNamedAfterTheirFile) {
    EXPECT_EQ(platform::KeptCopyPath(Path("plan.jww")), Path("plan.jww.qsbak"));
    EXPECT_EQ(platform::KeptCopyPath("plan.jww"), "plan.jww.qsbak");
    const std::string fits(249, 'a');
    EXPECT_EQ(platform::KeptCopyPath(Path(fits)), Path(fits + ".qsbak"));
    // 84 characters of three bytes each (252 bytes), and two such names that differ only at
    // their end.
    std::string japanese;
    for (int i = 0; i < 84; ++i)
        japanese += "\xE5\x9B\xB3"; // 図
    const std::string one = japanese + ".jww", other = japanese + ".JWW";
    const std::string a = platform::KeptCopyPath(Path(one)),
                      b = platform::KeptCopyPath(Path(other));
    EXPECT_NE(a, b);
    for (const std::string& copy : {a, b}) {
        const std::string name = copy.substr(dir_.size());
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_TRUE(name.ends_with(".qsbak")) << name;
        EXPECT_EQ(name.size() - 6 - 17 - name.find('~'), 0u) << name; // "~" + 16 digits
        EXPECT_EQ(name.find('~') % 3, 0u) << "a character was cut: " << name;
        EXPECT_EQ(platform::KeptCopyPath(Path(one)), a) << "the same name on every run";
    }
    // Such a copy can be made.
    platform::Handle file = platform::kNoHandle;
    ASSERT_EQ(platform::CreateForWriting(a, platform::Create::Exclusive, 0600, file), 0);
    platform::Close(file);
    EXPECT_TRUE(platform::IsFile(a));
}

// A file written over in place is blanked at its start first and written there last: a file cut
// by an interruption never passes for a whole one, and what FindKeptCopy tells follows from it.
TEST_F(PlatformTest, AKeptCopyIsFoundWithWhatItsFileHolds) {
    const std::string file = Path("t.jww"), copy = Path("t.jww.qsbak");
    Put(file, "JwwData. new content");
    EXPECT_TRUE(platform::FindKeptCopy(file).path.empty());
    Put(copy, "JwwData. old content");
    struct Case {
        const char* name;
        std::string content;
        bool cut;
    } const cases[] = {
        {"written whole", "JwwData. new content", false},
        {"blanked start", std::string(4096, '\0') + "rest", true},
        {"cut while blanked", std::string(100, '\0'), true},
        {"emptied", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(file, c.content);
        const platform::KeptCopy found = platform::FindKeptCopy(file);
        EXPECT_EQ(found.path, copy);
        EXPECT_EQ(found.cut, c.cut);
        EXPECT_FALSE(found.inUse);
        // Nothing else is written while it lies there.
        platform::Replacement replacement;
        const platform::ReplaceError refused = replacement.Start(file);
        EXPECT_EQ(refused.step, platform::ReplaceStep::CopyLeft);
        EXPECT_EQ(refused.code, EEXIST);
        EXPECT_EQ(refused.keptCopy, copy);
    }
    // Held by a write running now.
    platform::Handle held = platform::kNoHandle;
    ASSERT_EQ(platform::OpenForReading(copy, held), 0);
    ASSERT_EQ(platform::LockFile(held), 0);
    EXPECT_TRUE(platform::FindKeptCopy(file).inUse);
    platform::Replacement replacement;
    EXPECT_EQ(replacement.Start(file).code, EBUSY);
    EXPECT_EQ(platform::PutBackKeptCopy(file).code, EBUSY);
    EXPECT_EQ(Slurp(copy), "JwwData. old content");
    platform::Close(held);
    // Put back: the file's own bytes, the copy gone.
    EXPECT_FALSE(platform::PutBackKeptCopy(file));
    EXPECT_EQ(Slurp(file), "JwwData. old content");
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"t.jww"});
    const platform::ReplaceError none = platform::PutBackKeptCopy(file);
    EXPECT_EQ(none.step, platform::ReplaceStep::CopyLeft);
    EXPECT_EQ(none.code, ENOENT);
}

// The file a spreadsheet application writes for a save over a workbook is made exclusively with
// the protection it keeps: the workbook's, or this user's alone while it cannot be given.
TEST_F(PlatformTest, AReservedFileIsMadeExclusivelyWithItsFinalProtection) {
#ifndef _WIN32
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct Case {
        const char* name;
        mode_t book; // 0: no workbook yet
        mode_t reserved;
    } const cases[] = {
        {"a private workbook", 0600, 0600},
        {"a workbook its group reads", 0640, 0640},
        {"a new workbook", 0, static_cast<mode_t>(0666 & ~mask)},
    };
#else
    struct Case {
        const char* name;
        int book;
    } const cases[] = {{"a workbook", 1}, {"a new workbook", 0}};
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string book = Path("book.xls");
        platform::RemoveFile(book);
        if (c.book != 0) Put(book, "old workbook");
#ifndef _WIN32
        if (c.book != 0) {
            ASSERT_EQ(::chmod(book.c_str(), c.book), 0);
        }
#endif
        platform::Replacement replacement;
        ASSERT_FALSE(replacement.Start(book));
        std::string reserved;
        ASSERT_FALSE(replacement.Reserve(reserved));
        platform::Status st;
        ASSERT_EQ(platform::GetStatus(reserved, st, false), 0);
        EXPECT_EQ(st.kind, platform::Kind::Regular);
        EXPECT_EQ(st.size, 0u);
#ifndef _WIN32
        EXPECT_EQ(st.mode, c.reserved);
#endif
        // The program that writes it finds it there, and gives it its content.
        platform::Handle file = platform::kNoHandle;
        ASSERT_EQ(platform::CreateForWriting(reserved, platform::Create::Truncate, 0666, file), 0);
        ASSERT_EQ(platform::Write(file, "new workbook", 12), 0);
        platform::Close(file);
        EXPECT_FALSE(replacement.Finish());
        EXPECT_EQ(Slurp(book), "new workbook");
        EXPECT_EQ(Names(dir_), std::vector<std::string>{"book.xls"});
    }
}

// Opening for writing never goes through a link in the name's last part, and never waits for a
// reader of a FIFO.
TEST_F(PlatformTest, WritingNeverGoesThroughALink) {
    const std::string victim = Path("notes.txt");
    Put(victim, "the user's notes");
#ifndef _WIN32
    ASSERT_EQ(::symlink(victim.c_str(), Path("~qs1234.xls").c_str()), 0);
    ASSERT_EQ(::mkfifo(Path("fifo.xls").c_str(), 0600), 0);
#else
    // Wine answers that it made the link but makes none.
    CreateSymbolicLinkW(platform::ToWide(Path("~qs1234.xls")).c_str(),
                        platform::ToWide(victim).c_str(), 0);
    const DWORD link = GetFileAttributesW(platform::ToWide(Path("~qs1234.xls")).c_str());
    if (link == INVALID_FILE_ATTRIBUTES || !(link & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no symbolic links here";
#endif
    for (const auto mode :
         {platform::Create::Truncate, platform::Create::Exclusive, platform::Create::Existing}) {
        platform::Handle file = platform::kNoHandle;
        const int e = platform::CreateForWriting(Path("~qs1234.xls"), mode, 0666, file);
        EXPECT_NE(e, 0);
        if (e == 0) platform::Close(file);
        EXPECT_EQ(Slurp(victim), "the user's notes");
    }
#ifndef _WIN32
    platform::Handle file = platform::kNoHandle;
    EXPECT_EQ(platform::CreateForWriting(Path("fifo.xls"), platform::Create::Truncate, 0666, file),
              EISDIR);
#endif
}

#ifndef _WIN32

// Makes a folder like an image folder of a killed run (process 99999996) holding one file.
void PlantFolder(const std::string& path, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    Put(path + "/image1", "image");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A left-over folder or file is removed only when it is this user's own, private and no link:
// links planted under their names, folders others may use, files held or of other names stay,
// and so does what a link leads to.
TEST_F(PlatformTest, CleanUpRemovesOnlyThisUsersOwnFiles) {
    const std::string docs = Path("docs");
    ASSERT_EQ(::mkdir(docs.c_str(), 0700), 0);
    Put(docs + "/report.txt", "the user's report");
    const std::string temp = Path("temp");
    ASSERT_EQ(::mkdir(temp.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(temp.c_str(), 0777), 0); // a temporary folder anyone may write, not sticky

    struct FolderCase {
        const char* name;
        std::function<void(const std::string&)> plant;
        int answer;
    } const folders[] = {
        {"a link to the user's documents",
         [&](const std::string& p) { ASSERT_EQ(::symlink(docs.c_str(), p.c_str()), 0); }, EPERM},
        {"a folder others may read", [](const std::string& p) { PlantFolder(p, 0755); }, EPERM},
        {"a folder with a sub-folder",
         [](const std::string& p) {
             PlantFolder(p, 0700);
             ASSERT_EQ(::mkdir((p + "/inner").c_str(), 0700), 0);
         },
         ENOTEMPTY},
        {"a private folder with a link to the user's report",
         [&](const std::string& p) {
             PlantFolder(p, 0700);
             ASSERT_EQ(::symlink((docs + "/report.txt").c_str(), (p + "/image2").c_str()), 0);
         },
         0},
        {"a plain file", [](const std::string& p) { Put(p, "x"); }, EPERM},
    };
    for (const auto& c : folders) {
        SCOPED_TRACE(c.name);
        const std::string name = "quillstone-99999996-abcdef";
        c.plant(temp + "/" + name);
        EXPECT_EQ(platform::RemovePrivateFolder(temp, name), c.answer);
        EXPECT_EQ(Slurp(docs + "/report.txt"), "the user's report");
        EXPECT_EQ(Names(docs), std::vector<std::string>{"report.txt"});
        EXPECT_EQ(Names(temp).size(), c.answer == 0 ? 0u : 1u);
        std::error_code ignored;
        fs::remove_all(temp + "/" + name, ignored);
    }

    struct FileCase {
        const char* name;
        std::function<void(const std::string&)> plant;
        int answer;
    } const files[] = {
        {"a file of a killed run", [](const std::string& p) { Put(p, "x"); }, 0},
        {"a link to the user's report",
         [&](const std::string& p) {
             ASSERT_EQ(::symlink((docs + "/report.txt").c_str(), p.c_str()), 0);
         },
         EPERM},
        {"a second name of the user's report",
         [&](const std::string& p) {
             ASSERT_EQ(::link((docs + "/report.txt").c_str(), p.c_str()), 0);
         },
         EPERM},
        {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, EPERM},
    };
    for (const auto& c : files) {
        SCOPED_TRACE(c.name);
        const std::string name = ".qs-05f5e0fc-0123456789abcdef.tmp";
        c.plant(temp + "/" + name);
        EXPECT_EQ(platform::RemoveAbandonedFile(temp, name), c.answer);
        EXPECT_EQ(Slurp(docs + "/report.txt"), "the user's report");
        EXPECT_EQ(Names(temp).size(), c.answer == 0 ? 0u : 1u);
        std::error_code ignored;
        fs::remove_all(temp + "/" + name, ignored);
    }
    // A file whose writer still holds it (here, or on another machine: the lock tells).
    const std::string held = temp + "/.qs-05f5e0fc-0123456789abcdef.tmp";
    Put(held, "being written");
    const int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(platform::RemoveAbandonedFile(temp, ".qs-05f5e0fc-0123456789abcdef.tmp"), EBUSY);
    EXPECT_EQ(platform::RemoveOrphanTemporaries(temp), 0);
    ::close(fd);
    EXPECT_EQ(platform::RemoveOrphanTemporaries(temp), 1);

    // Folders and files of another user, where the test can make one.
    const qs::test::TestUser other;
    if (!other.Made()) return;
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const std::string theirs = temp + "/quillstone-99999996-abcdef";
    ASSERT_EQ(qs::test::RunAs(other,
                              [&] {
                                  const bool made =
                                      ::mkdir(theirs.c_str(), 0700) == 0 &&
                                      std::ofstream(theirs + "/image1") << "theirs" &&
                                      std::ofstream(temp + "/.qs-05f5e0fc-0123456789abcdef.tmp")
                                          << "theirs";
                                  return made ? 0 : 1;
                              }),
              0);
    EXPECT_EQ(platform::RemovePrivateFolder(temp, "quillstone-99999996-abcdef"), EPERM);
    EXPECT_EQ(platform::RemoveAbandonedFile(temp, ".qs-05f5e0fc-0123456789abcdef.tmp"), EPERM);
    EXPECT_EQ(Slurp(theirs + "/image1"), "theirs");
}

// The race of a shared temporary folder: another user (or, where none can be made, another
// thread) swaps a planted left-over folder for a link to a folder of the user's files, again
// and again, while the clean-up runs. None of the user's files goes.
TEST_F(PlatformTest, CleanUpLosesNothingToAFolderSwappedForALink) {
    const std::string docs = Path("docs");
    ASSERT_EQ(::mkdir(docs.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    for (int i = 0; i < 200; ++i)
        Put(docs + "/image" + std::to_string(i), "the user's file");
    const std::string temp = Path("temp");
    ASSERT_EQ(::mkdir(temp.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(temp.c_str(), 0777), 0);
    const std::string name = "quillstone-99999996-abcdef";
    const std::string planted = temp + "/" + name, aside = temp + "/aside";
    // One swap: the planted folder (made again when the clean-up took it) goes aside and a link
    // takes its name, then the other way round.
    const auto swap = [&] {
        ::mkdir(planted.c_str(), 0700);
        for (int i = 0; i < 4; ++i)
            std::ofstream(planted + "/image" + std::to_string(i)) << "planted";
        ::rename(planted.c_str(), aside.c_str());
        ::symlink(docs.c_str(), planted.c_str());
        ::rename(planted.c_str(), (temp + "/link").c_str());
        ::rename(aside.c_str(), planted.c_str());
        ::rename((temp + "/link").c_str(), planted.c_str());
        ::unlink((temp + "/link").c_str());
        ::rmdir(aside.c_str());
    };
    // The swaps run until the stop file is there.
    const qs::test::TestUser other;
    const std::string stop = Path("stop");
    const auto swapUntilStopped = [&] {
        while (::access(stop.c_str(), F_OK) != 0)
            swap();
        return 0;
    };
    std::thread swapper(
        [&] { other.Made() ? qs::test::RunAs(other, swapUntilStopped) : swapUntilStopped(); });
    // 200 runs at least, and half a second of them at least, so that the swaps meet the runs.
    int removed = 0, links = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (int run = 0; run < 200 || std::chrono::steady_clock::now() < until; ++run) {
        const int e = platform::RemovePrivateFolder(temp, name);
        removed += e == 0;
        links += e == EPERM;
    }
    EXPECT_GT(links, 0) << "the runs met the link";
    Put(stop, "");
    swapper.join();
    EXPECT_EQ(Names(docs).size(), 200u);
    if (other.Made()) {
        EXPECT_EQ(removed, 0) << "another user's folder never goes";
    } else {
        EXPECT_GT(removed, 0) << "the planted folder was this user's own: it goes";
    }
}

// What a stopped run keeps stopped: the first interrupt only asks; a second one ends the process
// at once, or, while a step that must not be cut runs, as soon as it is done; the process then
// ends by the first signal. A signal ignored when the program started stays ignored.
TEST_F(PlatformTest, InterruptsStopWhereNothingIsHalfWritten) {
    struct Case {
        const char* name;
        int signal;
        int signals; // sent
        bool hold;   // a step that must not be cut runs meanwhile
        bool ignored;
        std::string told; // what the child wrote: R ready, A asked to stop, H held to the end,
                          // E ended by itself
        bool endedBySignal;
    } const cases[] = {
        {"one Ctrl-C", SIGINT, 1, false, false, "RAE", true},
        {"one SIGTERM", SIGTERM, 1, false, false, "RAE", true},
        {"the terminal closed", SIGHUP, 1, false, false, "RAE", true},
        {"no reader of the output", SIGPIPE, 1, false, false, "RAE", true},
        {"two Ctrl-C", SIGINT, 2, false, false, "RA", true},
        {"two SIGTERM while a drawing is written", SIGTERM, 2, true, false, "RAH", true},
        {"Ctrl-C ignored from the start (a background job)", SIGINT, 2, false, true, "R", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe[0]);
            const auto tell = [&](char what) { (void)!::write(pipe[1], &what, 1); };
            if (c.ignored) ::signal(c.signal, SIG_IGN);
            platform::CatchInterrupts();
            std::optional<platform::InterruptHold> hold;
            if (c.hold) hold.emplace();
            tell('R');
            for (int i = 0; i < 200 && !platform::InterruptRequested(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!platform::InterruptRequested()) ::_exit(0);
            tell('A');
            // Time for the second signal to arrive.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (hold) {
                tell('H');
                hold.reset(); // the process ends here
                ::_exit(3);
            }
            tell('E');
            platform::EndAsInterrupted();
        }
        ::close(pipe[1]);
        std::string told;
        char b = 0;
        while (told.empty() && ::read(pipe[0], &b, 1) == 1)
            told += b;
        ::kill(child, c.signal);
        if (c.signals == 2) {
            while (!c.ignored && told.size() < 2 && ::read(pipe[0], &b, 1) == 1)
                told += b;
            ::kill(child, c.signal);
        }
        while (::read(pipe[0], &b, 1) == 1)
            told += b;
        ::close(pipe[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(WIFSIGNALED(status), c.endedBySignal) << status;
        if (c.endedBySignal) {
            EXPECT_EQ(WTERMSIG(status), c.signal);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
}

#endif

} // namespace
