#include "app/jobs/workbook_access.h"

#include "app/jobs/error_text.h"
#include "platform/platform.h"
#include "platform/replace.h"
#include "text/path.h"
#include "text/utf8.h"
#include "workbook/automation/spreadsheet_choice.h"
#include "workbook/cell_text.h"
#include "workbook/files/book_file.h"
#include "workbook/xml2003/xml2003.h"
#include "workbook/xml_spreadsheet.h"

#include <algorithm>

namespace qs::app {

using workbook::AutomationError;
using workbook::CallMethod;
using workbook::CallMethodNamed;
using workbook::GetProperty;
using workbook::PutProperty;
using workbook::Variant;

namespace {

using workbook::kEmbeddedSpreadsheetClass;
using workbook::kFallbackSpreadsheetClass;
constexpr const char* kClassName = workbook::kSpreadsheetClass;
constexpr std::int32_t kWindowMaximized = -4137;
// msoAutomationSecurityForceDisable: no macro of a book opened by a program runs, and no alert
// about them is shown; msoAutomationSecurityLow (macros enabled) is what the application starts
// with.
constexpr std::int32_t kMacrosDisabled = 3;
constexpr std::int32_t kMacrosEnabled = 1;
// Given as the password of every book opened: a book that is protected by one then fails to
// open at once instead of asking for it.
constexpr const char* kNoPassword = "quillstone: no password";
constexpr double kLastVersionWithoutXlsx = 11.9;
// File formats of "SaveAs": the binary workbook and the XML one.
constexpr std::int32_t kFormatXls = 56;
constexpr std::int32_t kFormatXlsx = 51;

bool FileExists(const std::string& path) {
    return platform::Exists(path) && !platform::IsFolder(path);
}

// The longest path (in UTF-16 units) the installed application opens or saves.
constexpr std::size_t kMaxBookPath = 218;

// Why the installed application refuses to open or save a workbook at path; empty when the path
// is not what it refuses. Its own message, in English, is shown after this as the detail.
std::string PathRefusal(const std::string& path, bool saving) {
    if (utf8::ToUtf16(path).size() > kMaxBookPath)
        return Say("パスが長すぎます。エクセルが開いたり保存したり出来るのは",
                   "The path is too long: the spreadsheet application opens and saves paths of "
                   "up to ") +
               std::to_string(kMaxBookPath) + Say("文字までのパスです。", " characters.");
    if (saving && NameOf(path).find_first_of("[]") != std::string::npos)
        return Say(
            "ファイル名に「[」または「]」が含まれています。エクセルはこの名前で保存出来ません。",
            "The file name holds \"[\" or \"]\": the spreadsheet application cannot save "
            "under such a name.");
    return {};
}

// The application's own message, in brackets after ours.
std::string Detail(const AutomationError& e) {
    return Say("（", "(") + e.what() + Say("）", ")");
}

// Columns read in blocks (the name and the two memo cells), and the rows of one block: enough to
// keep the calls of a run few, few enough that a sheet used down to its last row is read a
// block at a time.
constexpr int kBlockColumns = 3;
constexpr int kBlockRows = WorkbookAccess::kBlockRows;

// The column letters of a column number from 1 ("A", "Z", "AA").
std::string ColumnLetters(int column) {
    std::string letters;
    for (; column > 0; column = (column - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
    return letters;
}

std::string Address(int first_row, int first_column, int last_row, int last_column) {
    return ColumnLetters(first_column) + std::to_string(first_row) + ":" +
           ColumnLetters(last_column) + std::to_string(last_row);
}

// The value at row and column (from 0) of what a range's "Value" answered: an array, or a single
// value for a range of one cell.
const Variant& Element(const Variant& values, int row, int column) {
    if (values.type() != Variant::Type::Array) return values;
    return values.At(row, column);
}

// Whether the installed application takes the file under its name without asking: a binary book
// named .xls, a package named .xlsx or .xlsm. It warns about any other pairing of content and
// name, and whether its alerts being off silences that warning is not promised.
bool NameFitsContent(const std::string& path, workbook::FileFormat format) {
    const std::string ext = ExtensionUpper(path);
    return format == workbook::FileFormat::Xls ? ext == ".XLS" : ext == ".XLSX" || ext == ".XLSM";
}

// Why the embedded application reads a book rather than the installed one, by its format alone
// (empty: the installed one may). The formats of other programs (.ods, separated text, the XML
// spreadsheet, web pages) it reads by rules of its own (a text's numbers converted, a web page
// asked about), not as the cells show in the file.
std::string EmbeddedForFormat(const std::string& path, workbook::FileFormat format) {
    using workbook::FileFormat;
    if (format != FileFormat::Xls && format != FileFormat::Xlsx)
        return Say(kMsgNotExcelFormatEmbedded);
    if (NameFitsContent(path, format)) return {};
    return Say(format == FileFormat::Xls ? kMsgXlsNotNamedSo : kMsgXlsxNotNamedSo);
}

std::string OpenFailure(const std::string& path, const std::string& reason) {
    return Say(kMsgCannotOpenBook) + "\n" + path + "\n" + reason;
}

} // namespace

void RowBlock::Set(int row, int column, std::string text) {
    if (row < 1 || column < 1) return;
    if (static_cast<int>(rows_.size()) < row) rows_.resize(static_cast<std::size_t>(row));
    auto& cells = rows_[static_cast<std::size_t>(row - 1)];
    if (static_cast<int>(cells.size()) < column) cells.resize(static_cast<std::size_t>(column));
    cells[static_cast<std::size_t>(column - 1)] = std::move(text);
    columns_ = std::max(columns_, column);
}

const std::string& RowBlock::Text(int row, int column) const {
    static const std::string kNone;
    if (row < 1 || row > Rows() || column < 1) return kNone;
    const auto& cells = rows_[static_cast<std::size_t>(row - 1)];
    return column <= static_cast<int>(cells.size()) ? cells[static_cast<std::size_t>(column - 1)]
                                                    : kNone;
}

WorkbookAccess::RunGuard::~RunGuard() {
    try {
        access_.ReleaseAll();
    } catch (...) { // a guard never ends the program on its way out
    }
}

// A new instance of the class, with its alerts off for the run: an application that asks
// questions (save changes? open anyway?) would block the run until a person answers. Before any
// book is opened, the books' macros are disabled and their events too: by default an
// application opening a book for a program runs the book's macros. It is never one the user had
// running (each start makes a new instance); it is quit at the end, or, where a person works in
// it meanwhile, given back to them as it was (ReleaseAll).
void WorkbookAccess::Start(const char* class_name) {
    excel_app_ = workbook::CreateObject(class_name);
    macros_off_ = true;
    try {
        PutProperty(excel_app_, "DisplayAlerts", Variant(false));
    } catch (const AutomationError&) {
    }
    for (const auto& [member, value] : {std::pair{"AutomationSecurity", Variant(kMacrosDisabled)},
                                        std::pair{"EnableEvents", Variant(false)}}) {
        try {
            PutProperty(excel_app_, member, value);
        } catch (const AutomationError&) {
            macros_off_ = false;
        }
    }
}

// Starts the class for a run. Where the automatic choice took the installed application and it
// cannot be started, the embedded one runs instead, and the user is told once. Any other failure
// is shown and answers false.
bool WorkbookAccess::StartForRun(const char* class_name) {
    try {
        Start(class_name);
        return true;
    } catch (const AutomationError& e) {
        const bool fallback = e.error().kind == workbook::ErrorKind::ApplicationNotStarted &&
                              std::string_view(class_name) == kClassName &&
                              workbook::IsRegistered(kFallbackSpreadsheetClass);
        if (fallback) {
            try {
                Start(kFallbackSpreadsheetClass);
                ui_.ShowMessage(Say(kMsgFellBackToEmbedded) + Say("（", " (") + e.error().detail +
                                Say("）", ")"));
                return true;
            } catch (const AutomationError&) {
            }
        }
        ui_.ShowError(Say(kMsgCannotStart) + "\n" + ReasonText(e.error()));
        excel_app_.Clear();
        return false;
    }
}

// Shows the application maximised, on the sheet. A book saved with its window hidden has no
// active window: nothing to maximise. A hidden sheet cannot be activated: it is read all the same.
void WorkbookAccess::ShowWindow() {
    shown_ = true;
    PutProperty(excel_app_, "Visible", Variant(true));
    const Variant window = CallMethod(excel_app_, "ActiveWindow");
    if (window.IsObject()) PutProperty(window, "WindowState", Variant(kWindowMaximized));
    try {
        CallMethod(excel_sheet_, "Activate");
    } catch (const AutomationError&) {
    }
}

bool WorkbookAccess::CreateWorkbook() {
    ReleaseAll();
    if (!StartForRun(kClassName)) return false;
    try {
        excel_book_ = CallMethod(CallMethod(excel_app_, "Workbooks"), "Add");
    } catch (const AutomationError&) {
        ui_.ShowError(Say(kMsgCannotAddBook));
        ReleaseAll();
        return false;
    }
    try {
        // A new book may come with empty sheets of its own (as many as the user's settings say)
        // or with none: the first one becomes the export's sheet and the others go, so that the
        // book has the one sheet whichever application made it.
        const Variant sheets = CallMethod(excel_book_, "Worksheets");
        int count = CallMethod(sheets, "Count").AsInt();
        if (count < 1) CallMethod(sheets, "Add");
        for (; count > 1; --count)
            CallMethod(GetProperty(excel_book_, "Worksheets", {Variant(count)}), "Delete");
        excel_sheet_ = GetProperty(excel_book_, "Worksheets", {Variant(1)});
    } catch (const AutomationError&) {
        ui_.ShowError(Say(kMsgCannotAddSheet));
        ReleaseAll();
        return false;
    }
    PutProperty(excel_sheet_, "name", Variant(kExportSheetName));
    ShowWindow();
    return true;
}

bool WorkbookAccess::OpenWorkbook(const std::string& path) {
    // A workbook that is not there (typed, or gone since it was chosen) is told, by its path.
    if (!FileExists(path)) {
        ui_.ShowError(
            BookErrorText(workbook::Error{workbook::ErrorKind::NoSuchFile, "no such workbook",
                                          workbook::FileAction::Open, path}));
        return false;
    }
    ReleaseAll(); // anything left from an earlier run goes without a question
    const std::string ext = ExtensionUpper(path);
    // A look at the file first: a book that would make the installed application ask, or run
    // what no macro setting stops, is never given to it. A file that is no workbook, or a book
    // protected by a password, is refused as the embedded application refuses it.
    workbook::Expected<workbook::BookLook> look = workbook::LookAtBookFile(path);
    if (!look) {
        ui_.ShowError(OpenFailure(path, ReasonText(look.error())));
        return false;
    }
    if (look->traits.passwordProtected) {
        ui_.ShowError(OpenFailure(
            path, ReasonText({workbook::ErrorKind::PasswordProtected, "protected by a password"})));
        return false;
    }
    // Why the embedded application reads the book rather than the installed one (empty: it
    // need not). Only while the installed one is chosen is the embedded one registered apart.
    std::string instead;
    if (look->traits.macroSheets)
        instead = Say(kMsgMacroSheetsEmbedded);
    else
        instead = EmbeddedForFormat(path, look->format);
    const bool embedded = !instead.empty() && workbook::IsRegistered(kEmbeddedSpreadsheetClass);
    if (!StartForRun(embedded ? kEmbeddedSpreadsheetClass : kClassName)) return false;
    if (!macros_off_ && workbook::IsRegistered(kEmbeddedSpreadsheetClass)) {
        // An application whose macros cannot be turned off is given no book.
        ReleaseAll();
        if (!StartForRun(kEmbeddedSpreadsheetClass)) return false;
        instead = Say(kMsgMacrosNotStoppedEmbedded);
    } else if (!macros_off_) {
        ui_.ShowError(OpenFailure(path, Say(kMsgMacrosNotStopped)));
        ReleaseAll();
        return false;
    } else if (!embedded) {
        instead.clear();
    }
    if (!instead.empty()) ui_.ShowMessage(instead + "\n" + path);
    if (ext == ".XLSX") {
        double version = workbook::TextToReal(CallMethod(excel_app_, "Version").ToText());
        if (version <= kLastVersionWithoutXlsx) {
            ui_.ShowError(Say(kMsgXlsxNeedsNewer));
            ReleaseAll();
            return false;
        }
    }
    try {
        // Each argument answers a question the application would otherwise ask: links to other
        // books are not updated, a book saved as "read-only recommended" opens without asking
        // (read-only: the import never saves the book), and a book that wants a password to be
        // opened or written fails at once rather than asking for it.
        excel_book_ = CallMethodNamed(CallMethod(excel_app_, "Workbooks"), "Open",
                                      workbook::NamedArgs{
                                          {"Filename", Variant(path)},
                                          {"UpdateLinks", Variant(std::int32_t{0})},
                                          {"ReadOnly", Variant(true)},
                                          {"Password", Variant(kNoPassword)},
                                          {"WriteResPassword", Variant(kNoPassword)},
                                          {"IgnoreReadOnlyRecommended", Variant(true)},
                                      });
    } catch (const AutomationError& e) {
        // The first line says what failed; the file and the reason follow.
        const std::string refusal = PathRefusal(path, false);
        ui_.ShowError(Say(kMsgCannotOpenBook) + "\n" + path + "\n" +
                      (refusal.empty() ? ReasonText(e.error()) : refusal + "\n" + Detail(e)));
        ReleaseAll();
        return false;
    }
    try {
        // The first worksheet, hidden or not, whatever sheets of other kinds come before it.
        excel_sheet_ = GetProperty(excel_book_, "WorkSheets", {Variant(1)});
    } catch (const AutomationError&) {
        ui_.ShowError(Say(kMsgNoSheet));
        ReleaseAll();
        return false;
    }
    ShowWindow();
    return true;
}

void WorkbookAccess::SetColumnText(int column) {
    PutProperty(GetProperty(excel_sheet_, "Columns", {Variant(column)}), "NumberFormat",
                Variant("@"));
}

void WorkbookAccess::WriteCell(int row, int column, const std::string& text) {
    block_.clear();
    PutProperty(GetProperty(excel_sheet_, "Cells", {Variant(row), Variant(column)}), "Value",
                Variant(text));
}

void WorkbookAccess::WriteRows(const RowBlock& rows) {
    if (rows.Rows() < 1 || rows.Columns() < 1) return;
    block_.clear();
    std::vector<Variant> values;
    values.reserve(static_cast<std::size_t>(rows.Rows()) * rows.Columns());
    for (int r = 1; r <= rows.Rows(); ++r)
        for (int c = 1; c <= rows.Columns(); ++c) {
            const std::string& text = rows.Text(r, c);
            values.push_back(text.empty() ? Variant() : Variant(text));
        }
    const Variant block = Variant::Array(rows.Rows(), rows.Columns(), std::move(values));
    PutProperty(
        GetProperty(excel_sheet_, "Range", {Variant(Address(1, 1, rows.Rows(), rows.Columns()))}),
        "Value", block);
}

// The book's date system, asked once: a book whose serial numbers count from 1904.
bool WorkbookAccess::Date1904() {
    if (date1904_ < 0) {
        try {
            date1904_ = GetProperty(excel_book_, "Date1904").AsBool() ? 1 : 0;
        } catch (const AutomationError&) {
            date1904_ = 0;
        }
    }
    return date1904_ == 1;
}

// The number format of each cell of a block whose cells' formats differ or that holds merged
// cells, and the cells of columns 2 and 3 covered by a merged cell starting in a row above: the
// block's XML spreadsheet form says both in one call. A merged cell that begins above the block
// and reaches into it is asked for by its first row's cells.
void WorkbookAccess::ReadFormatsAndMerges(const Variant& range, int first, int rows, bool merges,
                                          std::vector<std::string>& codes) {
    const Variant xml =
        GetProperty(range, "Value", {Variant(std::int32_t{workbook::kRangeValueXmlSpreadsheet})});
    workbook::Book form;
    try {
        form = workbook::ReadXmlSpreadsheet(xml.AsText());
    } catch (const workbook::BookFileError& e) {
        throw AutomationError(e.error());
    }
    const workbook::Sheet& cells = *form.sheets.front();
    for (const auto& cell : cells.Cells())
        if (cell.row < static_cast<std::uint32_t>(rows) && cell.col < kBlockColumns)
            codes[cell.row * kBlockColumns + cell.col] = form.formats.Code(cell.format);
    auto cover = [&](std::uint32_t from_row, std::uint32_t to_row, std::uint32_t from_col,
                     std::uint32_t to_col) {
        for (std::uint32_t r = from_row; r <= to_row && r < static_cast<std::uint32_t>(rows); ++r)
            for (std::uint32_t c = std::max<std::uint32_t>(from_col, 1);
                 c <= to_col && c < kBlockColumns; ++c)
                block_covered_[r * kBlockColumns + c] = true;
    };
    for (const auto& m : cells.merged)
        if (m.last_row > m.first_row) cover(m.first_row + 1, m.last_row, m.first_col, m.last_col);
    if (merges && first > 1)
        for (int column = 2; column <= kBlockColumns; ++column) {
            const Variant area =
                GetProperty(GetProperty(excel_sheet_, "Range",
                                        {Variant(Address(first, column, first, column))}),
                            "MergeArea");
            const int top = GetProperty(area, "Row").AsInt();
            if (top >= first) continue;
            const int last = top + CallMethod(GetProperty(area, "Rows"), "Count").AsInt() - 1;
            const auto col = static_cast<std::uint32_t>(column - 1);
            cover(0, static_cast<std::uint32_t>(last - first), col, col);
        }
}

// Reads columns 1 to 3 of the block of rows holding row into block_.
void WorkbookAccess::ReadBlock(int row) {
    block_.clear();
    const int first = row - (row - 1) % kBlockRows;
    const int last = std::min(first + kBlockRows - 1, last_used_row_);
    const int rows = std::max(0, last - first + 1);
    const auto slots = static_cast<std::size_t>(rows) * kBlockColumns;
    const Variant range =
        GetProperty(excel_sheet_, "Range", {Variant(Address(first, 1, last, kBlockColumns))});
    // "Value2" answers every number whole ("Value" a currency cell rounded to four decimals) and
    // dates as the serial numbers their formats show.
    const Variant values = GetProperty(range, "Value2");
    const Variant format = GetProperty(range, "NumberFormat");
    const Variant merged = GetProperty(range, "MergeCells");
    std::vector<std::string> codes(slots, format.type() == Variant::Type::Text ? format.AsText()
                                                                               : "General");
    block_covered_.assign(slots, false);
    const bool no_merges = merged.type() == Variant::Type::Bool && !merged.AsBool();
    if (format.type() != Variant::Type::Text || !no_merges)
        ReadFormatsAndMerges(range, first, rows, !no_merges, codes);
    const bool date1904 = Date1904();
    std::vector<std::string> texts;
    std::vector<bool> unread(slots, false);
    texts.reserve(slots);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < kBlockColumns; ++c) {
            const Variant& value = Element(values, r, c);
            if (value.IsNoStoredResult()) {
                unread[texts.size()] = true;
                texts.emplace_back();
                continue;
            }
            const std::string& code = codes[texts.size()];
            texts.push_back(
                workbook::CellText(workbook::CellValueOf(value), formats_.Get(code), date1904));
        }
    block_ = std::move(texts);
    block_unread_ = std::move(unread);
    block_first_ = first;
}

namespace {

[[noreturn]] void ThrowNoStoredResult(int row, int column) {
    throw AutomationError(workbook::Error{workbook::ErrorKind::FormulaResultNotStored,
                                          "the workbook holds no result of the formula in " +
                                              Address(row, column, row, column)});
}

} // namespace

std::string WorkbookAccess::ReadCell(int row, int column) {
    if (column > kBlockColumns || row < 1) {
        // A cell alone: its value and its format.
        const Variant cell = GetProperty(excel_sheet_, "Cells", {Variant(row), Variant(column)});
        const Variant value = GetProperty(cell, "Value2");
        if (value.IsNoStoredResult()) ThrowNoStoredResult(row, column);
        const Variant format = GetProperty(cell, "NumberFormat");
        return workbook::CellText(
            workbook::CellValueOf(value),
            formats_.Get(format.type() == Variant::Type::Text ? format.AsText() : "General"),
            Date1904());
    }
    if (last_used_row_ == 0) {
        const Variant used = GetProperty(excel_sheet_, "UsedRange");
        last_used_row_ = GetProperty(used, "Row").AsInt() +
                         CallMethod(GetProperty(used, "Rows"), "Count").AsInt() - 1;
    }
    if (row > last_used_row_) return {};
    if (block_.empty() || row < block_first_ ||
        row >= block_first_ + static_cast<int>(block_.size()) / kBlockColumns)
        ReadBlock(row);
    const std::size_t at = static_cast<std::size_t>(row - block_first_) * kBlockColumns +
                           static_cast<std::size_t>(column - 1);
    if (block_unread_[at]) ThrowNoStoredResult(row, column);
    if (block_covered_[at])
        throw AutomationError(workbook::Error{workbook::ErrorKind::CoveredByMergedCell,
                                              "the cell " + Address(row, column, row, column) +
                                                  " lies inside a merged cell of a row above"});
    return block_[at];
}

int WorkbookAccess::RowCount() {
    if (row_count_ == 0) row_count_ = CallMethod(CallMethod(excel_sheet_, "Rows"), "Count").AsInt();
    return row_count_;
}

void WorkbookAccess::FitColumn(int column) {
    CallMethod(CallMethod(GetProperty(excel_sheet_, "Columns", {Variant(column)}), "EntireColumn"),
               "AutoFit");
}

void WorkbookAccess::SaveAs(const std::string& path) {
    // The file format must match the name: without it the application writes its default format,
    // whatever the name says, and an ".xls" then holds a book that fails or warns when opened.
    const std::string ext = ExtensionUpper(path);
    if (ext == ".XLS" || ext == ".XLSX")
        CallMethod(excel_book_, "SaveAs",
                   {Variant(path), Variant(ext == ".XLS" ? kFormatXls : kFormatXlsx)});
    else
        CallMethodNamed(excel_book_, "SaveAs", {"Filename", Variant(path)});
}

bool WorkbookAccess::SaveAsAndClose(const std::string& path) {
    // Told when the new workbook cannot take the old one's place: the old one is kept, or, where
    // it was being written over in place and its old bytes could not be put back, the copy that
    // holds them is named; then the system's reason (none for a target that is no file at all).
    const auto refuse = [&](const platform::ReplaceError& e) {
        CloseAfterExport();
        if (e.step == platform::ReplaceStep::CopyLeft) {
            ui_.ShowError(Say(kMsgCannotSaveBook) + "\n" + path + "\n" +
                          KeptCopyReason(e.code, e.keptCopy));
            return false;
        }
        std::string text = Say(kMsgCannotSaveBook) + "\n" + path + "\n" +
                           (e.keptCopy.empty() ? Say(kMsgOldBookKept)
                                               : Say(kMsgOldBookInCopy) + "\n" + e.keptCopy);
        if (const std::string reason = BookReplaceReason(e); !reason.empty()) text += "\n" + reason;
        ui_.ShowError(text);
        return false;
    };
    // A link stays a link: the workbook it leads to is the one replaced.
    platform::Replacement replacement;
    if (const auto e = replacement.Start(path)) return refuse(e);
    // A short name of our own: the application limits the length of the paths it saves. It is
    // made before the application writes it (a folder that is missing or may not be written
    // is told here).
    std::string temporary;
    if (const auto e = replacement.Reserve(temporary)) {
        CloseAfterExport();
        ui_.ShowError(Say(kMsgCannotSaveBook) + "\n" + path + "\n" + SystemReason(e.code));
        return false;
    }
    try {
        SaveAs(temporary);
    } catch (const AutomationError& e) {
        replacement.Abandon();
        // A path the installed application refuses is told as such; any other failure goes on.
        // The application saw the temporary name only; the name asked for is the one the user
        // would save under, judged only where the application gave no reason of a known kind.
        std::string reason = PathRefusal(temporary, true);
        if (reason.empty() && e.error().kind == workbook::ErrorKind::Other)
            reason = PathRefusal(path, true);
        if (reason.empty()) {
            // The failure is told about the workbook asked for, not the temporary name.
            workbook::Error error = e.error();
            if (error.action == workbook::FileAction::Save) error.path = path;
            throw AutomationError(error);
        }
        ui_.ShowError(Say(kMsgCannotSaveBook) + "\n" + path + "\n" + reason + "\n" + Detail(e));
        return false;
    }
    // The application lets go of the file before it takes the old one's place.
    CloseAfterExport();
    if (const auto e = replacement.Finish()) return refuse(e);
    return true;
}

void WorkbookAccess::CloseAfterExport() {
    ReleaseAll();
}

void WorkbookAccess::CloseAfterImport() {
    ReleaseAll();
}

WorkbookAccess::~WorkbookAccess() {
    ReleaseAll();
}

// The application is visible for the whole run: a person may open or start a book of their own
// in it meanwhile, and "Quit" with the alerts off would throw that work away unasked. So it quits
// only when it holds no book but ours. Otherwise it is left running, given back as it started
// (its alerts on again, the books' macros and events as before), and the user is told.
void WorkbookAccess::QuitUnlessInUse(bool ours_open) {
    int others = 0;
    try {
        // Nobody works in an instance that was never shown.
        if (shown_)
            others = std::max(0, CallMethod(CallMethod(excel_app_, "Workbooks"), "Count").AsInt() -
                                     (ours_open ? 1 : 0));
    } catch (const AutomationError& e) {
        if (e.error().kind == workbook::ErrorKind::ApplicationGone) return; // nothing to quit
        others = -1; // unknown: not quit either
    }
    if (others == 0) {
        try {
            CallMethod(excel_app_, "Quit");
        } catch (const AutomationError&) {
        }
        return;
    }
    for (const auto& [member, value] :
         {std::pair{"DisplayAlerts", Variant(true)}, std::pair{"EnableEvents", Variant(true)},
          std::pair{"AutomationSecurity", Variant(kMacrosEnabled)}}) {
        try {
            PutProperty(excel_app_, member, value);
        } catch (const AutomationError&) {
        }
    }
    ui_.ShowMessage(Say(others > 0 ? kMsgLeftRunning : kMsgLeftRunningUnknown));
}

void WorkbookAccess::ReleaseAll() {
    // Each step is tried whatever the one before did: the application may be gone, or answer
    // some calls and not others. Once shown, it keeps running after the last reference goes.
    bool ours_open = false; // our book may still be open in the application
    if (!excel_book_.IsEmpty()) {
        try {
            PutProperty(excel_book_, "Saved", Variant(true));
        } catch (const AutomationError&) {
        }
        try {
            CallMethodNamed(excel_book_, "Close",
                            workbook::NamedArg{"SaveChanges", Variant(false)});
        } catch (const AutomationError& e) {
            ours_open = e.error().kind != workbook::ErrorKind::ApplicationGone;
        }
    }
    if (!excel_app_.IsEmpty()) QuitUnlessInUse(ours_open);
    excel_sheet_.Clear();
    excel_book_.Clear();
    excel_app_.Clear();
    shown_ = false;
    row_count_ = 0;
    last_used_row_ = 0;
    block_.clear();
    block_unread_.clear();
    block_covered_.clear();
    date1904_ = -1;
}

} // namespace qs::app
