#include "app/jobs/jobs.h"

#include "app/jobs/error_text.h"
#include "app/jobs/workbook_access.h"
#include "jww/document.h"
#include "jww/images.h"
#include "platform/platform.h"
#include "text/codepage.h"
#include "text/func.h"
#include "text/path.h"
#include "text/utf8.h"
#include "workbook/book.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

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
                   const std::string& reason) {
    summary.failed.push_back(name);
    summary.problems.push_back(
        {row, name, Say("書き込めませんでした。", "Not written. ") + reason});
}

// A memo written with "?" for characters the code page has not: the row is told.
void NoteReplaced(ImportSummary& summary, int row, const std::string& name) {
    summary.replaced.push_back(name);
    summary.problems.push_back({row, name,
                                Say("Shift-JISにない文字を?に置き換えました。",
                                    "Characters that Shift-JIS lacks were written as \"?\".")});
}

// Finishes the import's saves on a second thread. Flushing a drawing to disk and putting it in
// its place wait on the disk far longer than they use the processor; meanwhile the next row's
// drawing is read and written. One save at a time, in row order: a save's outcome is recorded
// before the next one is handed over and before anything of a later row is recorded, so the
// summary keeps the rows' order, and the last row naming a drawing is the last to replace it.
class SaveFinisher {
public:
    SaveFinisher() = default;
    SaveFinisher(const SaveFinisher&) = delete;
    SaveFinisher& operator=(const SaveFinisher&) = delete;
    // Finishes what was handed over (a run that ends early still puts its last drawing in place).
    ~SaveFinisher() {
        {
            std::unique_lock lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    // Hands over the save of the drawing of row (whose memo has "?" for characters the code page
    // has not when replaced); records the one before it first.
    void Hand(int row, const std::string& name, bool replaced, jww::PendingSave save,
              ImportSummary& summary) {
        Collect(summary);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) { // no second thread: the save is finished here
                Record(row, name, replaced, save.Finish(), summary);
                return;
            }
        }
        {
            std::unique_lock lock(mutex_);
            save_ = std::move(save);
            row_ = row;
            name_ = name;
            replaced_ = replaced;
            state_ = State::Handed;
        }
        wake_.notify_one();
    }

    // True while the save handed over last, of the drawing name, may not be in place yet.
    bool Holds(const std::string& name) {
        std::unique_lock lock(mutex_);
        return state_ != State::Idle && name_ == name;
    }

    // Waits for the save handed over last, if any, and records its outcome.
    void Collect(ImportSummary& summary) {
        std::unique_lock lock(mutex_);
        if (state_ == State::Idle) return;
        finished_.wait(lock, [this] { return state_ == State::Finished; });
        state_ = State::Idle;
        Record(row_, name_, replaced_, result_, summary);
        save_ = jww::PendingSave();
        result_ = {};
    }

private:
    enum class State { Idle, Handed, Finished };

    // A finished save's outcome. A written memo with "?" for characters the code page has not
    // is told.
    static void Record(int row, const std::string& name, bool replaced,
                       const jww::FileResult& finished, ImportSummary& summary) {
        if (finished) {
            ++summary.written;
            if (replaced) NoteReplaced(summary, row, name);
        } else
            NoteUnwritten(summary, row, name, DrawingFailureReason(finished.error(), 0));
    }

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || state_ == State::Handed; });
            if (state_ == State::Handed) {
                lock.unlock();
                result_ = save_.Finish(); // both are this thread's until Finished
                lock.lock();
                state_ = State::Finished;
                finished_.notify_one();
                continue;
            }
            return; // stopping, with nothing handed over
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    State state_ = State::Idle;
    bool stop_ = false;
    jww::PendingSave save_;
    jww::FileResult result_;
    int row_ = 0;
    std::string name_;
    bool replaced_ = false;
    std::thread thread_;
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
        // One thread fewer than the processor has cores (the caller's thread reads too), at
        // least one and at most three: up to four reads at once, which is what overlaps the
        // waits of a network folder without crowding a small processor.
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t threads =
            std::min({std::clamp<std::size_t>(cores - 1, 1, kMaxThreads), paths.size()});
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
    static constexpr std::size_t kMaxThreads = 3;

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
// does not hold answers that error (the text is left empty); any other failure ends the run.
std::optional<workbook::Error> TryReadCell(WorkbookAccess& book, int row, int column,
                                           std::string& text) {
    try {
        text = book.ReadCell(row, column);
    } catch (const workbook::AutomationError& e) {
        if (e.error().kind != workbook::ErrorKind::FormulaResultNotStored) throw;
        return e.error();
    }
    return std::nullopt;
}

// Whether column A of the row names something (a formula whose result is not stored does).
bool NamesSomething(WorkbookAccess& book, int row) {
    std::string a;
    return TryReadCell(book, row, 1, a) || !TrimName(a).empty();
}

// The last row an import may reach: the last one naming something before the first two rows in
// a row that name nothing (where the run ends at the latest). For the progress shown only.
int LastRowToRead(WorkbookAccess& book) {
    const int rows = book.RowCount();
    int last = 0;
    bool previousEmpty = false;
    for (int row = 1; row <= rows; ++row) {
        const bool empty = !NamesSomething(book, row);
        if (!empty)
            last = row;
        else if (previousEmpty)
            break;
        previousEmpty = empty;
    }
    return last;
}

std::string RowLabel(int row, const std::string& name) {
    return CurrentLanguage() == Language::Japanese
               ? std::to_string(row) + "行目 " + name + "："
               : "row " + std::to_string(row) + " " + name + ": ";
}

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
    if (!summary.replaced.empty())
        text += "\n" + CountLine("Shift-JISにない文字を?に置き換えた図面ファイル",
                                 "drawings with \"?\" for characters Shift-JIS lacks",
                                 summary.replaced.size());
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
                          bool* replaced) {
    int taken = 0, unused = 0;
    if (mode == MemoMode::TwoCells)
        return SubStrBytes(CellForMemo(cellB, replaced), 1, kMemoLineBytes, taken) + "\r\n" +
               SubStrBytes(CellForMemo(cellC, replaced), 1, kMemoLineBytes, unused);
    // One cell: its first line break (LF, CR or CR LF) ends the upper line; without one, the
    // lower line goes on where the upper one was cut.
    const std::size_t br = cellB.find_first_of("\r\n");
    if (br == std::string::npos) {
        const std::string b = CellForMemo(cellB, replaced);
        const std::string upper = SubStrBytes(b, 1, kMemoLineBytes, taken);
        return upper + "\r\n" + SubStrBytes(b, taken + 1, kMemoLineBytes, unused);
    }
    const std::size_t next = cellB.compare(br, 2, "\r\n") == 0 ? br + 2 : br + 1;
    return SubStrBytes(CellForMemo(cellB.substr(0, br), replaced), 1, kMemoLineBytes, taken) +
           "\r\n" +
           SubStrBytes(CellForMemo(cellB.substr(next), replaced), 1, kMemoLineBytes, unused);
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
        const std::string name = request.names.size() == request.drawings.size()
                                     ? request.names[static_cast<std::size_t>(row)]
                                     : NameOf(path);
        ui.ShowRunProgress(Job::Export, row + 1, total, name);
        const MemoReadAhead::Memo memo = memos.Take(static_cast<std::size_t>(row));
        ++row;
        cells.Set(row, 1, fileNameMode == FileNameMode::NameOnly ? name : path);
        if (!memo.read) {
            summary.unreadable.push_back(path);
            details.push_back(
                RowLabel(row, name) +
                Say("図面メモを読み込めませんでした。", "The memo could not be read. ") +
                DrawingFailureReason(memo.read.error(), memo.version));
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
    // read or had to be cut, with the list of those drawings.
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
    const std::string bookFolder = FolderOf(request.bookPath);
    jww::TJwwData& doc = context.doc;

    const int lastRow = LastRowToRead(book);
    SaveFinisher finisher;
    std::string previous = "dummy";
    int row = 1;
    for (; row <= book.RowCount(); ++row) {
        ui.KeepAnswering();
        if (ui.StopRequested()) {
            summary.interruptedAtRow = row;
            break;
        }
        // A cell holding a formula without a stored result shows what only a spreadsheet
        // application computes: its row's drawing is left as it is, and the row is told.
        std::string cellA, cellB, cellC;
        if (const auto unread = TryReadCell(book, row, 1, cellA)) {
            finisher.Collect(summary);
            summary.unread.emplace_back();
            summary.problems.push_back({row, "", ReasonText(*unread)});
            previous = "row";
            continue;
        }
        const ResolvedName resolved = ResolveDrawingName(cellA, bookFolder);
        std::string name = resolved.path;
        if (resolved.lookup == NameLookup::NotFound || resolved.lookup == NameLookup::Ambiguous) {
            const std::string shown = TrimName(cellA);
            finisher.Collect(summary);
            summary.notFound.push_back(shown);
            summary.problems.push_back(
                {row, shown,
                 resolved.lookup == NameLookup::Ambiguous
                     ? Say("大文字と小文字の違いだけの図面ファイルが複数あり、どれか決められません"
                           "。",
                           "Several drawings differ only in letter case from this name; which one "
                           "is meant cannot be told.")
                     : Say("図面ファイルが見つかりません。", "Drawing not found.")});
        }
        std::optional<workbook::Error> unread = TryReadCell(book, row, 2, cellB);
        if (memoMode == MemoMode::TwoCells && !unread) unread = TryReadCell(book, row, 3, cellC);
        if (unread && !name.empty()) {
            finisher.Collect(summary);
            summary.unread.push_back(name);
            summary.problems.push_back({row, name, ReasonText(*unread)});
            previous = name;
            continue;
        }
        bool replaced = false;
        const std::string memo = MemoFromCells(cellB, cellC, memoMode, &replaced);

        if (!name.empty()) {
            // A drawing that holds this memo already is left alone: its bytes and its time stay
            // as they are. An earlier row's save of the same drawing is put in place first.
            if (finisher.Holds(name)) finisher.Collect(summary);
            const bool unchanged = doc.ReadMemo(name) && doc.Header.Memo == memo;
            if (replaced) { // told whether it is written now or holds that memo already
                finisher.Collect(summary);
                if (request.dryRun || unchanged) NoteReplaced(summary, row, name);
            }
            if (request.dryRun) {
                const auto br = memo.find("\r\n");
                request.dryRun(row, name, memo.substr(0, br), memo.substr(br + 2), unchanged);
                ++(unchanged ? summary.unchanged : summary.written);
            } else if (unchanged) {
                ui.ShowRunProgress(Job::Import, row, std::max(row, lastRow), NameOf(name));
                ++summary.unchanged;
            } else {
                ui.ShowRunProgress(Job::Import, row, std::max(row, lastRow), NameOf(name));
                if (const jww::FileResult loaded = doc.LoadFromFile(name); !loaded) {
                    finisher.Collect(summary);
                    summary.failed.push_back(name);
                    summary.problems.push_back(
                        {row, name,
                         Say("読み込めませんでした。", "Not read. ") +
                             DrawingFailureReason(loaded.error(), doc.Header.Version)});
                    name.clear();
                } else {
                    doc.Header.Memo = memo;
                    // Written here; flushed to disk and put in place while the next row is read.
                    jww::PendingSave save;
                    if (const jww::FileResult started =
                            doc.StartSave(name, doc.Header.Version, save)) {
                        finisher.Hand(row, name, replaced, std::move(save), summary);
                    } else {
                        finisher.Collect(summary);
                        NoteUnwritten(summary, row, name,
                                      DrawingFailureReason(started.error(), doc.Header.Version));
                    }
                    context.cleanUpDocument();
                }
            }
        }
        if (name.empty() && previous.empty()) {
            summary.stoppedAtRow = row;
            break;
        }
        previous = name;
    }
    finisher.Collect(summary);
    // Rows the run never reached that still name something: the user is told how many.
    if (summary.stoppedAtRow > 0)
        for (int later = row + 1; later <= book.RowCount(); ++later)
            if (NamesSomething(book, later)) ++summary.laterNamedRows;
    book.CloseAfterImport();
    ui.SetEnabled(Control::ImportRun, true);
    ui.SetProgress("");
    ReportImport(summary, static_cast<bool>(request.dryRun), ui);
    return summary;
}

} // namespace qs::app
