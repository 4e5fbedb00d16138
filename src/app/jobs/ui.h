// What the jobs need from whoever drives them (the window or the command line): message boxes,
// questions, focus moves and the progress label. Texts are UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qs::app {

// Controls a job may move the focus to or enable and disable: the buttons that choose drawings,
// run the export, choose the workbook, run the import, close the window and choose a folder of
// drawings, and the fields of the workbook's name, the drawings' folder and the workbook's path.
enum class Control {
    ChooseDrawings,
    ExportRun,
    ChooseWorkbook,
    ImportRun,
    Close,
    BookName,
    ChooseFolder,
    DrawingFolder,
    BookPath
};

// The two jobs, for where they show their progress.
enum class Job { Export, Import };

class UserInterface {
public:
    virtual ~UserInterface() = default;
    // Plain message box with an OK button.
    virtual void ShowMessage(std::string_view text) = 0;
    // Error box with an OK button.
    virtual void ShowError(std::string_view text) = 0;
    // Confirmation box with Yes and No, No (the answer that changes nothing) the default; true
    // for Yes.
    virtual bool Confirm(std::string_view text) = 0;
    // Asked when drawing does not load and the copy of its content from before an interrupted
    // save lies beside it (copy): true to put that content back. The question (question) is a
    // confirmation unless the front end has a better way.
    virtual bool ConfirmPutBack(std::string_view question, const std::string& drawing,
                                const std::string& copy) {
        (void)drawing;
        (void)copy;
        return Confirm(question);
    }
    // The end of a run that left something undone: a short summary and the full list, one entry
    // a line, however long. Shown as a plain message unless the front end has a better way.
    virtual void ShowReport(std::string_view summary, const std::vector<std::string>& details) {
        std::string text(summary);
        for (const auto& line : details)
            text.append("\n").append(line);
        ShowMessage(text);
    }
    // A question after a short summary and the full list that explains it (one entry a line,
    // however long), with Yes and No, No being the default; true for Yes. Unless the front end
    // can ask, the summary and the list are shown as a report and the answer is No.
    virtual bool ConfirmWithDetails(std::string_view summary,
                                    const std::vector<std::string>& details,
                                    std::string_view question) {
        (void)question;
        ShowReport(summary, details);
        return false;
    }
    // The end of a run that did everything it was asked: what it did (where a workbook went).
    // Shown as a plain message unless the front end has a better way (the command line prints
    // its summary line instead).
    virtual void ShowDone(std::string_view text) { ShowMessage(text); }
    virtual void SetFocus(Control) {}
    virtual void SetEnabled(Control, bool) {}
    // The import's progress label, repainted at once.
    virtual void SetProgress(std::string_view) {}
    // Where a run stands: at item n of total (the import: row n of the last row it may reach),
    // name being the drawing worked on. Unless the front end has a better way, the import shows
    // "n:name" in its progress label and the export nothing.
    virtual void ShowRunProgress(Job job, int n, int total, std::string_view name) {
        (void)total;
        if (job == Job::Import) SetProgress(std::to_string(n) + ":" + std::string(name));
    }
    // Asked between the items of a run: true once the user has asked the run to stop.
    virtual bool StopRequested() { return false; }
    // Called between the rows of a run: a window answers the system here (repaints, moves) so
    // that a long run never makes it look hung.
    virtual void KeepAnswering() {}
};

} // namespace qs::app
