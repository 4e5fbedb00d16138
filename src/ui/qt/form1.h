// TForm1: the one window of the program (Qt). The upper panel exports drawing memos into a
// workbook, the lower one imports them back; below them the two option groups, the close button
// and the status bar. Every control sits at a fixed pixel place (app/form_layout.h); the window
// cannot be resized.
//
// The window only makes the controls and passes their events on: what they do is FormBehaviour's
// (shared with the Windows window), which sees the controls through FormView.
#pragma once

#include "app/window/form_behaviour.h"
#include "app/window/form_layout.h"
#include "app/window/program.h"

#include <QFrame>
#include <QGroupBox>
#include <QListWidget>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QComboBox;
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

// The drawing list: its items stay in the order they are given.
class TListBox : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kItemHeight = form_layout::kListItemHeight;
    explicit TListBox(QWidget* parent);
    void AddItem(const QString& text);
    QStringList Items() const;
};

class TForm1 : public QWidget, public FormView, public FormBehaviour {
    Q_OBJECT
public:
    // programPath: the program file; its folder holds TEMP and the settings file.
    explicit TForm1(std::string programPath = RunningProgramPath(), QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls that code and tests reach by name; every control of the window is made from
    // the one table (app/form_layout.h) and carries its designed name as its object name.
    QFrame* Panel1;
    QFrame* Panel2;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QPushButton* Button6;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    TListBox* ListBox1;
    QLabel* LabelA;
    QStatusBar* StatusBar1;
    QLabel* StatusText; // the status bar's one line
    TRadioGroup* RadioGroup1;
    TRadioGroup* RadioGroup2;
    QComboBox* ComboBox1; // the spreadsheet application

    // FormView.
    std::string Text(Field f) const override;
    void SetText(Field f, std::string_view text) override;
    std::vector<std::string> ListItems() const override;
    void SetListItems(const std::vector<std::string>& items) override;
    int ItemIndex(Group g) const override;
    void SetItemIndex(Group g, int index) override;
    void EnableControl(Control c, bool enabled) override;
    void FocusControl(Control c) override;
    void ShowProgress(std::string_view text) override;
    void ShowStatus(std::string_view text) override;
    void SetCaption(Control c, std::string_view text) override;
    FramePosition Position() const override;
    void SetPosition(FramePosition p) override;
    std::unique_ptr<WindowDialogs> MakeDialogs() override;
    void ProcessEvents() override;
    void CloseWindow() override;

    void setVisible(bool visible) override;

    // Where a drop at pos (the window's coordinates) lands.
    DropTarget DropTargetAt(const QPoint& pos) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void MakeControls();
    // The control of the table's row; nullptr for -1.
    QWidget* RowWidget(int row) const;
    template <class T> T* Named(const char* name) const {
        return qobject_cast<T*>(RowWidget(form_layout::RowOf(name)));
    }
    QWidget* ControlWidget(Control c) const;
    QLineEdit* FieldEdit(Field f) const;
    TRadioGroup* OptionGroup(Group g) const;

    std::vector<QWidget*> rows_; // the controls, in the table's order
};

} // namespace qs::app
