/*
 * Holds the drawing-name order, the conversion between a stored CP932 memo and UTF-8 cells, and
 * the two jobs. RunExport walks the drawings in row order, reads each memo and writes column A
 * (name) plus B/C (memo) into a new workbook. RunImport walks the workbook rows, resolves column A
 * to a drawing file, rebuilds the memo from B/C with MemoFromCells and saves it into the drawing.
 * Both jobs disable their own run button for the whole run and enable it again on every path after
 * it.
 */
#include "app/jobs.h"

#include "app/workbook_access.h"
#include "jww/document.h"
#include "jww/images.h"
#include "platform/platform.h"
#include "text/codepage.h"
#include "text/func.h"
#include "text/path.h"

#include <algorithm>

namespace qs::app {

namespace {

// The byte limit of each memo line that MemoFromCells builds.
constexpr int kMemoLineBytes = 32;

bool IsRegularFile(const std::string& path) {
    return !path.empty() && platform::IsFile(path);
}

bool FileExists(const std::string& path) {
    return !path.empty() && platform::Exists(path);
}

char FoldAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Position of the first CR LF, walking two-byte characters whole.
std::size_t FindLineBreak(const std::string& memo) {
    // A break needs two bytes, so the scan stops one byte short of the end. A lead byte jumps over
    // its trail byte, so a trail byte never starts a match. For "AB\r\nC" the result is 2.
    for (std::size_t p = 0; p + 1 < memo.size(); ++p) {
        if (IsLeadByte(static_cast<unsigned char>(memo[p])))
            ++p;
        else if (memo[p] == '\r' && memo[p + 1] == '\n')
            return p;
    }
    return std::string::npos;
}

} // namespace

// Bytes are compared unsigned, so non-ASCII bytes sort after ASCII. Names equal apart from case
// fall back to raw byte order: "A.JWW" precedes "a.jww" because 0x41 < 0x61.
bool DrawingNameLess(const std::string& a, const std::string& b) {
    const bool less =
        std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(FoldAscii(x)) <
                   static_cast<unsigned char>(FoldAscii(y));
        });
    const bool greater =
        std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
            return static_cast<unsigned char>(FoldAscii(x)) <
                   static_cast<unsigned char>(FoldAscii(y));
        });
    return less || (!greater && a < b);
}

void SortDrawingNames(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(), DrawingNameLess);
}

// NameOf runs on both paths at every comparison. Equal file names are ordered by their whole
// paths.
void SortDrawingPaths(std::vector<std::string>& paths) {
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        const std::string na = NameOf(a), nb = NameOf(b);
        return na != nb ? DrawingNameLess(na, nb) : a < b;
    });
}

bool IsDrawingName(const std::string& name) {
    const auto dot = name.find_last_of('.');
    // The extension must be exactly four bytes counted from the last dot: "x.jww" and ".jww" pass,
    // but "x.jwwx" and "x" fail.
    if (dot == std::string::npos || name.size() - dot != 4) return false;
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), FoldAscii);
    return ext == ".JWW";
}

void CellsFromMemo(const std::string& memo, MemoMode mode, std::string& cellB, std::string& cellC) {
    cellC.clear();
    // In OneCell mode no break is looked for, so the whole memo goes to column B and column C
    // stays empty. In TwoCells mode the text after the first CR LF (br + 2) goes to column C.
    const std::size_t br = mode == MemoMode::TwoCells ? FindLineBreak(memo) : std::string::npos;
    if (br == std::string::npos) {
        cellB = Cp932ToUtf8(StripControls(memo));
        return;
    }
    cellB = Cp932ToUtf8(StripControls(memo.substr(0, br)));
    cellC = Cp932ToUtf8(StripControls(memo.substr(br + 2)));
}

std::string MemoFromCells(const std::string& cellB, const std::string& cellC, MemoMode mode) {
    const std::string b = Utf8ToCp932(cellB);
    int taken = 0, unused = 0;
    // SubStrBytes starts at byte 1, and taken receives the bytes it used. In OneCell mode the
    // lower line continues from taken + 1. For a 40-byte ASCII cell B, the upper line gets bytes
    // 1–32 and the lower one gets the remaining 8.
    const std::string upper = SubStrBytes(b, 1, kMemoLineBytes, taken);
    const std::string lower = mode == MemoMode::OneCell
                                  ? SubStrBytes(b, taken + 1, kMemoLineBytes, unused)
                                  : SubStrBytes(Utf8ToCp932(cellC), 1, kMemoLineBytes, unused);
    // The CR LF is always present, even when the lower line is empty.
    return upper + "\r\n" + lower;
}

bool ValidateExport(const std::string& folder, const std::vector<std::string>& names,
                    const std::string& bookName, UserInterface& ui) {
    // Only the first failing check is reported, in this order: the drawings, then the workbook
    // name.
    if (folder.empty() || names.empty()) {
        ui.ShowMessage("Jw_cad図面ファイルを指定して下さい。");
        ui.SetFocus(Control::Button1);
        return false;
    }
    if (bookName.empty()) {
        ui.ShowMessage("保存エクセルファイル名を入力して下さい。");
        ui.SetFocus(Control::Edit2);
        return false;
    }
    return true;
}

ExportSummary RunExport(const ExportRequest& request, JobContext& context) {
    UserInterface& ui = context.ui;
    ExportSummary summary;
    const std::string& bookPath = request.bookPath;
    // The question is asked only when the workbook already exists; a No returns with done false.
    if (FileExists(bookPath) &&
        !ui.Confirm("保存エクセルファイルが既に存在します。上書きしてもよろしいですか？"))
        return summary;

    ui.SetEnabled(Control::Button2, false);
    WorkbookAccess& book = context.workbook;
    if (!book.CreateWorkbook()) {
        ui.SetEnabled(Control::Button2, true);
        return summary;
    }
    for (int column = 1; column <= 3; ++column)
        book.SetColumnText(column);
    const FileNameMode fileNameMode = request.fileNameMode;
    const MemoMode memoMode = request.memoMode;
    int row = 0;
    for (const std::string& path : request.drawings) {
        // The row counter runs ahead of the write, so the first drawing lands in row 1. Column A
        // is filled even when the memo cannot be read, which leaves that row's memo cells empty.
        ++row;
        book.WriteCell(row, 1, fileNameMode == FileNameMode::NameOnly ? NameOf(path) : path);
        if (!context.doc.ReadMemo(path)) {
            summary.unreadable.push_back(path);
            continue;
        }
        std::string cellB, cellC;
        CellsFromMemo(context.doc.Header.Memo, memoMode, cellB, cellC);
        book.WriteCell(row, 2, cellB);
        if (memoMode == MemoMode::TwoCells && !cellC.empty()) book.WriteCell(row, 3, cellC);
    }
    book.FitColumn(1);
    book.FitColumn(2);
    if (memoMode == MemoMode::TwoCells) book.FitColumn(3);
    // Any existing file is deleted only after all rows are written, just before SaveAs.
    if (FileExists(bookPath)) platform::RemoveFile(bookPath);
    book.SaveAs(bookPath);
    book.CloseAfterExport();
    ui.SetEnabled(Control::Button2, true);
    summary.done = true;
    return summary;
}

ImportSummary RunImport(const ImportRequest& request, JobContext& context) {
    UserInterface& ui = context.ui;
    ImportSummary summary;
    if (request.bookPath.empty()) {
        ui.ShowMessage("エクセルファイルを指定して下さい。");
        ui.SetFocus(Control::Button3);
        return summary;
    }
    ui.SetEnabled(Control::Button4, false);
    ui.SetProgress("");
    WorkbookAccess& book = context.workbook;
    if (!book.OpenWorkbook(request.bookPath)) {
        ui.SetEnabled(Control::Button4, true);
        return summary;
    }
    summary.opened = true;
    const MemoMode memoMode = request.memoMode;
    const std::string bookFolder = FolderOf(request.bookPath);
    jww::TJwwData& doc = context.doc;

    // Starting from a non-empty value keeps an unresolved first row from ending the loop. The loop
    // stops once two rows in a row leave name empty, for example rows 5 and 6 both empty.
    std::string previous = "dummy";
    for (int row = 1; row < book.RowCount(); ++row) {
        const std::string cellA = book.ReadCell(row, 1);
        std::string name = cellA;
        // An empty column A counts neither as not found nor as a drawing. Any other text not found
        // as given is tried beside the workbook: "a.jww" with the workbook in "/w/" becomes
        // "/w/a.jww".
        if (!name.empty() && !IsRegularFile(name)) {
            name = bookFolder + name;
            if (!IsRegularFile(name)) {
                name.clear();
                summary.notFound.push_back(cellA);
            }
        }
        const std::string cellB = book.ReadCell(row, 2);
        const std::string cellC =
            memoMode == MemoMode::TwoCells ? book.ReadCell(row, 3) : std::string();
        const std::string memo = MemoFromCells(cellB, cellC, memoMode);

        if (!name.empty()) {
            if (request.dryRun) {
                const auto br = memo.find("\r\n");
                // MemoFromCells always puts a CR LF in the memo, so br is found and br + 2 stays
                // within the memo.
                request.dryRun(row, name, memo.substr(0, br), memo.substr(br + 2));
                ++summary.written;
            } else {
                ui.SetProgress(std::to_string(row) + ":" + NameOf(name));
                // A load failure clears name, so the row counts toward the two-row stop. A save
                // failure keeps name, so that row does not.
                if (!doc.LoadFromFile(name)) {
                    summary.failed.push_back(name);
                    name.clear();
                } else {
                    doc.Header.Memo = memo;
                    if (doc.SaveToFile(name, doc.Header.Version))
                        ++summary.written;
                    else
                        summary.failed.push_back(name);
                    // Runs only after a successful load, whether or not the save worked.
                    context.cleanUpDocument();
                    jww::ClearBindImages();
                }
            }
        }
        if (name.empty() && previous.empty()) break;
        previous = name;
    }
    book.CloseAfterImport();
    ui.SetEnabled(Control::Button4, true);
    ui.SetProgress("");
    // Only failed loads and saves are reported here; notFound entries are returned but not shown.
    if (!summary.failed.empty()) {
        std::string text = "図面メモを書き込んだ図面ファイル：" + std::to_string(summary.written) +
                           "件\n図面メモを書き込めなかった図面ファイル：" +
                           std::to_string(summary.failed.size()) + "件";
        for (const auto& file : summary.failed)
            text += "\n" + file;
        ui.ShowMessage(text);
    }
    return summary;
}

} // namespace qs::app
