/*
 * Wires the window's two run buttons and its shut-down step to the shared jobs. Button2Job reads
 * the export fields, stops if ValidateExport refuses them, then builds an ExportRequest and runs
 * RunExport. Button4Job builds an ImportRequest from the workbook field and the memo option, then
 * runs RunImport. ReleaseAutomation hands shut-down over to the workbook. Every lambda holds form
 * and workbook by reference, so both must outlive the jobs.
 */
#include "app/form_jobs.h"

#include "app/form_behaviour.h"
#include "app/jobs.h"
#include "app/program.h"
#include "app/workbook_access.h"

namespace qs::app {

void ConnectJobs(FormBehaviour& form, WorkbookAccess& workbook) {
    form.Button2Job = [&form, &workbook] {
        const std::string folder = form.Edit1Text();
        const std::vector<std::string> names = form.ListBox1Items();
        const std::string bookName = form.Edit2Text();
        if (!ValidateExport(folder, names, bookName, form)) return;
        ExportRequest request;
        for (const auto& name : names)
            request.drawings.push_back(folder + name);
        request.names = names; // a folder's drawings by their names relative to it
        // The pieces are joined with no separator added: folder "C:/d/" and name "memo" give
        // "C:/d/memo.xls".
        request.bookPath = folder + bookName + ".xls";
        // Only index 1 picks the full path. Any other index, including -1 when nothing is
        // selected, falls back to the name only; the memo option below works the same way.
        request.fileNameMode = form.OptionIndex(Group::RadioGroup1) == 1 ? FileNameMode::FullPath
                                                                         : FileNameMode::NameOnly;
        request.memoMode =
            form.OptionIndex(Group::RadioGroup2) == 1 ? MemoMode::TwoCells : MemoMode::OneCell;
        JobContext context{form, workbook, *JwwDoc, CleanUpDocument};
        RunExport(request, context);
    };
    form.Button4Job = [&form, &workbook] {
        ImportRequest request;
        request.bookPath = form.Edit3Text();
        request.memoMode =
            form.OptionIndex(Group::RadioGroup2) == 1 ? MemoMode::TwoCells : MemoMode::OneCell;
        JobContext context{form, workbook, *JwwDoc, CleanUpDocument};
        RunImport(request, context);
    };
    form.ReleaseAutomation = [&workbook] { workbook.ReleaseAll(); };
}

} // namespace qs::app
