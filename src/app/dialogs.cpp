/*
 * Puts the window's dialog interface on Qt message boxes and a file-open dialog, all shown over
 * the widget handed to MakeToolkitDialogs. Texts arrive as UTF-8 and pass through Q into Qt, and
 * chosen file paths come back through U as UTF-8.
 */
#include "app/dialogs.h"
#include "app/qt_text.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace qs::app {

namespace {

class ToolkitDialogs final : public WindowDialogs {
public:
    explicit ToolkitDialogs(QWidget* parent) : parent_(parent) {}

    void Message(std::string_view text) override {
        QMessageBox::information(parent_, Title(), Q(text), QMessageBox::Ok);
    }

    void Error(std::string_view text) override {
        QMessageBox::critical(parent_, Title(), Q(text), QMessageBox::Ok);
    }

    bool Confirm(std::string_view text) override {
        // Yes is the default button, and any answer other than Yes, closing the box included,
        // gives false.
        return QMessageBox::question(parent_, Title(), Q(text), QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::Yes) == QMessageBox::Yes;
    }

    // Returns an empty list when the dialog is cancelled. Multiple decides between picking several
    // existing files and exactly one.
    std::vector<std::string> OpenFiles(const OpenFileRequest& request) override {
        QFileDialog dialog(parent_);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.Multiple ? QFileDialog::ExistingFiles
                                            : QFileDialog::ExistingFile);
        // Only the description is shown; the patterns stay behind it.
        dialog.setOption(QFileDialog::HideNameFilterDetails, true);
        QStringList filters;
        for (const auto& f : request.NameFilters)
            filters << Q(f);
        dialog.setNameFilters(filters);
        dialog.setDefaultSuffix(Q(request.DefaultSuffix));
        // The folder and file name are set only when given, so otherwise the dialog keeps its own
        // starting place.
        if (!request.InitialFolder.empty()) dialog.setDirectory(Q(request.InitialFolder));
        if (!request.FileName.empty()) dialog.selectFile(Q(request.FileName));
        std::vector<std::string> chosen;
        if (dialog.exec() != QDialog::Accepted) return chosen;
        for (const auto& f : dialog.selectedFiles())
            chosen.push_back(U(f));
        return chosen;
    }

private:
    static QString Title() { return QStringLiteral("Quillstone"); }

    // A QPointer becomes null once the parent is destroyed, so later dialogs then open without a
    // parent.
    QPointer<QWidget> parent_;
};

} // namespace

std::unique_ptr<WindowDialogs> MakeToolkitDialogs(QWidget* parent) {
    return std::make_unique<ToolkitDialogs>(parent);
}

} // namespace qs::app
