// TForm1: the one window of the program. The upper panel exports drawing memos into a workbook,
// the lower one imports them back; below them the two option groups, the close button and the
// status bar. Every control sits at a fixed pixel place; the window cannot be resized.
//
// The jobs of the two run buttons are plugged in from outside (Button2Job, Button4Job); the
// window itself chooses files, keeps the settings file and runs start-up and shut-down.
#pragma once

#include "app/dialogs.h"
#include "app/folders.h"
#include "app/program.h"
#include "app/settings.h"
#include "app/ui.h"

#include <QFrame>
#include <QGroupBox>
#include <QListWidget>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;

namespace qs::app {

// A group of radio buttons with one selected index.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, const QRect& place,
                QWidget* parent);
    QStringList Items() const;
    QRadioButton* Button(int index) const;
    // Index of the selected item, -1 when none is.
    int ItemIndex() const;
    // Selects index; an index outside the items selects none.
    void SetItemIndex(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayOut();

    QButtonGroup* group_;
};

// A list box whose items can be kept in ascending order, compared without regard to case.
class TListBox : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kItemHeight = 13;
    explicit TListBox(QWidget* parent);
    void AddItem(const QString& text);
    QStringList Items() const;
    void SetSorted(bool sorted);
    bool Sorted() const { return sorted_; }

private:
    bool sorted_ = false;
};

class TForm1 : public QWidget, public UserInterface {
    Q_OBJECT
public:
    // programPath: the program file; its folder holds TEMP and the settings file.
    explicit TForm1(std::string programPath = RunningProgramPath(), QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, in the order of their declaration.
    QFrame* Panel1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QPushButton* Button1;
    QLineEdit* Edit1;
    TListBox* ListBox1;
    QLineEdit* Edit2;
    QPushButton* Button2;
    QFrame* Panel2;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* LabelA;
    QPushButton* Button3;
    QLineEdit* Edit3;
    QPushButton* Button4;
    QStatusBar* StatusBar1;
    QLabel* StatusText; // the status bar's one line
    TRadioGroup* RadioGroup1;
    TRadioGroup* RadioGroup2;
    QPushButton* Button5;
    // The two file-open dialogs, shown through Dialogs().
    OpenFileRequest OpenDialog1; // drawings, several at once
    OpenFileRequest OpenDialog2; // one workbook

    // Plugged in from outside. Each run button calls its job (when set) from the button's own
    // handler; one job runs at a time and the window cannot close while it does. An exception
    // that leaves a job is shown in an error box with its text (UTF-8) and the job's run button
    // is enabled again. ReleaseAutomation is the first step of shut-down and drops any
    // automation references a job left behind.
    std::function<void()> Button2Job;
    std::function<void()> Button4Job;
    std::function<void()> ReleaseAutomation;

    // Message boxes and file dialogs; the toolkit's own unless replaced.
    WindowDialogs& Dialogs() { return *dialogs_; }
    void SetDialogs(std::unique_ptr<WindowDialogs> dialogs);

    // The fields as UTF-8 texts (file names in their own bytes).
    std::string Edit1Text() const;
    std::string Edit2Text() const;
    std::string Edit3Text() const;
    std::vector<std::string> ListBox1Items() const;

    const std::string& ProgramPath() const { return programPath_; }
    // Where the settings file and TEMP are kept: chosen once by FormShow (beside the program when
    // its folder can be written, else in the user's folders). Before that, beside the program.
    const WindowFolders& Folders() const { return folders_; }
    const std::string& SettingsFile() const { return folders_.settingsFile; }
    // Replaces the way FormShow makes the choice (tests).
    std::function<WindowFolders(const std::string& programPath)> ChooseFolders;
    // The window's part of the settings file, and putting it back. Left and Top are the outer
    // corner of the window's frame (title bar included) on the screen.
    WindowSettings CurrentSettings() const;
    void ApplySettings(const WindowSettings& s);

    bool JobRunning() const { return jobRunning_; }

    // UserInterface, for the jobs.
    void ShowMessage(std::string_view text) override;
    void ShowError(std::string_view text) override;
    bool Confirm(std::string_view text) override;
    void ShowReport(std::string_view summary, const std::vector<std::string>& details) override;
    void SetFocus(Control c) override;
    void SetEnabled(Control c, bool enabled) override;
    void SetProgress(std::string_view text) override;

    // Event handlers.
    void Button1Click(); // choose drawings
    void Button2Click(); // run the export
    void Button3Click(); // choose the workbook
    void Button4Click(); // run the import
    void Button5Click(); // close the window
    void FormShow();     // start-up, when the window is first shown
    void FormClose();    // shut-down, when the window closes

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* ControlWidget(Control c) const;
    // Puts the outer corner of the frame at corner, before or after the window is shown.
    void PlaceFrame(const QPoint& corner);
    void RunJob(const std::function<void()>& job, QPushButton* button);

    std::string programPath_;
    WindowFolders folders_;
    std::unique_ptr<WindowDialogs> dialogs_;
    bool shown_ = false;
    bool closed_ = false;
    bool jobRunning_ = false;
};

} // namespace qs::app
