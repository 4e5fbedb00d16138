#include "app/workbook_access.h"

#include "platform/platform.h"
#include "text/path.h"

#include <cerrno>
#include <cstdio>

namespace qs::app {

using workbook::AutomationError;
using workbook::CallMethod;
using workbook::CallMethodNamed;
using workbook::GetProperty;
using workbook::PutProperty;
using workbook::Variant;

namespace {

constexpr const char* kClassName = "Excel.Application";
constexpr std::int32_t kWindowMaximized = -4137;
constexpr double kLastVersionWithoutXlsx = 11.9;
// File formats of "SaveAs": the binary workbook and the XML one.
constexpr std::int32_t kFormatXls = 56;
constexpr std::int32_t kFormatXlsx = 51;

bool FileExists(const std::string& path) {
    return platform::Exists(path) && !platform::IsFolder(path);
}

// A name in the folder of path that no file has: ".~" + name + a random part + the extension.
std::string TemporaryNameBeside(const std::string& path) {
    const std::string folder = FolderOf(path), name = NameOf(path);
    const auto dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    for (;;) {
        char part[16];
        std::snprintf(part, sizeof part, "%08x",
                      static_cast<unsigned>(platform::RandomNumber() & 0xFFFFFFFFu));
        std::string candidate = folder + ".~" + stem + "." + part + ext;
        platform::Status st;
        if (platform::GetStatus(candidate, st, false) == ENOENT) return candidate;
    }
}

void RemoveFile(const std::string& path) {
    platform::RemoveFile(path);
}

// Puts the file on the disk and moves it over target in one step. False when either fails.
bool ReplaceFile(const std::string& from, const std::string& target) {
    return platform::FlushFileToDisk(from) == 0 && platform::ReplaceFile(from, target) == 0;
}

// Brings the top-level window with that title to the top of the window order. This platform has
// no such window to raise; the application shows its workbooks itself.
void BringWindowToTop(const std::string& /*title*/) {}

} // namespace

// Failure paths of CreateWorkbook and OpenWorkbook: the application is asked to quit and dropped
// even when it no longer answers, so the result is false with ExcelApp empty either way.
void WorkbookAccess::QuitApp() {
    try {
        CallMethod(excel_app_, "Quit");
    } catch (const AutomationError&) {
    }
    excel_app_.Clear();
}

bool WorkbookAccess::CreateWorkbook() {
    try {
        excel_app_ = workbook::CreateObject(kClassName);
    } catch (const AutomationError&) {
        ui_.ShowError(kMsgCannotStart);
        return false;
    }
    try {
        CallMethod(CallMethod(excel_app_, "Workbooks"), "Add");
    } catch (const AutomationError&) {
        ui_.ShowError(kMsgCannotAddBook);
        QuitApp();
        return false;
    }
    excel_book_ = GetProperty(excel_app_, "Workbooks", {Variant(1)});
    try {
        CallMethod(CallMethod(excel_book_, "Worksheets"), "Add");
    } catch (const AutomationError&) {
        ui_.ShowError(kMsgCannotAddSheet);
        excel_book_.Clear();
        QuitApp();
        return false;
    }
    excel_sheet_ = GetProperty(excel_book_, "Worksheets", {Variant(1)});
    PutProperty(excel_sheet_, "name", Variant(kExportSheetName));
    PutProperty(excel_app_, "Visible", Variant(true));
    PutProperty(CallMethod(excel_app_, "ActiveWindow"), "WindowState", Variant(kWindowMaximized));
    CallMethod(excel_sheet_, "Activate");
    return true;
}

bool WorkbookAccess::OpenWorkbook(const std::string& path) {
    if (!FileExists(path)) return false;
    const std::string ext = ExtensionUpper(path);
    try {
        excel_app_ = workbook::CreateObject(kClassName);
    } catch (const AutomationError&) {
        ui_.ShowError(kMsgCannotStart);
        return false;
    }
    if (ext == ".XLSX") {
        double version = workbook::TextToReal(CallMethod(excel_app_, "Version").ToText());
        if (version <= kLastVersionWithoutXlsx) {
            ui_.ShowError(kMsgXlsxNeedsNewer);
            QuitApp();
            return false;
        }
    }
    if (!excel_book_.IsEmpty()) {
        // A workbook left over from a run whose closing failed. Its application may be gone, so
        // a failure here only drops the reference: the new run must not stop on it.
        try {
            BringWindowToTop(CallMethod(excel_app_, "Caption").ToText());
            CallMethod(excel_book_, "Close");
        } catch (const AutomationError&) {
        }
        excel_book_.Clear();
    }
    try {
        excel_book_ = CallMethod(CallMethod(excel_app_, "Workbooks"), "Open", {Variant(path)});
    } catch (const AutomationError&) {
        ui_.ShowError(kMsgCannotOpenBook);
        QuitApp();
        return false;
    }
    try {
        excel_sheet_ = GetProperty(excel_book_, "WorkSheets", {Variant(1)});
    } catch (const AutomationError&) {
        ui_.ShowError(kMsgNoSheet);
        excel_book_.Clear();
        QuitApp();
        return false;
    }
    PutProperty(excel_app_, "Visible", Variant(true));
    PutProperty(CallMethod(excel_app_, "ActiveWindow"), "WindowState", Variant(kWindowMaximized));
    CallMethod(excel_sheet_, "Activate");
    return true;
}

void WorkbookAccess::SetColumnText(int column) {
    PutProperty(GetProperty(excel_sheet_, "Columns", {Variant(column)}), "NumberFormat",
                Variant("@"));
}

void WorkbookAccess::WriteCell(int row, int column, const std::string& text) {
    PutProperty(GetProperty(excel_sheet_, "Cells", {Variant(row), Variant(column)}), "Value",
                Variant(text));
}

std::string WorkbookAccess::ReadCell(int row, int column) {
    return GetProperty(excel_sheet_, "Cells", {Variant(row), Variant(column)}).ToText();
}

int WorkbookAccess::RowCount() {
    return CallMethod(CallMethod(excel_sheet_, "Rows"), "Count").AsInt();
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
    const std::string temporary = TemporaryNameBeside(path);
    try {
        SaveAs(temporary);
    } catch (...) {
        RemoveFile(temporary);
        throw;
    }
    // The application lets go of the file before it is moved.
    CloseAfterExport();
    if (!ReplaceFile(temporary, path)) {
        RemoveFile(temporary);
        ui_.ShowError(std::string(kMsgCannotSaveBook) + "\n" + path + "\n" + kMsgOldBookKept);
        return false;
    }
    return true;
}

void WorkbookAccess::Close(bool discard) {
    try {
        workbook::GetActiveObject(kClassName);
        if (discard) PutProperty(excel_book_, "Saved", Variant(true));
        CallMethod(excel_book_, "close");
        excel_book_.Clear();
        excel_sheet_.Clear();
        CallMethod(excel_app_, "Quit");
        excel_app_.Clear();
    } catch (const AutomationError&) {
        // Nothing is reported. The quit attempt may fail in turn (the application may be gone);
        // that too stays silent.
        if (!excel_app_.IsEmpty()) {
            try {
                CallMethod(excel_app_, "Quit");
            } catch (const AutomationError&) {
            }
        }
    }
}

void WorkbookAccess::CloseAfterExport() {
    Close(false);
}

void WorkbookAccess::CloseAfterImport() {
    Close(true);
}

WorkbookAccess::~WorkbookAccess() {
    ReleaseAll();
}

void WorkbookAccess::ReleaseAll() {
    // An application still held is left over from a run whose closing failed or never came: it is
    // asked to quit, its workbook discarded first so that nothing asks the user, because once
    // shown it keeps running after the last reference goes.
    if (!excel_app_.IsEmpty()) {
        if (!excel_book_.IsEmpty()) {
            try {
                PutProperty(excel_book_, "Saved", Variant(true));
            } catch (const AutomationError&) {
            }
        }
        try {
            CallMethod(excel_app_, "Quit");
        } catch (const AutomationError&) {
        }
    }
    excel_app_.Clear();
    excel_book_.Clear();
    excel_sheet_.Clear();
}

} // namespace qs::app
