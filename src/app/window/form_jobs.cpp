#include "app/window/form_jobs.h"

#include "app/jobs/jobs.h"
#include "app/jobs/workbook_access.h"
#include "app/window/form_behaviour.h"
#include "app/window/program.h"
#include "workbook/automation/spreadsheet_choice.h"

namespace qs::app {

namespace {

// The window's choice, in the order of its items: automatic, the installed one only, the
// embedded one.
void ChooseSpreadsheet(const FormBehaviour& form, workbook::SpreadsheetChoice* spreadsheet) {
    if (!spreadsheet) return;
    using workbook::SpreadsheetMode;
    const int index = form.OptionIndex(Group::Spreadsheet);
    spreadsheet->Choose(index == 1   ? SpreadsheetMode::Installed
                        : index == 2 ? SpreadsheetMode::Embedded
                                     : SpreadsheetMode::Auto);
}

} // namespace

void ConnectJobs(FormBehaviour& form, WorkbookAccess& workbook,
                 workbook::SpreadsheetChoice* spreadsheet) {
    form.ExportJob = [&form, &workbook, spreadsheet] {
        const std::string folder = form.DrawingFolder();
        const std::vector<std::string> names = form.DrawingNames();
        const std::string bookName = form.BookName();
        if (!ValidateExport(folder, names, bookName, form)) return;
        ExportRequest request;
        for (const auto& name : names)
            request.drawings.push_back(folder + name);
        request.names = names; // a folder's drawings by their names relative to it
        request.bookPath = folder + bookName + ".xls";
        ChooseSpreadsheet(form, spreadsheet);
        request.fileNameMode = form.OptionIndex(Group::FileNames) == 1 ? FileNameMode::FullPath
                                                                       : FileNameMode::NameOnly;
        request.memoMode =
            form.OptionIndex(Group::MemoCells) == 1 ? MemoMode::TwoCells : MemoMode::OneCell;
        JobContext context{form, workbook, *JwwDoc, CleanUpDocument};
        if (RunExport(request, context).done) form.ExportSaved(request.bookPath);
    };
    form.ImportJob = [&form, &workbook, spreadsheet] {
        ChooseSpreadsheet(form, spreadsheet);
        ImportRequest request;
        request.bookPath = form.BookPath();
        request.memoMode =
            form.OptionIndex(Group::MemoCells) == 1 ? MemoMode::TwoCells : MemoMode::OneCell;
        JobContext context{form, workbook, *JwwDoc, CleanUpDocument};
        RunImport(request, context);
    };
    form.ReleaseAutomation = [&workbook] { workbook.ReleaseAll(); };
}

} // namespace qs::app
