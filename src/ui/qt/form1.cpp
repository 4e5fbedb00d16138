#include "ui/qt/form1.h"
#include "app/jobs/jobs.h"
#include "ui/qt/dialogs.h"
#include "ui/qt/qt_text.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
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

QColor ToQt(form_layout::Colour c) {
    return QColor(c.red, c.green, c.blue);
}

QRect ToQt(const form_layout::Rect& r) {
    return QRect(r.x, r.y, r.width, r.height);
}

void Paint(QWidget* w, form_layout::Colour colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, ToQt(colour));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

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
    const auto buttons = group_->buttons();
    const form_layout::Rect group{x(), y(), width(), height()};
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setGeometry(ToQt(form_layout::OptionItemPlace(group, i)));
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
    auto* item = new QListWidgetItem(text);
    item->setSizeHint(QSize(-1, kItemHeight));
    addItem(item);
}

QStringList TListBox::Items() const {
    QStringList items;
    for (int i = 0; i < count(); ++i)
        items << item(i)->text();
    return items;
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
    setFixedSize(form_layout::kClientWidth, form_layout::kClientHeight);
    move(form_layout::kDesignedPosition.Left, form_layout::kDesignedPosition.Top);
    Paint(this, form_layout::kWindowColour);
    QFont font;
    QStringList faces;
    for (const char* face : form_layout::kFontFaces)
        faces << Q(face);
    font.setFamilies(faces);
    font.setPixelSize(form_layout::kFontPixels);
    setFont(font);
    setObjectName(QStringLiteral("Form1"));
    MakeControls();

    // Files dropped anywhere reach the window, which passes them on by where they landed; the
    // edit boxes would otherwise take a dropped file's name as text.
    setAcceptDrops(true);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { EscapePressed(); });
}

TForm1::~TForm1() = default;

void TForm1::MakeControls() {
    using form_layout::Kind;
    for (const auto& row : form_layout::kControls) {
        QWidget* parent = row.parent ? RowWidget(form_layout::RowOf(row.parent)) : this;
        const QRect place = ToQt(row.place);
        QWidget* made = nullptr;
        switch (row.kind) {
        case Kind::Panel: {
            auto* panel = new QFrame(parent);
            panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
            panel->setLineWidth(1);
            made = panel;
            break;
        }
        case Kind::Label: {
            auto* label = new QLabel(Q(row.caption), parent);
            if (row.centredVertically) label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            made = label;
            break;
        }
        case Kind::Button: {
            auto* button = new QPushButton(Q(row.caption), parent);
            button->setAutoDefault(false);
            if (row.control) {
                const Control c = *row.control;
                connect(button, &QPushButton::clicked, this, [this, c] { Clicked(c); });
            }
            made = button;
            break;
        }
        case Kind::Edit: {
            auto* edit = new QLineEdit(parent);
            edit->setReadOnly(row.readOnly);
            // A file dropped on it goes to the window, not into its text.
            edit->setAcceptDrops(false);
            made = edit;
            break;
        }
        case Kind::List:
            made = new TListBox(parent);
            break;
        case Kind::OptionGroup: {
            QStringList items;
            for (int i = 0; i < form_layout::ItemCount(row); ++i)
                items << Q(row.items[i]);
            auto* group = new TRadioGroup(Q(row.caption), items, place, parent);
            group->SetItemIndex(0);
            made = group;
            break;
        }
        case Kind::DropDown: {
            auto* box = new QComboBox(parent);
            for (int i = 0; i < form_layout::ItemCount(row); ++i)
                box->addItem(Q(row.items[i]));
            box->setCurrentIndex(0);
            made = box;
            break;
        }
        case Kind::StatusBar: {
            auto* bar = new QStatusBar(parent);
            bar->setSizeGripEnabled(false);
            StatusText = new QLabel(Q(row.caption));
            bar->addWidget(StatusText, 1);
            made = bar;
            break;
        }
        }
        made->setGeometry(place);
        if (row.colour) Paint(made, *row.colour);
        made->setObjectName(QLatin1String(row.name));
        rows_.push_back(made);
    }
    Panel1 = Named<QFrame>("Panel1");
    Panel2 = Named<QFrame>("Panel2");
    Button1 = Named<QPushButton>("Button1");
    Button2 = Named<QPushButton>("Button2");
    Button3 = Named<QPushButton>("Button3");
    Button4 = Named<QPushButton>("Button4");
    Button5 = Named<QPushButton>("Button5");
    Button6 = Named<QPushButton>("Button6");
    Edit1 = Named<QLineEdit>("Edit1");
    Edit2 = Named<QLineEdit>("Edit2");
    Edit3 = Named<QLineEdit>("Edit3");
    ListBox1 = Named<TListBox>("ListBox1");
    LabelA = Named<QLabel>("LabelA");
    StatusBar1 = Named<QStatusBar>("StatusBar1");
    RadioGroup1 = Named<TRadioGroup>("RadioGroup1");
    RadioGroup2 = Named<TRadioGroup>("RadioGroup2");
    ComboBox1 = Named<QComboBox>("ComboBox1");
}

QWidget* TForm1::RowWidget(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row] : nullptr;
}

// --- FormView ---

QLineEdit* TForm1::FieldEdit(Field f) const {
    return qobject_cast<QLineEdit*>(RowWidget(form_layout::RowOf(f)));
}

TRadioGroup* TForm1::OptionGroup(Group g) const {
    return qobject_cast<TRadioGroup*>(RowWidget(form_layout::RowOf(g)));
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
    for (const auto& item : items)
        ListBox1->AddItem(Q(item));
}

int TForm1::ItemIndex(Group g) const {
    if (auto* box = qobject_cast<QComboBox*>(RowWidget(form_layout::RowOf(g))))
        return box->currentIndex();
    return OptionGroup(g)->ItemIndex();
}

void TForm1::SetItemIndex(Group g, int index) {
    if (auto* box = qobject_cast<QComboBox*>(RowWidget(form_layout::RowOf(g)))) {
        box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
        return;
    }
    OptionGroup(g)->SetItemIndex(index);
}

QWidget* TForm1::ControlWidget(Control c) const {
    return RowWidget(form_layout::RowOf(c));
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
    for (int row = 0; row < form_layout::kControlCount; ++row) {
        const QWidget* w = RowWidget(row);
        if (form_layout::kControls[row].drop &&
            QRect(w->mapTo(this, QPoint()), w->size()).contains(pos))
            return *form_layout::kControls[row].drop;
    }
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
    // Taken once the drop has ended: the file manager waits for it, and would wait as long as a
    // message about the dropped files stayed open.
    const DropTarget target = DropTargetAt(event->position().toPoint());
    QMetaObject::invokeMethod(
        this, [this, target, paths] { FilesDropped(target, paths); }, Qt::QueuedConnection);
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
