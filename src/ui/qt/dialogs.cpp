#include "ui/qt/dialogs.h"
#include "ui/qt/qt_text.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QTextOption>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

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
        // No, which changes nothing, is what Enter answers.
        return QMessageBox::question(parent_, Title(), Q(text), QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    }

    void Report(std::string_view summary, const std::vector<std::string>& details) override {
        ShowList(summary, details, {}, false);
    }

    bool ConfirmWithDetails(std::string_view summary, const std::vector<std::string>& details,
                            std::string_view question) override {
        return ShowList(summary, details, question, true);
    }

    // The summary, the list that scrolls and OK; asking, the question below the list and Yes
    // and No (No the default). True when Yes was chosen.
    bool ShowList(std::string_view summary, const std::vector<std::string>& details,
                  std::string_view question, bool ask) {
        QDialog dialog(parent_);
        dialog.setObjectName(ask ? QStringLiteral("questionDialog")
                                 : QStringLiteral("reportDialog"));
        dialog.setWindowTitle(Title());
        auto* layout = new QVBoxLayout(&dialog);
        auto* top = new QHBoxLayout;
        auto* icon = new QLabel(&dialog);
        const int iconSize = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
        icon->setPixmap(
            dialog.style()
                ->standardIcon(ask ? QStyle::SP_MessageBoxQuestion : QStyle::SP_MessageBoxWarning,
                               nullptr, &dialog)
                .pixmap(iconSize, iconSize));
        icon->setAlignment(Qt::AlignTop);
        top->addWidget(icon);
        auto* text = new QLabel(Q(summary), &dialog);
        text->setObjectName(QStringLiteral("summary"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        top->addWidget(text, 1);
        layout->addLayout(top);

        // The list scrolls; the dialog never grows past the screen, so OK stays in reach. A line
        // longer than the list is wide goes on below rather than past its edge.
        auto* list = new QPlainTextEdit(&dialog);
        list->setObjectName(QStringLiteral("details"));
        list->setReadOnly(true);
        list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        list->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        QStringList lines;
        for (const auto& line : details)
            lines << Q(line);
        list->setPlainText(lines.join(QLatin1Char('\n')));
        const int lineHeight = list->fontMetrics().lineSpacing();
        constexpr int kShownLines = 12;
        const int shown = std::clamp(static_cast<int>(details.size()), 3, kShownLines);
        const int frame =
            2 * list->frameWidth() + static_cast<int>(list->document()->documentMargin() * 2) + 4;
        list->setFixedHeight(lineHeight * shown + frame); // the height it asks for at first
        layout->addWidget(list, 1);

        if (ask) {
            auto* prompt = new QLabel(Q(question), &dialog);
            prompt->setObjectName(QStringLiteral("question"));
            prompt->setWordWrap(true);
            layout->addWidget(prompt);
        }
        auto* buttons = new QDialogButtonBox(
            ask ? QDialogButtonBox::Yes | QDialogButtonBox::No : QDialogButtonBox::Ok, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        QPushButton* preferred = buttons->button(ask ? QDialogButtonBox::No : QDialogButtonBox::Ok);
        preferred->setDefault(true);
        preferred->setFocus();

        dialog.adjustSize();
        QSize size(std::max(dialog.width(), 560), dialog.height());
        list->setMinimumHeight(lineHeight * 3 + frame);
        list->setMaximumHeight(QWIDGETSIZE_MAX);
        if (const QScreen* screen =
                parent_ ? parent_->screen() : QGuiApplication::primaryScreen()) {
            const QRect room = screen->availableGeometry();
            size = size.boundedTo(QSize(room.width() * 9 / 10, room.height() * 8 / 10));
        }
        dialog.resize(size);
        return dialog.exec() == QDialog::Accepted && ask;
    }

    std::vector<std::string> OpenFiles(const OpenFileRequest& request) override {
        QFileDialog dialog(parent_);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.Multiple ? QFileDialog::ExistingFiles
                                            : QFileDialog::ExistingFile);
        // Only the description is shown; the patterns stay behind it.
        dialog.setOption(QFileDialog::HideNameFilterDetails, true);
        QStringList filters;
        for (const auto& f : request.Filters) {
            QStringList patterns;
            for (const auto& p : f.patterns)
                patterns << Q(p);
            filters << Q(f.description) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                           QLatin1Char(')');
        }
        dialog.setNameFilters(filters);
        dialog.setDefaultSuffix(Q(request.DefaultSuffix));
        if (!request.InitialFolder.empty()) dialog.setDirectory(Q(request.InitialFolder));
        if (!request.FileName.empty()) dialog.selectFile(Q(request.FileName));
        std::vector<std::string> chosen;
        if (dialog.exec() != QDialog::Accepted) return chosen;
        for (const auto& f : dialog.selectedFiles())
            chosen.push_back(U(f));
        return chosen;
    }

    std::string ChooseFolder(const std::string& initialFolder) override {
        const QString chosen = QFileDialog::getExistingDirectory(
            parent_, QStringLiteral("図面ファイルのあるフォルダ"), Q(initialFolder));
        return chosen.isEmpty() ? std::string() : U(chosen);
    }

private:
    static QString Title() { return QStringLiteral("Quillstone"); }

    QPointer<QWidget> parent_;
};

} // namespace

std::unique_ptr<WindowDialogs> MakeToolkitDialogs(QWidget* parent) {
    return std::make_unique<ToolkitDialogs>(parent);
}

} // namespace qs::app
