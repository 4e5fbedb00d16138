/*
 * Builds the fixed-size main window from absolute positions and wires its five buttons. Button2Job
 * and Button4Job, when set, run through RunJob, which turns any exception into a Japanese message
 * through WindowErrorText. On the first show, FormShow chooses and creates the folders, loads the
 * saved settings over the widgets' built values and applies them; on close, FormClose saves them.
 * Messages and file choice go through a WindowDialogs that SetDialogs can replace. TRadioGroup and
 * TListBox are the small widgets the form uses.
 */
#include "app/form1.h"
#include "app/drawing_names.h"
#include "app/error_text.h"
#include "app/jobs.h"
#include "app/qt_text.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStatusBar>
#include <QWindow>

#include <exception>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it lives in this global function.
static void InitWindowResources() {
    Q_INIT_RESOURCE(quillstone);
}

namespace qs::app {

namespace {

void Paint(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    // Without auto-fill the palette's Window colour would not be painted behind the widget.
    w->setAutoFillBackground(true);
}

QFrame* MakePanel(QWidget* parent, const QRect& place) {
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    panel->setGeometry(place);
    Paint(panel, QColor(185, 185, 255));
    return panel;
}

QLabel* MakeLabel(QWidget* parent, const QRect& place, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setGeometry(place);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const QRect& place, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(place);
    button->setAutoDefault(false);
    return button;
}

QLineEdit* MakeEdit(QWidget* parent, const QRect& place, bool readOnly) {
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(place);
    edit->setReadOnly(readOnly);
    return edit;
}

// The extension of the name part of a path, dot included, upper-cased; empty when there is none.
QString UpperExtension(const QString& path) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot).toUpper();
}

// Path up to and including its last '/', and the part after it.
QString FolderPart(const QString& path) {
    // With no '/', the index is -1+1=0, so FolderPart is empty and NamePart is the whole path.
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}
QString NamePart(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// An item that sorts by its text without regard to case; equal texts then by case.
class NameItem : public QListWidgetItem {
public:
    explicit NameItem(const QString& text) : QListWidgetItem(text) {
        setSizeHint(QSize(-1, TListBox::kItemHeight));
    }
    // The list's sorting calls this, comparing the UTF-8 texts with DrawingNameLess.
    bool operator<(const QListWidgetItem& other) const override {
        return DrawingNameLess(U(text()), U(other.text()));
    }
};

} // namespace

// --- TRadioGroup ---

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, const QRect& place,
                         QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
    // Each button's id is its item index, so ItemIndex returns that index, or -1 when nothing is
    // checked.
    for (int i = 0; i < items.size(); ++i)
        group_->addButton(new QRadioButton(items[i], this), i);
    setGeometry(place);
    LayOut();
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    LayOut();
}

void TRadioGroup::LayOut() {
    // One item per row below the caption, as wide as the group allows.
    constexpr int kFirstTop = 16, kStep = 18, kItemHeight = 17, kLeft = 8;
    const auto buttons = group_->buttons();
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setGeometry(kLeft, kFirstTop + i * kStep, width() - 2 * kLeft, kItemHeight);
}

QStringList TRadioGroup::Items() const {
    QStringList items;
    for (auto* b : group_->buttons())
        items << b->text();
    return items;
}

QRadioButton* TRadioGroup::Button(int index) const {
    return qobject_cast<QRadioButton*>(group_->button(index));
}

int TRadioGroup::ItemIndex() const {
    return group_->checkedId();
}

// An index with no button unchecks the checked one. An exclusive group refuses to uncheck its
// checked button, so exclusivity is switched off around that step.
void TRadioGroup::SetItemIndex(int index) {
    if (auto* b = group_->button(index)) {
        b->setChecked(true);
    } else if (auto* checked = group_->checkedButton()) {
        group_->setExclusive(false);
        checked->setChecked(false);
        group_->setExclusive(true);
    }
}

// --- TListBox ---

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
    setUniformItemSizes(true);
}

void TListBox::AddItem(const QString& text) {
    addItem(new NameItem(text));
}

QStringList TListBox::Items() const {
    QStringList items;
    for (int i = 0; i < count(); ++i)
        items << item(i)->text();
    return items;
}

// Callers turn sorting off while adding many items and on at the end, so the list is sorted once
// instead of on every insert.
void TListBox::SetSorted(bool sorted) {
    sorted_ = sorted;
    setSortingEnabled(sorted);
    if (sorted) sortItems(Qt::AscendingOrder);
}

// --- TForm1 ---

TForm1::TForm1(std::string programPath, QWidget* parent)
    : QWidget(parent), programPath_(std::move(programPath)),
      folders_(ChooseWindowFolders(programPath_, true, {})), dialogs_(MakeToolkitDialogs(this)) {
    // Must run before the icon below is loaded from the resource path.
    InitWindowResources();
    setWindowTitle(QStringLiteral("Quillstone Ver.1.00"));
    setWindowIcon(QIcon(QStringLiteral(":/quillstone/quillstone.png")));
    // A title bar with minimize and close buttons only, kept above other windows.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(514, 395);
    move(192, 107);
    Paint(this, QColor(206, 206, 255));
    QFont font;
    // The first of these families that is installed is used.
    font.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic")});
    font.setPixelSize(13);
    setFont(font);

    Panel1 = MakePanel(this, {8, 8, 497, 153});
    Label1 =
        MakeLabel(Panel1, {8, 8, 393, 13},
                  QStringLiteral("★Jw_cad図面データを指定し、図面メモをエクセルデータにします"));
    Label2 =
        MakeLabel(Panel1, {256, 56, 216, 13}, QStringLiteral("※指定したフォルダにXLSファイルを"));
    Label3 = MakeLabel(Panel1, {272, 72, 156, 13}, QStringLiteral("保存します。ファイル名："));
    Label4 = MakeLabel(Panel1, {440, 96, 28, 13}, QStringLiteral(".xls"));
    Button1 = MakeButton(Panel1, {16, 32, 49, 21}, QStringLiteral("参照"));
    Edit1 = MakeEdit(Panel1, {64, 32, 417, 21}, true);
    ListBox1 = new TListBox(Panel1);
    ListBox1->setGeometry(16, 56, 241, 89);
    Edit2 = MakeEdit(Panel1, {336, 88, 97, 21}, false);
    Button2 = MakeButton(Panel1, {272, 120, 211, 25}, QStringLiteral("実　行"));

    Panel2 = MakePanel(this, {8, 168, 497, 137});
    Label5 = MakeLabel(
        Panel2, {8, 8, 433, 13},
        QStringLiteral("★エクセルデータを指定し、A列＝Jw_cad図面ファイル名、B列＝図面メモ"));
    Label6 = MakeLabel(
        Panel2, {16, 24, 438, 13},
        QStringLiteral("(※2セル：C列=下段)として、指定図面ファイルの図面メモを書き換えます"));
    Label7 = MakeLabel(Panel2, {16, 72, 367, 13},
                       QStringLiteral("※Jw_cad図面ファイル名がフルパスファイル名ではない場合、"));
    Label8 = MakeLabel(
        Panel2, {32, 88, 429, 13},
        QStringLiteral("指定エクセルファイルと同じフォルダ内にある図面ファイルを検索します"));
    LabelA = MakeLabel(Panel2, {16, 104, 241, 25}, QString());
    LabelA->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Paint(LabelA, QColor(206, 206, 255));
    Button3 = MakeButton(Panel2, {16, 48, 49, 21}, QStringLiteral("参照"));
    Edit3 = MakeEdit(Panel2, {64, 48, 417, 21}, true);
    Button4 = MakeButton(Panel2, {272, 104, 209, 25}, QStringLiteral("実　行"));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setGeometry(0, 376, 514, 19);
    StatusBar1->setSizeGripEnabled(false);
    Paint(StatusBar1, QColor(119, 119, 255));
    StatusText = new QLabel(QStringLiteral("Quillstone  Jw_cad図面メモ ⇔ エクセルデータ"));
    StatusBar1->addWidget(StatusText, 1);

    RadioGroup1 =
        new TRadioGroup(QStringLiteral("ファイル名"),
                        {QStringLiteral("ファイル名のみ"), QStringLiteral("フルパスファイル名")},
                        {8, 312, 177, 57}, this);
    RadioGroup1->SetItemIndex(0);
    RadioGroup2 = new TRadioGroup(
        QStringLiteral("図面メモ"),
        {QStringLiteral("１セル（上段＋下段）"), QStringLiteral("２セル（上段、下段）")},
        {200, 312, 185, 57}, this);
    RadioGroup2->SetItemIndex(0);
    Button5 = MakeButton(this, {392, 336, 113, 33}, QStringLiteral("終　了"));

    OpenDialog1.DefaultSuffix = "jww";
    // The file system tells case apart: drawings saved with an upper-case extension are offered
    // too, and the description names both. Only the description before the patterns is shown.
    OpenDialog1.NameFilters = {"Jw_cad図面ファイル(*.jww *.JWW) (*.jww *.JWW)"};
    OpenDialog1.Multiple = true;
    OpenDialog2.DefaultSuffix = "xls";
    // The description names only lower-case patterns, but the patterns behind it accept upper-case
    // extensions as well.
    OpenDialog2.NameFilters = {"エクセルファイル(*.xls;*.xlsx) (*.xls *.xlsx *.XLS *.XLSX)"};
    OpenDialog2.Multiple = false;

    const std::pair<QWidget*, const char*> names[] = {{Panel1, "Panel1"},
                                                      {Label1, "Label1"},
                                                      {Label2, "Label2"},
                                                      {Label3, "Label3"},
                                                      {Label4, "Label4"},
                                                      {Button1, "Button1"},
                                                      {Edit1, "Edit1"},
                                                      {ListBox1, "ListBox1"},
                                                      {Edit2, "Edit2"},
                                                      {Button2, "Button2"},
                                                      {Panel2, "Panel2"},
                                                      {Label5, "Label5"},
                                                      {Label6, "Label6"},
                                                      {Label7, "Label7"},
                                                      {Label8, "Label8"},
                                                      {LabelA, "LabelA"},
                                                      {Button3, "Button3"},
                                                      {Edit3, "Edit3"},
                                                      {Button4, "Button4"},
                                                      {StatusBar1, "StatusBar1"},
                                                      {RadioGroup1, "RadioGroup1"},
                                                      {RadioGroup2, "RadioGroup2"},
                                                      {Button5, "Button5"}};
    // Each widget gets its member name as its object name.
    for (const auto& [widget, name] : names)
        widget->setObjectName(QLatin1String(name));
    setObjectName(QStringLiteral("Form1"));

    // With this as the context, the connections end when the form is destroyed.
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
}

TForm1::~TForm1() = default;

void TForm1::SetDialogs(std::unique_ptr<WindowDialogs> dialogs) {
    // A null argument brings back the toolkit dialogs, so dialogs_ is never left empty.
    dialogs_ = dialogs ? std::move(dialogs) : MakeToolkitDialogs(this);
}

std::string TForm1::Edit1Text() const {
    return U(Edit1->text());
}
std::string TForm1::Edit2Text() const {
    return U(Edit2->text());
}
std::string TForm1::Edit3Text() const {
    return U(Edit3->text());
}

std::vector<std::string> TForm1::ListBox1Items() const {
    std::vector<std::string> items;
    for (const auto& item : ListBox1->Items())
        items.push_back(U(item));
    return items;
}

// The radio indexes are -1 when nothing is checked, and ApplySettings then leaves every button
// unchecked.
WindowSettings TForm1::CurrentSettings() const {
    WindowSettings s;
    // The outer corner of the frame, the same point PlaceFrame puts back.
    const QPoint corner = frameGeometry().topLeft();
    s.Left = corner.x();
    s.Top = corner.y();
    s.Edit1 = Edit1Text();
    s.Edit2 = Edit2Text();
    s.Edit3 = Edit3Text();
    s.RadioGroup1 = RadioGroup1->ItemIndex();
    s.RadioGroup2 = RadioGroup2->ItemIndex();
    return s;
}

void TForm1::PlaceFrame(const QPoint& corner) {
    move(corner);
    // A window that exists in the window system but is not yet on the screen does not know its
    // frame: move() would place its inside there, and the window manager would put the frame
    // around it, a title bar higher at every restart. The frame's own corner is asked for.
    if (QWindow* w = windowHandle(); w && w->handle() && !w->isVisible())
        w->setFramePosition(corner);
}

// The position goes first, through PlaceFrame, so a window not yet on screen gets its frame
// placed, not its inside.
void TForm1::ApplySettings(const WindowSettings& s) {
    PlaceFrame(QPoint(s.Left, s.Top));
    Edit1->setText(Q(s.Edit1));
    Edit2->setText(Q(s.Edit2));
    Edit3->setText(Q(s.Edit3));
    RadioGroup1->SetItemIndex(s.RadioGroup1);
    RadioGroup2->SetItemIndex(s.RadioGroup2);
}

// --- UserInterface ---

void TForm1::ShowMessage(std::string_view text) {
    dialogs_->Message(text);
}
void TForm1::ShowError(std::string_view text) {
    dialogs_->Error(text);
}
bool TForm1::Confirm(std::string_view text) {
    return dialogs_->Confirm(text);
}
void TForm1::ShowReport(std::string_view summary, const std::vector<std::string>& details) {
    dialogs_->Report(summary, details);
}

// Returns null for a value outside the switch, and SetFocus and SetEnabled then do nothing.
QWidget* TForm1::ControlWidget(Control c) const {
    switch (c) {
    case Control::Button1:
        return Button1;
    case Control::Button2:
        return Button2;
    case Control::Button3:
        return Button3;
    case Control::Button4:
        return Button4;
    case Control::Edit2:
        return Edit2;
    }
    return nullptr;
}

void TForm1::SetFocus(Control c) {
    if (auto* w = ControlWidget(c)) w->setFocus(Qt::OtherFocusReason);
}

void TForm1::SetEnabled(Control c, bool enabled) {
    if (auto* w = ControlWidget(c)) w->setEnabled(enabled);
}

void TForm1::SetProgress(std::string_view text) {
    LabelA->setText(Q(text));
    // Jobs run on the GUI thread without returning to the event loop, so the label is painted at
    // once; a queued update would only show after the job ends.
    LabelA->repaint();
}

// --- Event handlers ---

void TForm1::Button1Click() {
    // The dialog opens in the folder shown in Edit1; a cancel leaves the list and the folder as
    // they were.
    OpenDialog1.InitialFolder = Edit1Text();
    OpenDialog1.FileName.clear();
    const auto chosen = dialogs_->OpenFiles(OpenDialog1);
    if (chosen.empty()) return;
    // Edit1 gets the first chosen file's folder, ending with '/', and the list keeps only names.
    Edit1->setText(FolderPart(Q(chosen.front())));
    ListBox1->clear();
    ListBox1->SetSorted(false);
    for (const auto& path : chosen) {
        const QString file = Q(path);
        // Files that do not end in .jww, in any case, are dropped from the list.
        if (UpperExtension(file) == QLatin1String(".JWW")) ListBox1->AddItem(NamePart(file));
    }
    ListBox1->SetSorted(true);
}

void TForm1::Button3Click() {
    const QString current = Edit3->text();
    // The dialog starts at the workbook already chosen, if any.
    OpenDialog2.InitialFolder = U(FolderPart(current));
    OpenDialog2.FileName = U(NamePart(current));
    const auto chosen = dialogs_->OpenFiles(OpenDialog2);
    if (chosen.empty()) return;
    const QString file = Q(chosen.front());
    const QString ext = UpperExtension(file);
    // Any other extension leaves Edit3 unchanged.
    if (ext == QLatin1String(".XLS") || ext == QLatin1String(".XLSX")) Edit3->setText(file);
}

void TForm1::RunJob(const std::function<void()>& job, QPushButton* button) {
    // An empty job, or a click while a job is running, does nothing. The button is given back only
    // when the job throws; after a normal return the job decides its state.
    if (!job || jobRunning_) return;
    jobRunning_ = true;
    // An error no job step handles ends the run; it is shown instead of ending the program, and
    // the run button is given back so the run can be tried again.
    try {
        job();
    } catch (const std::exception& e) {
        dialogs_->Error(WindowErrorText(e.what()));
        button->setEnabled(true);
    } catch (...) {
        dialogs_->Error("予期しないエラーが発生しました。");
        button->setEnabled(true);
    }
    // Both catch clauses let control reach here, so the flag is always cleared.
    jobRunning_ = false;
}

void TForm1::Button2Click() {
    RunJob(Button2Job, Button2);
}
void TForm1::Button4Click() {
    RunJob(Button4Job, Button4);
}
void TForm1::Button5Click() {
    close();
}

void TForm1::FormShow() {
    // ChooseFolders, when set, replaces the normal choice of folders.
    folders_ = ChooseFolders ? ChooseFolders(programPath_) : ChooseWindowFolders(programPath_);
    if (!folders_.besideProgram) {
        MakeFolders(FolderOf(folders_.settingsFile));
        // Dropping the trailing '/' makes FolderOf give the folder that holds TEMP, for example
        // /home/u/.cache/quillstone/.
        MakeFolders(FolderOf(folders_.tempFolder.substr(0, folders_.tempFolder.size() - 1)));
    }
    InitProgramValues(programPath_, folders_.tempFolder);
    // The widgets' current values are the defaults, so anything LoadSettings does not set stays as
    // built.
    WindowSettings s = CurrentSettings();
    LoadSettings(SettingsFile(), s);
    ApplySettings(s);
}

void TForm1::FormClose() {
    // The automation is released first, then the settings are saved and the program values
    // released.
    if (ReleaseAutomation) ReleaseAutomation();
    SaveSettings(SettingsFile(), CurrentSettings());
    ReleaseProgramValues();
}

void TForm1::setVisible(bool visible) {
    // Start-up runs as the window is first shown, before it exists in the window system, so that
    // the restored position is taken as the frame's corner from the start.
    if (visible && !shown_ && !testAttribute(Qt::WA_WState_Created)) {
        shown_ = true;
        FormShow();
    }
    QWidget::setVisible(visible);
}

// Covers a window that already existed when first shown, so setVisible skipped start-up; shown_
// keeps FormShow to one run.
void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A job still holds the document and the workbook; the window stays until it ends.
    if (jobRunning_) {
        event->ignore();
        return;
    }
    // Settings are saved only if start-up ran, and only once if close events come again.
    if (shown_ && !closed_) {
        closed_ = true;
        FormClose();
    }
    event->accept();
}

} // namespace qs::app
