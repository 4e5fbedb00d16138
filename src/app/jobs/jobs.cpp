#include "app/jobs/jobs.h"

#include "app/jobs/error_text.h"
#include "app/jobs/workbook_access.h"
#include "jww/document.h"
#include "jww/images.h"
#include "platform/platform.h"
#include "platform/replace.h"
#include "text/codepage.h"
#include "text/func.h"
#include "text/path.h"
#include "text/utf8.h"
#include "workbook/book.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace qs::app {

namespace {

constexpr int kMemoLineBytes = 32;

bool FileExists(const std::string& path) {
    return !path.empty() && platform::Exists(path);
}

// Position of the first CR LF, walking two-byte characters whole. A lead byte right before a CR
// is a broken character, not the first half of one: the line break after it is found.
std::size_t FindLineBreak(const std::string& memo) {
    for (std::size_t p = 0; p + 1 < memo.size(); ++p) {
        if (IsLeadByte(static_cast<unsigned char>(memo[p])) && memo[p + 1] != '\r')
            ++p;
        else if (memo[p] == '\r' && memo[p + 1] == '\n')
            return p;
    }
    return std::string::npos;
}

// One memo line as a cell shows it, without control bytes. A lead byte without its trail byte
// (at the end of the line or before a CR) is a broken character and shows as "?".
std::string LineForCell(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t p = 0; p < line.size(); ++p) {
        if (!IsLeadByte(static_cast<unsigned char>(line[p]))) {
            out += line[p];
        } else if (p + 1 == line.size() || line[p + 1] == '\r') {
            out += '?';
        } else {
            out += line.substr(p, 2);
            ++p;
        }
    }
    return StripControls(out);
}

// The CP932 text of a cell for the memo, without control bytes; replaced tells of characters
// the code page has not.
std::string CellForMemo(const std::string& cell, bool* replaced) {
    return StripControls(Utf8ToCp932(cell, replaced));
}

// Cuts text (UTF-8) to the characters a cell holds, never inside a character; true when it had
// to.
bool CutToCell(std::string& text) {
    std::size_t units = 0; // the text is converted from CP932: well-formed UTF-8
    const std::size_t fits = utf8::PrefixWithinUtf16Units(text, units, workbook::kMaxCellChars);
    if (fits == text.size()) return false;
    text.resize(fits);
    return true;
}

void NoteUnwritten(ImportSummary& summary, int row, const std::string& name,
                   const jww::FileError& error, std::int32_t version) {
    summary.failed.push_back(name);
    summary.problems.push_back(
        {row, name,
         DrawingRowFailure(Say("書き込めませんでした。", "Not written. "), error, version)});
}

// What a row's cells lost on their way into the memo.
struct MemoLoss {
    bool replaced = false; // characters the code page has not became "?"
    bool cut = false;      // a line was longer than 32 bytes
};

// A memo written (or held already) that is not all the row's text: the row is told.
void NoteLoss(ImportSummary& summary, int row, const std::string& name, const MemoLoss& loss) {
    if (loss.replaced) {
        summary.replaced.push_back(name);
        summary.problems.push_back({row, name,
                                    Say("Shift-JISにない文字を?に置き換えました。",
                                        "Characters that Shift-JIS lacks were written as \"?\".")});
    }
    if (loss.cut) {
        summary.cut.push_back(name);
        summary.problems.push_back(
            {row, name,
             Say("メモが長すぎるため、32バイトを超えた部分を切り捨てました。",
                 "The memo is too long: what went beyond 32 bytes a line was cut off.")});
    }
}

// Finishes the import's saves on threads of its own. Flushing a drawing to disk and putting it in
// its place wait on the disk (on a share, on the network) far longer than they use the
// processor; meanwhile the next rows' drawings are read and written, and up to kThreads saves
// finish at once. Outcomes are recorded in row order: whatever was handed over is recorded
// before anything of a later row (Collect), so the summary keeps the rows' order; and a drawing
// is read again only once its earlier save is recorded (Holds), so the last row naming a drawing
// is the last to replace it. Each folder a save puts a new name in is put on disk once, by
// flushes, before the run reports.
class SaveFinisher {
public:
    explicit SaveFinisher(platform::FolderFlushes& flushes) : flushes_(flushes) {}
    SaveFinisher(const SaveFinisher&) = delete;
    SaveFinisher& operator=(const SaveFinisher&) = delete;
    // Finishes what was handed over (a run that ends early still puts its drawings in place).
    ~SaveFinisher() {
        {
            std::unique_lock lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_)
            t.join();
    }

    // Hands over the save of the drawing of row (file: the drawing as it was read; loss: what
    // its memo lost of the row's text); where too many wait, records the oldest first.
    void Hand(int row, const std::string& name, const platform::Status& file, MemoLoss loss,
              jww::PendingSave save, ImportSummary& summary) {
        std::unique_lock lock(mutex_);
        while (saves_.size() >= kMaxWaiting)
            RecordOldest(lock, summary);
        if (threads_.size() < kThreads && threads_.size() <= saves_.size()) {
            try {
                threads_.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                if (threads_.empty()) { // no thread at all: the save is finished here
                    lock.unlock();
                    Record(row, name, loss, save.Finish(&flushes_), summary);
                    return;
                }
            }
        }
        Save& s = saves_.emplace_back();
        s.row = row;
        s.name = name;
        s.file = file;
        s.loss = loss;
        s.save = std::move(save);
        lock.unlock();
        wake_.notify_one();
    }

    // True while a save handed over may not be in place yet and is of the drawing file (by its
    // identity, whatever its name's spelling; by its name where either is not known).
    bool Holds(const platform::Status& file, const std::string& name) {
        std::unique_lock lock(mutex_);
        return std::any_of(saves_.begin(), saves_.end(), [&](const Save& s) {
            return file.identified && s.file.identified ? platform::SameFile(file, s.file)
                                                        : name == s.name;
        });
    }

    // Waits for the saves handed over, if any, and records their outcomes in row order.
    void Collect(ImportSummary& summary) {
        std::unique_lock lock(mutex_);
        while (!saves_.empty())
            RecordOldest(lock, summary);
    }

private:
    // Saves finishing at once, and saves handed over and not yet recorded (each holds its new
    // file open).
    static constexpr std::size_t kThreads = 8, kMaxWaiting = 16;

    struct Save {
        int row = 0;
        std::string name;
        platform::Status file;
        MemoLoss loss;
        jww::PendingSave save;
        jww::FileResult result;
        bool taken = false, done = false;
    };

    // A finished save's outcome. A written memo that lost some of the row's text is told.
    static void Record(int row, const std::string& name, const MemoLoss& loss,
                       const jww::FileResult& finished, ImportSummary& summary) {
        if (finished) {
            ++summary.written;
            NoteLoss(summary, row, name, loss);
        } else
            NoteUnwritten(summary, row, name, finished.error(), 0);
    }

    void RecordOldest(std::unique_lock<std::mutex>& lock, ImportSummary& summary) {
        finished_.wait(lock, [this] { return saves_.front().done; });
        const Save s = std::move(saves_.front());
        saves_.pop_front();
        Record(s.row, s.name, s.loss, s.result, summary);
    }

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto next =
                std::find_if(saves_.begin(), saves_.end(), [](const Save& s) { return !s.taken; });
            if (next == saves_.end()) {
                if (stop_) return; // everything handed over is finished
                wake_.wait(lock);
                continue;
            }
            Save& s = *next; // stays where it is until it is done and recorded
            s.taken = true;
            lock.unlock();
            jww::FileResult result = s.save.Finish(&flushes_);
            lock.lock();
            s.result = std::move(result);
            s.done = true;
            finished_.notify_all();
        }
    }

    platform::FolderFlushes& flushes_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<Save> saves_; // in row order
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Reads the memos of the export's drawings ahead of the rows that need them, on a few threads of
// its own. Reading a header waits on the system (the disk, the network, or just the work of
// opening a file) far longer than it uses the processor, and the waits of several drawings
// overlap. Each drawing's outcome is handed out in the list's order.
class MemoReadAhead {
public:
    struct Memo {
        jww::FileResult read;
        std::string memo; // CP932
        std::int32_t version = 0;
    };

    explicit MemoReadAhead(const std::vector<std::string>& paths)
        : paths_(paths), memos_(paths.size()), ready_(paths.size(), 0) {
        // Reads wait on the system, not on the processor, whatever its cores: up to eight at
        // once (the caller's thread reads too), which overlaps the waits of a network share.
        const std::size_t threads = std::min(kMaxThreads, paths.size());
        try {
            for (std::size_t t = 0; t < threads; ++t)
                threads_.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
            // Fewer threads, or none: what no thread reads, Take reads.
        }
    }
    MemoReadAhead(const MemoReadAhead&) = delete;
    MemoReadAhead& operator=(const MemoReadAhead&) = delete;
    ~MemoReadAhead() {
        next_.store(paths_.size()); // nothing more is started
        for (auto& t : threads_)
            t.join();
    }

    // The memo of drawing i, waiting for it when it is not read yet; drawings are taken in order.
    // Rather than wait while drawings are left that no thread has taken, the caller reads them.
    Memo Take(std::size_t i) {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (ready_[i] != 0) return std::move(memos_[i]);
                if (next_.load() >= paths_.size()) {
                    readyCv_.wait(lock, [&] { return ready_[i] != 0; });
                    return std::move(memos_[i]);
                }
            }
            ReadNext(doc_);
        }
    }

private:
    static constexpr std::size_t kMaxThreads = 7;

    static void Read(jww::TJwwData& doc, const std::string& path, Memo& m) {
        m.read = doc.ReadMemo(path);
        m.memo = std::move(doc.Header.Memo);
        m.version = doc.Header.Version;
    }

    // Reads the next drawing no thread has taken; false when none is left.
    bool ReadNext(jww::TJwwData& doc) {
        const std::size_t i = next_.fetch_add(1);
        if (i >= paths_.size()) return false;
        Memo m;
        Read(doc, paths_[i], m);
        {
            std::lock_guard lock(mutex_);
            memos_[i] = std::move(m);
            ready_[i] = 1;
        }
        readyCv_.notify_all();
        return true;
    }

    void Run() {
        jww::TJwwData doc;
        while (ReadNext(doc)) {
        }
    }

    const std::vector<std::string>& paths_;
    std::vector<Memo> memos_;
    std::vector<unsigned char> ready_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable readyCv_;
    std::vector<std::thread> threads_;
    jww::TJwwData doc_;
};

// Reads one cell of the import into text. A cell holding a formula whose result the workbook
// does not hold, or a memo cell inside a merged cell of a row above, answers that error (the
// text is left empty), and so does an application that stopped answering (ApplicationGone),
// which ends the run with its report; any other failure ends the run at once.
std::optional<workbook::Error> TryReadCell(WorkbookAccess& book, int row, int column,
                                           std::string& text) {
    try {
        text = book.ReadCell(row, column);
    } catch (const workbook::AutomationError& e) {
        if (e.error().kind != workbook::ErrorKind::FormulaResultNotStored &&
            e.error().kind != workbook::ErrorKind::CoveredByMergedCell &&
            e.error().kind != workbook::ErrorKind::ApplicationGone)
            throw;
        return e.error();
    }
    return std::nullopt;
}

bool IsGone(const std::optional<workbook::Error>& error) {
    return error && error->kind == workbook::ErrorKind::ApplicationGone;
}

// Whether column A of the row names something (a formula whose result is not stored does).
bool NamesSomething(WorkbookAccess& book, int row) {
    std::string a;
    const auto unread = TryReadCell(book, row, 1, a);
    if (IsGone(unread)) throw workbook::AutomationError(*unread);
    return unread || !TrimName(a).empty();
}

// A drawing that did not load (failed) and has beside it the copy of its content from before an
// interrupted save: the user is asked whether to put that content back, and the drawing loaded
// again (load). Answers the load; note tells of the copy where the drawing still does not load.
jww::FileResult PutBackAndLoad(const std::string& drawing, const jww::FileResult& failed,
                               UserInterface& ui, std::string& note,
                               const std::function<jww::FileResult()>& load) {
    const platform::KeptCopy copy = platform::FindKeptCopy(drawing);
    note = KeptCopyNote(copy);
    if (copy.path.empty() || copy.inUse ||
        !ui.ConfirmPutBack(PutBackQuestion(drawing, copy.path), drawing, copy.path))
        return failed;
    if (const platform::ReplaceError e = platform::PutBackKeptCopy(drawing)) {
        note = PutBackFailureReason(e);
        if (e.step == platform::ReplaceStep::RemoveCopy) return load();
        return failed;
    }
    note.clear();
    return load();
}

std::string RowLabel(int row, const std::string& name) {
    return CurrentLanguage() == Language::Japanese
               ? std::to_string(row) + "行目 " + name + "："
               : "row " + std::to_string(row) + " " + name + ": ";
}

// One row of the workbook as the import reads it before it writes anything.
struct ImportRow {
    int row = 0;
    std::string cellA, cellB, cellC;
    // Cells holding a formula whose result the workbook does not hold, or a memo cell inside a
    // merged cell of a row above: column A, a memo cell the row's mode reads, and column C in the
    // one-cell mode (which does not read it).
    std::optional<workbook::Error> unreadA, unreadMemo, unreadC;
    ResolvedName resolved;
    platform::Status status; // the drawing's, identified where it could be looked at
    int sameAs = 0;          // the last later row naming the same drawing; 0: none
};

// Reads the rows an import may reach (up to the first two rows in a row that name no drawing)
// and finds their drawings; rows naming one drawing, by its file's identity whatever the
// spelling of the name (relative, "..", a link, letter case, either separator), are told the
// last of them.
std::vector<ImportRow> ReadImportRows(WorkbookAccess& book, const std::string& bookFolder,
                                      MemoMode mode, UserInterface& ui) {
    std::vector<ImportRow> rows;
    // A name found once is not looked up again for a later row that gives the same text.
    std::unordered_map<std::string, std::pair<ResolvedName, platform::Status>> found;
    NameLookupMemory memory;    // what the look-ups learn of each folder, once
    bool previousEmpty = false; // a single unusable first row does not end the run
    const int count = book.RowCount();
    for (int row = 1; row <= count; ++row) {
        if (row % 256 == 0) ui.KeepAnswering();
        ImportRow r;
        r.row = row;
        r.unreadA = TryReadCell(book, row, 1, r.cellA);
        if (!r.unreadA) {
            auto [known, fresh] = found.try_emplace(r.cellA);
            if (fresh) {
                known->second.first = ResolveDrawingName(r.cellA, bookFolder, &memory);
                // The status the look-up saw where it tells which file it is (Linux), else asked.
                known->second.second = known->second.first.status;
                if (known->second.first.lookup == NameLookup::Found &&
                    !known->second.second.identified &&
                    platform::GetStatus(known->second.first.path, known->second.second) != 0)
                    known->second.second = {};
            }
            r.resolved = known->second.first;
            r.status = known->second.second;
        }
        r.unreadMemo = TryReadCell(book, row, 2, r.cellB);
        std::optional<workbook::Error> c = TryReadCell(book, row, 3, r.cellC);
        if (mode == MemoMode::TwoCells) {
            if (!r.unreadMemo) r.unreadMemo = std::move(c);
        } else {
            r.unreadC = std::move(c);
        }
        const bool named = r.unreadA || r.resolved.lookup == NameLookup::Found;
        const bool gone = IsGone(r.unreadA) || IsGone(r.unreadMemo) || IsGone(r.unreadC);
        if (IsGone(r.unreadC)) r.unreadMemo = r.unreadC; // the run ends at this row
        rows.push_back(std::move(r));
        if (gone) break;
        if (!named && previousEmpty) break;
        previousEmpty = !named;
    }
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> last;
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
        if (r->unreadA || r->resolved.lookup != NameLookup::Found || !r->status.identified)
            continue;
        const auto [place, first] = last.try_emplace({r->status.device, r->status.inode}, r->row);
        if (!first) r->sameAs = place->second;
    }
    return rows;
}

// What the one-cell mode leaves out of a row it writes: column C's text ("" for nothing).
std::string ColumnCDropped(const ImportRow& r) {
    if (r.unreadA || r.resolved.lookup != NameLookup::Found || r.unreadMemo || r.sameAs > 0)
        return {};
    // Column C inside a merged cell of a row above shows that row's text, told with that row.
    if (r.unreadC && r.unreadC->kind == workbook::ErrorKind::CoveredByMergedCell) return {};
    if (r.unreadC)
        return Say("C列の数式は書き込まれません。", "The formula of column C is not written.");
    if (r.cellC.find_first_not_of(" \t\r\n") == std::string::npos) return {};
    std::string shown = r.cellC;
    std::size_t units = 0;
    constexpr std::size_t kShownUnits = 40;
    const std::size_t fits = utf8::PrefixWithinUtf16Units(shown, units, kShownUnits);
    if (fits < shown.size()) shown = shown.substr(0, fits) + "…";
    for (char& ch : shown)
        if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    return Say("C列「" + shown + "」は書き込まれません。",
               "Column C \"" + shown + "\" is not written.");
}

// Whether a row's cells are what the export writes for a drawing holding memo, in mode.
bool CellsAsExported(const std::string& memo, MemoMode mode, const ImportRow& r) {
    std::string b, c;
    CellsFromMemo(memo, mode, b, c);
    CutToCell(b);
    CutToCell(c);
    return r.cellB == b && (mode == MemoMode::OneCell || r.cellC == c);
}

// One row's drawing as the import reads it before the row is reached: opened once, its memo read
// and compared with the row's; where it changes, read whole, loaded and written with the row's
// memo to a new file beside it (a pending save: in the drawing's place only once the run reaches
// the row and hands it over, removed otherwise).
struct RowDrawing {
    jww::FileResult opened;
    bool asExported = false; // the row's cells are what the export writes for its memo
    bool unchanged = false;  // the row leaves the drawing as it is
    jww::FileResult loaded;  // where it changes
    std::int32_t version = 0;
    platform::Status file; // the drawing as it was opened
    jww::FileResult started;
    jww::PendingSave save;
};

// The work of one row up to its pending save (none for a dry run), with file and doc.
RowDrawing ReadRowDrawing(const ImportRow& r, const std::string& name, const std::string& memo,
                          MemoMode mode, bool dryRun, jww::DrawingFile& file, jww::TJwwData& doc) {
    RowDrawing d;
    d.opened = file.Open(name);
    std::string stored;
    bool memoRead = false;
    if (d.opened) {
        memoRead = static_cast<bool>(file.ReadMemo(doc));
        stored = std::move(doc.Header.Memo);
    }
    // A row whose cells are what the export writes for the drawing's memo, or that gives the
    // memo it holds, leaves the drawing alone: its bytes and its time stay as they are.
    d.asExported = memoRead && CellsAsExported(stored, mode, r);
    d.unchanged = d.asExported || (memoRead && stored == memo);
    if (dryRun || d.unchanged) {
        file.Close();
        return d;
    }
    d.loaded = d.opened ? file.Load(doc) : d.opened;
    d.version = doc.Header.Version;
    if (d.loaded) {
        d.file = file.Status();
        d.started = file.StartMemoSave(memo, d.save);
    }
    file.Close();
    return d;
}

// Reads the import's drawings ahead of their rows on a few threads of its own (ReadRowDrawing).
// Opening, reading and writing over a network share wait on the network far longer than they
// use the processor, and the waits of several drawings overlap. Bounded: at most kAhead rows
// beyond the one the run is at, and a drawing is started only while those being read hold at
// most kBytes together (a larger one alone). A drawing that an earlier row names too is not read
// ahead: the run reads it when it gets there, after that row's save.
class DrawingReadAhead {
public:
    struct Row {
        const ImportRow* row = nullptr;
        std::string name, memo;
        std::uint64_t size = 0;
        bool ahead = true;
    };

    DrawingReadAhead(std::vector<Row> rows, MemoMode mode, bool dryRun)
        : rows_(std::move(rows)), mode_(mode), dryRun_(dryRun), read_(rows_.size()),
          ready_(rows_.size(), 0) {
        const std::size_t wanted =
            std::min<std::size_t>(kThreads, std::count_if(rows_.begin(), rows_.end(),
                                                          [](const Row& r) { return r.ahead; }));
        try {
            for (std::size_t t = 0; t < wanted; ++t)
                threads_.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
            // Fewer threads, or none: what no thread reads, the run reads.
        }
    }
    DrawingReadAhead(const DrawingReadAhead&) = delete;
    DrawingReadAhead& operator=(const DrawingReadAhead&) = delete;
    // Drawings read for rows the run did not reach keep nothing: their new files are removed.
    ~DrawingReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        more_.notify_all();
        for (auto& t : threads_)
            t.join();
    }

    const Row& At(std::size_t i) const { return rows_[i]; }
    std::size_t Size() const { return rows_.size(); }

    // Row i's drawing, waiting for it; false where no thread reads it (the caller does). Rows
    // are taken in order.
    bool Take(std::size_t i, RowDrawing& out) {
        std::unique_lock lock(mutex_);
        taken_ = std::max(taken_, i + 1);
        more_.notify_all();
        if (!rows_[i].ahead || threads_.empty()) return false;
        readyCv_.wait(lock, [&] { return ready_[i] != 0; });
        out = std::move(read_[i]);
        return true;
    }

private:
    static constexpr std::size_t kThreads = 8, kAhead = 16;
    static constexpr std::uint64_t kBytes = 64ull << 20;

    void Run() {
        std::optional<jww::DrawingFile> file(std::in_place);
        std::optional<jww::TJwwData> doc(std::in_place);
        std::unique_lock lock(mutex_);
        for (;;) {
            while (next_ < rows_.size() && !rows_[next_].ahead)
                ++next_;
            if (stop_ || next_ >= rows_.size()) return;
            const std::size_t i = next_;
            const std::uint64_t size = rows_[i].size;
            if (i >= taken_ + kAhead || (held_ > 0 && held_ + size > kBytes)) {
                more_.wait(lock);
                continue;
            }
            ++next_;
            held_ += size;
            lock.unlock();
            RowDrawing d = ReadRowDrawing(*rows_[i].row, rows_[i].name, rows_[i].memo, mode_,
                                          dryRun_, *file, *doc);
            doc->Clear();
            if (size > kBytes / kThreads) { // the memory of a large drawing is given back
                file.emplace();
                doc.emplace();
            }
            lock.lock();
            read_[i] = std::move(d);
            ready_[i] = 1;
            held_ -= size;
            readyCv_.notify_all();
            more_.notify_all();
        }
    }

    const std::vector<Row> rows_;
    const MemoMode mode_;
    const bool dryRun_;
    std::vector<RowDrawing> read_;
    std::vector<unsigned char> ready_;
    std::size_t next_ = 0;  // the next row a thread starts
    std::size_t taken_ = 0; // rows the caller has reached
    std::uint64_t held_ = 0;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable readyCv_, more_;
    std::vector<std::thread> threads_;
};

// A count of the end report: "words：N件" ("words: N").
std::string CountLine(std::string_view japanese, std::string_view english, std::size_t n) {
    return Say(japanese, english) + Say("：", ": ") + std::to_string(n) + Say("件", "");
}

// The import's end report, when something the workbook names was not written.
void ReportImport(const ImportSummary& summary, bool dryRun, UserInterface& ui) {
    if (!summary.Incomplete()) return;
    std::string text =
        dryRun ? CountLine("図面メモを書き込める図面ファイル", "drawings whose memo can be written",
                           static_cast<std::size_t>(summary.written))
               : CountLine("図面メモを書き込んだ図面ファイル", "drawings whose memo was written",
                           static_cast<std::size_t>(summary.written));
    if (!summary.notFound.empty())
        text += "\n" + CountLine("見つからなかった図面ファイル", "drawings not found",
                                 summary.notFound.size());
    if (!summary.failed.empty())
        text += "\n" + CountLine("図面メモを書き込めなかった図面ファイル",
                                 "drawings whose memo could not be written", summary.failed.size());
    if (summary.unchanged > 0)
        text += "\n" + CountLine("変更なし（書き込まなかった）図面ファイル",
                                 "drawings left alone (memo unchanged)",
                                 static_cast<std::size_t>(summary.unchanged));
    if (!summary.unread.empty())
        text += "\n" + CountLine("数式の結果が保存されていないため書き込まなかった行",
                                 "rows not written for a formula without a stored result",
                                 summary.unread.size());
    if (!summary.merged.empty())
        text += "\n" + CountLine("メモのセルが上の行と結合されているため書き込まなかった行",
                                 "rows not written for a memo cell merged with a row above",
                                 summary.merged.size());
    if (!summary.replaced.empty())
        text += "\n" + CountLine("Shift-JISにない文字を?に置き換えた図面ファイル",
                                 "drawings with \"?\" for characters Shift-JIS lacks",
                                 summary.replaced.size());
    if (!summary.cut.empty())
        text +=
            "\n" + CountLine("32バイトを超えた部分を切り捨てた図面ファイル",
                             "drawings whose memo was cut at 32 bytes a line", summary.cut.size());
    if (!summary.duplicates.empty())
        text += "\n" + CountLine("同じ図面を指す後の行があるため書き込まなかった行",
                                 "rows not written as a later row names the same drawing",
                                 summary.duplicates.size());
    // Where the run ended early: said once, after the counts.
    if (summary.laterNamedRows > 0) {
        const std::string row = std::to_string(summary.stoppedAtRow);
        const std::string later = std::to_string(summary.laterNamedRows);
        text += "\n" +
                Say(row + "行目で終了しました（使える図面のない行が2行続いたため）。それより後の" +
                        later + "行にある図面名は処理していません。",
                    "The run ended at row " + row +
                        ": two rows one after the other named no usable drawing. The drawings "
                        "named in the " +
                        later + " rows after it were not processed.");
    }
    if (summary.applicationGoneAtRow > 0) {
        const std::string at = std::to_string(summary.applicationGoneAtRow);
        const std::string before = std::to_string(summary.applicationGoneAtRow - 1);
        text += "\n" + BookErrorReason(workbook::ErrorKind::ApplicationGone) +
                (summary.applicationGoneAtRow > 1
                     ? Say(before + "行目までを処理し、" + at + "行目から後は処理していません。",
                           " Rows up to " + before + " were processed, rows from " + at +
                               " on were not.")
                     : Say(at + "行目から後は処理していません。",
                           " Rows from " + at + " on were not processed."));
    }
    if (summary.interruptedAtRow > 0) {
        const std::string at = std::to_string(summary.interruptedAtRow);
        const std::string before = std::to_string(summary.interruptedAtRow - 1);
        text += "\n" + (summary.interruptedAtRow > 1
                            ? Say("中止しました。" + before + "行目までを処理し、" + at +
                                      "行目から後は処理していません。",
                                  "Stopped: rows up to " + before + " were processed, rows from " +
                                      at + " on were not.")
                            : Say("中止しました。" + at + "行目から後は処理していません。",
                                  "Stopped: rows from " + at + " on were not processed."));
    }
    std::vector<std::string> details;
    details.reserve(summary.problems.size());
    for (const auto& p : summary.problems)
        details.push_back(RowLabel(p.row, p.name) + p.reason);
    ui.ShowReport(text, details);
}

} // namespace

void CellsFromMemo(const std::string& memo, MemoMode mode, std::string& cellB, std::string& cellC) {
    cellC.clear();
    const std::size_t br = FindLineBreak(memo);
    if (br == std::string::npos) {
        cellB = Cp932ToUtf8(LineForCell(memo));
        return;
    }
    const std::string upper = LineForCell(std::string_view(memo).substr(0, br));
    const std::string lower = LineForCell(std::string_view(memo).substr(br + 2));
    if (mode == MemoMode::OneCell) {
        cellB = Cp932ToUtf8(upper + lower);
        return;
    }
    cellB = Cp932ToUtf8(upper);
    cellC = Cp932ToUtf8(lower);
}

std::string MemoFromCells(const std::string& cellB, const std::string& cellC, MemoMode mode,
                          bool* replaced, bool* cut) {
    bool lost = false;
    // A line of at most 32 bytes from the start of text; lost tells of what did not fit.
    const auto line = [&](const std::string& text, int from = 1) {
        int taken = 0;
        std::string l = SubStrBytes(text, from, kMemoLineBytes, taken);
        if (static_cast<std::size_t>(from - 1 + taken) < text.size()) lost = true;
        return std::pair{l, taken};
    };
    std::string memo;
    if (mode == MemoMode::TwoCells) {
        memo = line(CellForMemo(cellB, replaced)).first + "\r\n" +
               line(CellForMemo(cellC, replaced)).first;
    } else if (const std::size_t br = cellB.find_first_of("\r\n"); br == std::string::npos) {
        // One cell without a line break: the lower line goes on where the upper one was cut.
        const std::string b = CellForMemo(cellB, replaced);
        int taken = 0;
        const std::string upper = SubStrBytes(b, 1, kMemoLineBytes, taken);
        memo = upper + "\r\n" + line(b, taken + 1).first;
    } else {
        // One cell: its first line break (LF, CR or CR LF) ends the upper line.
        const std::size_t next = cellB.compare(br, 2, "\r\n") == 0 ? br + 2 : br + 1;
        memo = line(CellForMemo(cellB.substr(0, br), replaced)).first + "\r\n" +
               line(CellForMemo(cellB.substr(next), replaced)).first;
    }
    if (cut) *cut = lost;
    return memo;
}

ExportBookProblem CheckExportBook(const std::string& bookPath, std::size_t rows) {
    const std::string extension = ExtensionUpper(bookPath);
    if (extension != ".XLS" && extension != ".XLSX") return ExportBookProblem::Extension;
    const std::size_t limit = static_cast<std::size_t>(
        extension == ".XLS" ? workbook::kXlsMaxRows : workbook::kXlsxMaxRows);
    return rows > limit ? ExportBookProblem::TooManyRows : ExportBookProblem::None;
}

std::string ExportBookProblemText(ExportBookProblem problem, const std::string& bookPath,
                                  std::size_t rows, bool forCommandLine) {
    switch (problem) {
    case ExportBookProblem::None:
        break;
    case ExportBookProblem::Extension:
        return Say("保存エクセルファイル名の拡張子は .xls か .xlsx にして下さい：",
                   "The workbook's name must end in .xls or .xlsx: ") +
               NameOf(bookPath);
    case ExportBookProblem::TooManyRows: {
        const bool xls = ExtensionUpper(bookPath) == ".XLS";
        const std::string format = xls ? "XLS" : "XLSX";
        const std::string limit = xls ? "65,536" : "1,048,576";
        const std::string given = std::to_string(rows);
        std::string text = Say(format + "形式のエクセルファイルには" + limit +
                                   "行までしか書き込めません（図面ファイル" + given +
                                   "件）。図面ファイルを減らして下さい。",
                               "A workbook of the " + format + " format holds at most " + limit +
                                   " rows (" + given + " drawings given). Give fewer drawings.");
        if (forCommandLine && xls)
            text += Say("-o BOOK.xlsx のように .xlsx の名前にすれば 1,048,576行まで書き込めます。",
                        " A name ending in .xlsx (-o BOOK.xlsx) holds up to 1,048,576.");
        return text;
    }
    }
    return {};
}

bool ValidateExport(const std::string& folder, const std::vector<std::string>& names,
                    const std::string& bookName, UserInterface& ui) {
    if (folder.empty() || names.empty()) {
        ui.ShowMessage("Jw_cad図面ファイルを指定して下さい。");
        ui.SetFocus(Control::ChooseDrawings);
        return false;
    }
    if (bookName.empty()) {
        ui.ShowMessage("保存エクセルファイル名を入力して下さい。");
        ui.SetFocus(Control::BookName);
        return false;
    }
    // A name the system cannot save under is told before any drawing is read.
    for (const char c : bookName)
        if (platform::IsForbiddenInName(c)) {
            const std::string shown =
                static_cast<unsigned char>(c) < 0x20 ? "制御文字" : std::string(1, c);
            ui.ShowMessage("保存エクセルファイル名に使えない文字（" + shown +
                           "）が含まれています。\n" + bookName);
            ui.SetFocus(Control::BookName);
            return false;
        }
    return true;
}

ExportSummary RunExport(const ExportRequest& request, JobContext& context) {
    UserInterface& ui = context.ui;
    ExportSummary summary;
    const std::string& bookPath = request.bookPath;
    // Before anything is read: a run of many drawings would otherwise end without a workbook.
    if (const ExportBookProblem problem = CheckExportBook(bookPath, request.drawings.size());
        problem != ExportBookProblem::None) {
        ui.ShowMessage(ExportBookProblemText(problem, bookPath, request.drawings.size(), false));
        ui.SetFocus(problem == ExportBookProblem::Extension ? Control::BookName
                                                            : Control::ChooseDrawings);
        return summary;
    }
    // A link that another user put where the workbook goes is never followed.
    if (platform::Status link; platform::GetStatus(bookPath, link, false) == 0 &&
                               link.kind == platform::Kind::Link &&
                               !platform::MayFollowLink(bookPath, link)) {
        ui.ShowError(Say(kMsgCannotSaveBook) + "\n" + bookPath + "\n" +
                     BookReplaceReason({platform::ReplaceStep::Link, EACCES, bookPath, {}}));
        return summary;
    }
    // A workbook that may not be written is never replaced, not even where the system would let
    // this user replace it.
    if (FileExists(bookPath)) {
        if (platform::CheckWritable(bookPath) != 0) {
            ui.ShowError(Say("保存エクセルファイルは読み取り専用か、書き込みが許されていないため、"
                             "上書きしません。\n",
                             "The workbook is read-only or may not be written: it is not "
                             "replaced.\n") +
                         bookPath);
            return summary;
        }
    }
    // The question names the workbook; its safe answer (No) is the default.
    if (FileExists(bookPath) &&
        !ui.Confirm(Say("保存エクセルファイル「" + NameOf(bookPath) +
                            "」は既に存在します。上書きしてもよろしいですか？\n",
                        "The workbook \"" + NameOf(bookPath) + "\" exists already. Replace it?\n") +
                    bookPath))
        return summary;

    ui.SetEnabled(Control::ExportRun, false);
    WorkbookAccess& book = context.workbook;
    const WorkbookAccess::RunGuard release(book);
    if (!book.CreateWorkbook()) {
        ui.SetEnabled(Control::ExportRun, true);
        return summary;
    }
    for (int column = 1; column <= 3; ++column)
        book.SetColumnText(column);
    const FileNameMode fileNameMode = request.fileNameMode;
    const MemoMode memoMode = request.memoMode;
    std::vector<std::string> details;
    int row = 0;
    RowBlock cells; // written to the sheet in one block after the last row
    const int total = static_cast<int>(request.drawings.size());
    MemoReadAhead memos(request.drawings);
    for (const std::string& path : request.drawings) {
        ui.KeepAnswering();
        if (ui.StopRequested()) {
            summary.stopped = true;
            break;
        }
        // A name that is not UTF-8 is shown and written spelt so that the import finds the file
        // again.
        bool unreadableName = false;
        const std::string name = NameForCell(path,
                                             request.names.size() == request.drawings.size()
                                                 ? request.names[static_cast<std::size_t>(row)]
                                                 : NameOf(path),
                                             unreadableName);
        ui.ShowRunProgress(Job::Export, row + 1, total, name);
        const MemoReadAhead::Memo memo = memos.Take(static_cast<std::size_t>(row));
        ++row;
        bool unused = false;
        const std::string cellName =
            fileNameMode == FileNameMode::NameOnly ? name : NameForCell(path, path, unused);
        cells.Set(row, 1, cellName);
        if (unreadableName) {
            summary.unreadableNames.push_back(path);
            details.push_back(
                RowLabel(row, name) +
                Say("ファイル名を読み取れません（UTF-8ではありません）。A列には「" + cellName +
                        "」と書きました。インポートではこの名前で同じ図面ファイルが見つかります。",
                    "The file name cannot be read (it is not UTF-8). Column A holds \"" + cellName +
                        "\"; an import finds the same drawing by that name."));
        }
        if (!memo.read) {
            summary.unreadable.push_back(path);
            details.push_back(
                RowLabel(row, name) +
                Say("図面メモを読み込めませんでした。", "The memo could not be read. ") +
                DrawingFailureReason(memo.read.error(), memo.version) +
                KeptCopyNote(platform::FindKeptCopy(path)));
            continue;
        }
        std::string cellB, cellC;
        CellsFromMemo(memo.memo, memoMode, cellB, cellC);
        const bool cutB = CutToCell(cellB);
        const bool cutC = CutToCell(cellC);
        if (cutB || cutC) {
            summary.cut.push_back(path);
            const std::string chars = std::to_string(workbook::kMaxCellChars);
            details.push_back(RowLabel(row, name) +
                              Say("図面メモがセルに入りきらないため、先頭の" + chars +
                                      "文字だけを書き込みました。",
                                  "The memo is longer than a cell holds: only its first " + chars +
                                      " characters were written."));
        }
        cells.Set(row, 2, std::move(cellB));
        if (memoMode == MemoMode::TwoCells && !cellC.empty()) cells.Set(row, 3, std::move(cellC));
    }
    if (summary.stopped) {
        // Nothing is saved: a workbook holding some of the drawings would look like all of them.
        book.CloseAfterImport();
        ui.SetEnabled(Control::ExportRun, true);
        summary.stoppedAfter = row;
        const std::string read = std::to_string(row) + " / " + std::to_string(total);
        ui.ShowMessage(
            FileExists(bookPath)
                ? Say("中止しました（" + read +
                          "件まで読み込みました）。エクセルファイルは保存していません"
                          "（元のファイルはそのままです）。",
                      "Stopped after reading " + read +
                          " drawings. The workbook was not saved (the old file is "
                          "kept as it was).")
                : Say("中止しました（" + read +
                          "件まで読み込みました）。エクセルファイルは保存していません。",
                      "Stopped after reading " + read + " drawings. The workbook was not saved."));
        return summary;
    }
    book.WriteRows(cells);
    book.FitColumn(1);
    book.FitColumn(2);
    if (memoMode == MemoMode::TwoCells) book.FitColumn(3);
    // Written beside an existing workbook, which is replaced only by a complete new one.
    const bool saved = book.SaveAsAndClose(bookPath);
    ui.SetEnabled(Control::ExportRun, true);
    if (!saved) return summary;
    summary.done = true;
    // Where the workbook went and how many rows it has; after a run in which a memo could not be
    // read or had to be cut, or a name could not be read, with the list of those drawings.
    std::string text = Say("エクセルファイルを保存しました（" + std::to_string(row) + "行）：\n",
                           "The workbook was saved (" + std::to_string(row) + " rows):\n") +
                       bookPath;
    if (details.empty()) {
        ui.ShowDone(text);
        return summary;
    }
    if (!summary.unreadable.empty())
        text += "\n" + CountLine("図面メモを読み込めなかった図面ファイル（A列だけの行）",
                                 "drawings whose memo could not be read (column A only)",
                                 summary.unreadable.size());
    if (!summary.cut.empty())
        text += "\n" + CountLine("途中までしか書き込めなかった図面ファイル",
                                 "drawings whose memo was cut", summary.cut.size());
    if (!summary.unreadableNames.empty())
        text += "\n" + CountLine("ファイル名を読み取れなかった図面ファイル",
                                 "drawings whose file name could not be read",
                                 summary.unreadableNames.size());
    ui.ShowReport(text, details);
    return summary;
}

ImportSummary RunImport(const ImportRequest& request, JobContext& context) {
    UserInterface& ui = context.ui;
    ImportSummary summary;
    if (request.bookPath.empty()) {
        ui.ShowMessage(Say("エクセルファイルを指定して下さい。", "Give a workbook."));
        ui.SetFocus(Control::ChooseWorkbook);
        return summary;
    }
    ui.SetEnabled(Control::ImportRun, false);
    ui.SetProgress("");
    WorkbookAccess& book = context.workbook;
    const WorkbookAccess::RunGuard release(book);
    if (!book.OpenWorkbook(request.bookPath)) {
        ui.SetEnabled(Control::ImportRun, true);
        ui.SetFocus(Control::BookPath);
        return summary;
    }
    summary.opened = true;
    const MemoMode memoMode = request.memoMode;
    jww::TJwwData& doc = context.doc;

    // Every row the run may reach is read, and its drawing found, before anything is written.
    std::vector<ImportRow> rows = ReadImportRows(book, FolderOf(request.bookPath), memoMode, ui);
    // A mode that would drop text says so first.
    if (memoMode == MemoMode::OneCell) {
        std::vector<std::string> dropped;
        for (const ImportRow& r : rows)
            if (const std::string text = ColumnCDropped(r); !text.empty())
                dropped.push_back(RowLabel(r.row, r.resolved.path) + text);
        if (!dropped.empty() &&
            !ui.ConfirmWithDetails(
                Say("１セル（上段＋下段）で書き込みますが、次の行はC列にも文字があります。１セルで"
                    "はC列を読まないため、C列の文字は図面メモに入りません（２セルで書き出したエク"
                    "セルファイルは「２セル（上段、下段）」で書き込んで下さい）。",
                    "The memo is written from one cell (upper and lower line), but these rows "
                    "hold text in column C too. One cell does not read column C, so its text "
                    "does not go into the memo (a workbook exported with two cells is written "
                    "with two cells)."),
                dropped,
                Say("このまま１セルで書き込みますか？", "Write from one cell all the same?"))) {
            summary.declined = true;
            book.CloseAfterImport();
            ui.SetEnabled(Control::ImportRun, true);
            return summary;
        }
    }

    // The last row naming something, for the progress shown.
    int lastRow = 0;
    for (const ImportRow& r : rows)
        if (r.unreadA || r.resolved.lookup != NameLookup::Empty) lastRow = r.row;
    // The rows whose drawings the run opens, read ahead of the run; a drawing that an earlier
    // such row names too (by its identity or its name) is read at its row.
    std::vector<DrawingReadAhead::Row> reads;
    std::vector<MemoLoss> losses;
    std::vector<std::size_t> readOf(rows.size(), SIZE_MAX);
    {
        std::set<std::pair<std::uint64_t, std::uint64_t>> files;
        std::set<std::string> names;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const ImportRow& r = rows[i];
            if (r.unreadA || r.resolved.lookup != NameLookup::Found || r.unreadMemo || r.sameAs > 0)
                continue;
            DrawingReadAhead::Row read{&r, r.resolved.path, {}, r.status.size, true};
            MemoLoss loss;
            read.memo = MemoFromCells(r.cellB, r.cellC, memoMode, &loss.replaced, &loss.cut);
            if (!names.insert(read.name).second) read.ahead = false;
            if (r.status.identified && !files.insert({r.status.device, r.status.inode}).second)
                read.ahead = false;
            readOf[i] = reads.size();
            reads.push_back(std::move(read));
            losses.push_back(loss);
        }
    }
    // Destroyed in this order: reads of rows the run did not reach are let go, the saves handed
    // over are finished, and their folders put on disk.
    platform::FolderFlushes flushes;
    SaveFinisher finisher(flushes);
    DrawingReadAhead ahead(std::move(reads), memoMode, static_cast<bool>(request.dryRun));
    jww::DrawingFile file;
    bool previousEmpty = false; // a single unusable first row does not end the run
    int row = 1;
    int doneThrough = rows.empty() ? 0 : rows.back().row; // the last row the run worked on
    std::vector<const ImportRow*> deferred; // rows left to a later row naming their drawing
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const ImportRow& r = rows[index];
        row = r.row;
        ui.KeepAnswering();
        if (ui.StopRequested()) {
            summary.interruptedAtRow = row;
            doneThrough = row - 1;
            break;
        }
        // A cell holding a formula without a stored result shows what only a spreadsheet
        // application computes: its row's drawing is left as it is, and the row is told.
        // An application that stopped answering while the rows were read ends the run here.
        if (IsGone(r.unreadA) || IsGone(r.unreadMemo)) {
            summary.applicationGoneAtRow = row;
            doneThrough = row - 1;
            break;
        }
        if (r.unreadA) {
            finisher.Collect(summary);
            summary.unread.emplace_back();
            summary.problems.push_back({row, "", ReasonText(*r.unreadA)});
            previousEmpty = false;
            continue;
        }
        std::string name = r.resolved.path;
        if (r.resolved.lookup == NameLookup::NotFound ||
            r.resolved.lookup == NameLookup::Ambiguous) {
            const std::string shown = TrimName(r.cellA);
            finisher.Collect(summary);
            summary.notFound.push_back(shown);
            summary.problems.push_back(
                {row, shown,
                 r.resolved.lookup == NameLookup::Ambiguous
                     ? Say("大文字と小文字の違いだけの図面ファイルが複数あり、どれか決められません"
                           "。",
                           "Several drawings differ only in letter case from this name; which one "
                           "is meant cannot be told.")
                     : Say("図面ファイルが見つかりません。", "Drawing not found.")});
        }
        if (r.unreadMemo && !name.empty()) {
            finisher.Collect(summary);
            (r.unreadMemo->kind == workbook::ErrorKind::CoveredByMergedCell ? summary.merged
                                                                            : summary.unread)
                .push_back(name);
            summary.problems.push_back({row, name, ReasonText(*r.unreadMemo)});
            previousEmpty = false;
            continue;
        }
        // One drawing, one row: the last row naming it gives its memo.
        if (!name.empty() && r.sameAs > 0) {
            finisher.Collect(summary);
            deferred.push_back(&r);
            previousEmpty = false;
            continue;
        }

        if (!name.empty()) {
            const std::size_t k = readOf[index];
            const std::string& memo = ahead.At(k).memo;
            MemoLoss loss = losses[k];
            if (!request.dryRun)
                ui.ShowRunProgress(Job::Import, row, std::max(row, lastRow), NameOf(name));
            // The drawing is opened once: its memo is read, and where it changes, the whole file
            // (ahead of its row, or here once an earlier row's save of the same file is in place).
            RowDrawing d;
            if (!ahead.Take(k, d)) {
                if (finisher.Holds(r.status, name)) finisher.Collect(summary);
                d = ReadRowDrawing(r, name, memo, memoMode, static_cast<bool>(request.dryRun), file,
                                   doc);
            }
            // Only where the person changed the cells do they tell what the memo lost.
            if (d.asExported) loss = {};
            if (request.dryRun) {
                finisher.Collect(summary);
                NoteLoss(summary, row, name, loss);
                const auto br = memo.find("\r\n");
                request.dryRun(row, name, memo.substr(0, br), memo.substr(br + 2), d.unchanged,
                               loss.cut);
                ++(d.unchanged ? summary.unchanged : summary.written);
            } else if (d.unchanged) {
                finisher.Collect(summary);
                NoteLoss(summary, row, name, loss);
                ++summary.unchanged;
            } else {
                std::string note;
                if (!d.loaded) {
                    finisher.Collect(summary); // a save of the same drawing is in place first
                    d.loaded = PutBackAndLoad(name, d.loaded, ui, note, [&] {
                        const jww::FileResult reopened = file.Open(name);
                        const jww::FileResult loaded = reopened ? file.Load(doc) : reopened;
                        d.version = doc.Header.Version;
                        if (loaded) {
                            d.file = file.Status();
                            d.started = file.StartMemoSave(memo, d.save);
                        }
                        file.Close();
                        return loaded;
                    });
                }
                if (!d.loaded) {
                    finisher.Collect(summary);
                    summary.failed.push_back(name);
                    summary.problems.push_back(
                        {row, name,
                         DrawingRowFailure(Say("読み込めませんでした。", "Not read. "),
                                           d.loaded.error(), d.version) +
                             note});
                    name.clear();
                } else if (d.started) {
                    // Written; flushed to disk and put in place while the next rows are read.
                    finisher.Hand(row, name, d.file, loss, std::move(d.save), summary);
                } else {
                    finisher.Collect(summary);
                    NoteUnwritten(summary, row, name, d.started.error(), d.version);
                }
                context.cleanUpDocument();
            }
        }
        if (name.empty() && previousEmpty) {
            summary.stoppedAtRow = doneThrough = row;
            break;
        }
        previousEmpty = name.empty();
    }
    finisher.Collect(summary);
    file.Close();
    // Every drawing written is in its place on disk before the run tells it.
    flushes.FlushAll();
    // Each row left to a later one is told, with the row whose memo the drawing got (or that the
    // run never reached).
    for (const ImportRow* r : deferred) {
        const bool reached = r->sameAs <= doneThrough;
        const std::string later = std::to_string(r->sameAs) + "行目";
        const std::string laterRow = "row " + std::to_string(r->sameAs);
        summary.duplicates.push_back(r->resolved.path);
        summary.problems.push_back(
            {r->row, r->resolved.path,
             Say("同じ図面が " + later + "にもあります（" +
                     (reached ? later + "のメモにしました）"
                              : later + "まで処理しなかったため、書き込んでいません）"),
                 "The same drawing is named in " + laterRow + " too (" +
                     (reached ? "it got the memo of " + laterRow + ")."
                              : "not written, as the run did not reach " + laterRow + ")."))});
    }
    std::stable_sort(summary.problems.begin(), summary.problems.end(),
                     [](const ImportProblem& a, const ImportProblem& b) { return a.row < b.row; });
    // Rows the run never reached that still name something: the user is told how many.
    try {
        if (summary.stoppedAtRow > 0)
            for (int later = row + 1; later <= book.RowCount(); ++later)
                if (NamesSomething(book, later)) ++summary.laterNamedRows;
    } catch (const workbook::AutomationError& e) { // those counted so far are told
        if (e.error().kind != workbook::ErrorKind::ApplicationGone) throw;
    }
    book.CloseAfterImport();
    ui.SetEnabled(Control::ImportRun, true);
    ui.SetProgress("");
    ReportImport(summary, static_cast<bool>(request.dryRun), ui);
    return summary;
}

} // namespace qs::app
