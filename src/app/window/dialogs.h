// The boxes and dialogs the window shows. Everything the window asks of the user goes through
// WindowDialogs, so a test (or another front end) can answer without a person.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qs::app {

// One choice of a file-open dialog's type list: the description shown, and the patterns of the
// names it offers ("*.jww").
struct FileFilter {
    std::string description;
    std::vector<std::string> patterns;
};

// How a file-open dialog is set up. Texts are UTF-8.
struct OpenFileRequest {
    std::string InitialFolder;
    std::string FileName;            // preset file name, or empty
    std::string DefaultSuffix;       // without the dot
    std::vector<FileFilter> Filters; // the first is chosen at first
    bool Multiple = false;           // several files may be chosen
    // The chosen files must exist; always the case for these dialogs.
};

class WindowDialogs {
public:
    virtual ~WindowDialogs() = default;
    // Plain message box with an OK button.
    virtual void Message(std::string_view text) = 0;
    // Error box with an OK button.
    virtual void Error(std::string_view text) = 0;
    // Question with Yes and No, No the default button (what Enter answers); true for Yes.
    virtual bool Confirm(std::string_view text) = 0;
    // A short summary above a scrolling list (one entry a line) and an OK button, sized to stay
    // on the screen however long the list.
    virtual void Report(std::string_view summary, const std::vector<std::string>& details) = 0;
    // The same with a question below the list and the buttons Yes and No instead of OK, No
    // being the default (Enter, Esc and closing the box answer No); true for Yes.
    virtual bool ConfirmWithDetails(std::string_view summary,
                                    const std::vector<std::string>& details,
                                    std::string_view question) = 0;
    // Full paths of the chosen files, in the order the dialog gives them; empty when cancelled.
    virtual std::vector<std::string> OpenFiles(const OpenFileRequest& request) = 0;
    // Full path of a chosen folder, starting in initialFolder; empty when cancelled.
    virtual std::string ChooseFolder(const std::string& initialFolder) = 0;
};

} // namespace qs::app
