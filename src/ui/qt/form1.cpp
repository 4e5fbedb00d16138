#include "ui/qt/form1.h"
#include "app/drawing_names.h"
#include "app/jobs.h"
#include "ui/qt/dialogs.h"
#include "ui/qt/qt_text.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QStatusBar>
#include <QUrl>
#include <QWindow>

static void InitWindowResources() {
    Q_INIT_RESOURCE(quillstone);
}

namespace qs::app {

namespace {

void Paint(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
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

// An item that sorts by its text without regard to case; equal texts then by case.
class NameItem : public QListWidgetItem {
public:
    explicit NameItem(const QString& text) : QListWidgetItem(text) {
        setSizeHint(QSize(-1, TListBox::kItemHeight));
    }
    bool operator<(const QListWidgetItem& other) const override {
        return DrawingNameLess(U(text()), U(other.text()));
    }
};

} // namespace

// --- TRadioGroup ---

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, const QRect& place,
                         QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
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

void TListBox::SetSorted(bool sorted) {
    sorted_ = sorted;
    setSortingEnabled(sorted);
    if (sorted) sortItems(Qt::AscendingOrder);
}

// --- TForm1 ---

TForm1::TForm1(std::string programPath, QWidget* parent)
    : QWidget(parent), FormBehaviour(static_cast<FormView&>(*this), std::move(programPath)) {
    InitWindowResources();
    setWindowTitle(Q(form_text::kCaption));
    setWindowIcon(QIcon(QStringLiteral(":/quillstone/quillstone.png")));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(514, 395);
    move(192, 107);
    Paint(this, QColor(206, 206, 255));
    QFont font;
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
    Edit1 = MakeEdit(Panel1, {64, 32, 361, 21}, true);
    Button6 = MakeButton(Panel1, {424, 32, 57, 21}, QStringLiteral("フォルダ"));
    ListBox1 = new TListBox(Panel1);
    ListBox1->setGeometry(16, 56, 241, 89);
    Edit2 = MakeEdit(Panel1, {336, 88, 97, 21}, false);
    Button2 = MakeButton(Panel1, {272, 120, 211, 25}, Q(form_text::kRun));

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
    Button4 = MakeButton(Panel2, {272, 104, 209, 25}, Q(form_text::kRun));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setGeometry(0, 376, 514, 19);
    StatusBar1->setSizeGripEnabled(false);
    Paint(StatusBar1, QColor(119, 119, 255));
    StatusText = new QLabel(Q(form_text::kStatusLine));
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
                                                      {Button5, "Button5"},
                                                      {Button6, "Button6"}};
    for (const auto& [widget, name] : names)
        widget->setObjectName(QLatin1String(name));
    setObjectName(QStringLiteral("Form1"));

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    // Files dropped anywhere reach the window, which passes them on by where they landed; the
    // edit boxes would otherwise take a dropped file's name as text.
    setAcceptDrops(true);
    for (QLineEdit* edit : {Edit1, Edit2, Edit3})
        edit->setAcceptDrops(false);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { EscapePressed(); });
}

TForm1::~TForm1() = default;

// --- FormView ---

QLineEdit* TForm1::FieldEdit(Field f) const {
    switch (f) {
    case Field::Edit1:
        return Edit1;
    case Field::Edit2:
        return Edit2;
    case Field::Edit3:
        return Edit3;
    }
    return Edit1;
}

std::string TForm1::Text(Field f) const {
    return U(FieldEdit(f)->text());
}

void TForm1::SetText(Field f, std::string_view text) {
    FieldEdit(f)->setText(Q(text));
}

std::vector<std::string> TForm1::ListItems() const {
    std::vector<std::string> items;
    for (const auto& item : ListBox1->Items())
        items.push_back(U(item));
    return items;
}

void TForm1::SetListItems(const std::vector<std::string>& items) {
    ListBox1->clear();
    ListBox1->SetSorted(false);
    for (const auto& item : items)
        ListBox1->AddItem(Q(item));
    ListBox1->SetSorted(true); // the order they came in, kept when an item is added
}

int TForm1::ItemIndex(Group g) const {
    return (g == Group::RadioGroup1 ? RadioGroup1 : RadioGroup2)->ItemIndex();
}

void TForm1::SetItemIndex(Group g, int index) {
    (g == Group::RadioGroup1 ? RadioGroup1 : RadioGroup2)->SetItemIndex(index);
}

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
    case Control::Button5:
        return Button5;
    case Control::Edit2:
        return Edit2;
    case Control::Button6:
        return Button6;
    }
    return nullptr;
}

void TForm1::EnableControl(Control c, bool enabled) {
    if (auto* w = ControlWidget(c)) w->setEnabled(enabled);
}

void TForm1::FocusControl(Control c) {
    if (auto* w = ControlWidget(c)) w->setFocus(Qt::OtherFocusReason);
}

void TForm1::ShowProgress(std::string_view text) {
    LabelA->setText(Q(text));
    LabelA->repaint();
}

void TForm1::ShowStatus(std::string_view text) {
    StatusText->setText(text.empty() ? Q(form_text::kStatusLine) : Q(text));
    StatusText->repaint();
}

void TForm1::SetCaption(Control c, std::string_view text) {
    if (auto* b = qobject_cast<QPushButton*>(ControlWidget(c))) b->setText(Q(text));
}

FramePosition TForm1::Position() const {
    const QPoint corner = frameGeometry().topLeft();
    return {corner.x(), corner.y()};
}

void TForm1::SetPosition(FramePosition p) {
    const QPoint corner(p.Left, p.Top);
    move(corner);
    // A window that exists in the window system but is not yet on the screen does not know its
    // frame: move() would place its inside there, and the window manager would put the frame
    // around it, a title bar higher at every restart. The frame's own corner is asked for.
    if (QWindow* w = windowHandle(); w && w->handle() && !w->isVisible())
        w->setFramePosition(corner);
}

std::unique_ptr<WindowDialogs> TForm1::MakeDialogs() {
    return MakeToolkitDialogs(this);
}

void TForm1::ProcessEvents() {
    // Repaints, moves and input; the buttons that could start something are disabled meanwhile.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TForm1::CloseWindow() {
    close();
}

void TForm1::setVisible(bool visible) {
    // Start-up runs as the window is first shown, before it exists in the window system, so that
    // the restored position is taken as the frame's corner from the start.
    if (visible && !testAttribute(Qt::WA_WState_Created)) FormShow();
    QWidget::setVisible(visible);
    if (visible) FormShow(); // once only; a window made earlier starts here
}

DropTarget TForm1::DropTargetAt(const QPoint& pos) const {
    if (Panel1->geometry().contains(pos)) return DropTarget::DrawingList;
    if (Panel2->geometry().contains(pos)) return DropTarget::WorkbookField;
    return DropTarget::Elsewhere;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        paths.push_back(url.isLocalFile() ? U(url.toLocalFile()) : U(url.toString()));
    event->acceptProposedAction();
    FilesDropped(DropTargetAt(event->position().toPoint()), paths);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A job still holds the document and the workbook: it is asked to stop, and the window
    // closes once it has ended.
    if (!CanClose()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

} // namespace qs::app
