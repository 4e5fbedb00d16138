#include "app/jobs/workbook_access.h"
#include "app/window/form_jobs.h"
#include "app/window/program.h"
#include "fake_dialogs.h"
#include "test_folder.h"
#include "ui/qt/form1.h"
#include "ui/qt/language.h"
#include "ui/window_points.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QWindow>
#include <QtTest>

#include <deque>
#include <filesystem>

using namespace qs::app;
namespace fs = std::filesystem;
using qs::test::FakeDialogs;
using qs::test::ReadFile;
using qs::test::TestFolder;
using qs::test::WriteFile;

namespace {

// A window whose program file lives in a fresh folder, answered by FakeDialogs.
struct Fixture {
    TestFolder dir;
    std::string program = dir / "quillstone";
    TForm1 form{program};
    FakeDialogs* dialogs;

    Fixture() {
        auto d = std::make_unique<FakeDialogs>();
        dialogs = d.get();
        form.SetDialogs(std::move(d));
    }
    std::string SettingsFile() const { return program + ".dat"; }
};

QString Q(const char* s) {
    return QString::fromUtf8(s);
}

} // namespace

class Form1Test : public QObject {
    Q_OBJECT

private slots:
    void controls_data();
    void controls();
    void windowAndColours();
    void initialState();

    void startUpWithoutSettings();
    void startUpRestoresSettings();
    void shutDown_data();
    void shutDown();
    void leftOverTempFolder();
    void closeDuringAJobStopsItAndClosesAfterIt();
    void answersWhileAJobRuns();
    void progressAndEscape();
    void dropsAndFolderChoice();

    void button1ChoosesDrawings();
    void button3ChoosesWorkbook();
    void jobsAndUserInterface();
    void toolkitDrawingDialog();
    void toolkitReportDialog();
    void toolkitQuestionDialog();
    void buttonsRunBothJobs();
    void failedSaveIsShownInJapanese();
    void chosenFolders();
    void typedPaths();
    void listRestoredAtStartUp();
    // Last: it switches the whole test program to Japanese.
    void japaneseStandardDialogs();
};

void Form1Test::controls_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");

    // name                              parent      x    y    w    h   caption
    QTest::newRow("Panel1") << "Form1" << QRect(8, 8, 497, 153) << "";
    QTest::newRow("Label1") << "Panel1" << QRect(8, 8, 393, 13)
                            << Q("★Jw_cad図面データを指定し、図面メモをエクセルデータにします");
    QTest::newRow("Label2") << "Panel1" << QRect(256, 56, 216, 13)
                            << Q("※指定したフォルダにXLSファイルを");
    QTest::newRow("Label3") << "Panel1" << QRect(272, 72, 156, 13) << Q("保存します。ファイル名：");
    QTest::newRow("Label4") << "Panel1" << QRect(440, 96, 28, 13) << ".xls";
    QTest::newRow("Button1") << "Panel1" << QRect(16, 32, 49, 21) << Q("参照");
    QTest::newRow("Edit1") << "Panel1" << QRect(64, 32, 361, 21) << "";
    QTest::newRow("Button6") << "Panel1" << QRect(424, 32, 57, 21) << Q("フォルダ");
    QTest::newRow("ListBox1") << "Panel1" << QRect(16, 56, 241, 89) << "";
    QTest::newRow("Edit2") << "Panel1" << QRect(336, 88, 97, 21) << "";
    QTest::newRow("Button2") << "Panel1" << QRect(272, 120, 211, 25) << Q("実\u3000行");
    QTest::newRow("Panel2") << "Form1" << QRect(8, 168, 497, 137) << "";
    QTest::newRow("Label5")
        << "Panel2" << QRect(8, 8, 433, 13)
        << Q("★エクセルデータを指定し、A列＝Jw_cad図面ファイル名、B列＝図面メモ");
    QTest::newRow("Label6")
        << "Panel2" << QRect(16, 24, 438, 13)
        << Q("(※2セル：C列=下段)として、指定図面ファイルの図面メモを書き換えます");
    QTest::newRow("Label7") << "Panel2" << QRect(16, 72, 367, 13)
                            << Q("※Jw_cad図面ファイル名がフルパスファイル名ではない場合、");
    QTest::newRow("Label8")
        << "Panel2" << QRect(32, 88, 429, 13)
        << Q("指定エクセルファイルと同じフォルダ内にある図面ファイルを検索します");
    QTest::newRow("LabelA") << "Panel2" << QRect(16, 104, 241, 25) << "";
    QTest::newRow("Button3") << "Panel2" << QRect(16, 48, 49, 21) << Q("参照");
    QTest::newRow("Edit3") << "Panel2" << QRect(64, 48, 417, 21) << "";
    QTest::newRow("Button4") << "Panel2" << QRect(272, 104, 209, 25) << Q("実\u3000行");
    QTest::newRow("StatusBar1") << "Form1" << QRect(0, 376, 514, 19) << "";
    QTest::newRow("RadioGroup1") << "Form1" << QRect(8, 312, 177, 57) << Q("ファイル名");
    QTest::newRow("RadioGroup2") << "Form1" << QRect(200, 312, 185, 57) << Q("図面メモ");
    QTest::newRow("ComboBox1") << "Form1" << QRect(392, 312, 113, 21) << Q("表計算：自動");
    QTest::newRow("Button5") << "Form1" << QRect(392, 336, 113, 33) << Q("終\u3000了");
}

void Form1Test::controls() {
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    Fixture f;
    const QString name = QString::fromUtf8(QTest::currentDataTag());
    auto* w = f.form.findChild<QWidget*>(name);
    QVERIFY2(w, "no such control");
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), place);
    if (auto* label = qobject_cast<QLabel*>(w))
        QCOMPARE(label->text(), caption);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        QCOMPARE(button->text(), caption);
    else if (auto* group = qobject_cast<QGroupBox*>(w))
        QCOMPARE(group->title(), caption);
    else if (auto* box = qobject_cast<QComboBox*>(w))
        QCOMPARE(box->currentText(), caption); // the item chosen at the start
    else
        QVERIFY(caption.isEmpty());
    // Every control uses the window's font.
    QCOMPARE(w->font().families().value(0), Q("ＭＳ ゴシック"));
    QCOMPARE(w->font().families().value(1), Q("IPAGothic"));
    QCOMPARE(w->font().pixelSize(), 13);
}

void Form1Test::windowAndColours() {
    Fixture f;
    TForm1& w = f.form;
    QCOMPARE(w.windowTitle(), Q("Quillstone Ver.1.00"));
    QCOMPARE(w.size(), QSize(514, 395));
    QCOMPARE(w.minimumSize(), QSize(514, 395));
    QCOMPARE(w.maximumSize(), QSize(514, 395));
    QCOMPARE(w.pos(), QPoint(192, 107));
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(flags & Qt::WindowStaysOnTopHint);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!w.windowIcon().isNull());
    QCOMPARE(w.font().families().value(0), Q("ＭＳ ゴシック"));
    QCOMPARE(w.font().pixelSize(), 13);

    const std::pair<QWidget*, QColor> colours[] = {{&w, QColor(206, 206, 255)},
                                                   {w.Panel1, QColor(185, 185, 255)},
                                                   {w.Panel2, QColor(185, 185, 255)},
                                                   {w.LabelA, QColor(206, 206, 255)},
                                                   {w.StatusBar1, QColor(119, 119, 255)}};
    for (const auto& [widget, colour] : colours) {
        QVERIFY2(widget->autoFillBackground(), qPrintable(widget->objectName()));
        QCOMPARE(widget->palette().color(QPalette::Window), colour);
    }
    QVERIFY(w.StatusText->text().startsWith(QLatin1String("Quillstone")));
    QCOMPARE(w.StatusText->parentWidget(), w.StatusBar1);

    // The colours as drawn, at the points the Windows window is checked at too.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QImage shot = w.grab().toImage();
    QCOMPARE(shot.size(), QSize(qs::test::kClientWidth, qs::test::kClientHeight));
    for (const auto& p : qs::test::kWindowColourPoints)
        QVERIFY2(shot.pixelColor(p.x, p.y) == QColor(p.red, p.green, p.blue), p.surface);
    w.close();
}

void Form1Test::initialState() {
    Fixture f;
    TForm1& w = f.form;
    // Every field takes what is typed or pasted.
    for (auto* e : {w.Edit1, w.Edit2, w.Edit3})
        QVERIFY(!e->isReadOnly());
    for (auto* e : {w.Edit1, w.Edit2, w.Edit3})
        QVERIFY(e->text().isEmpty());
    QCOMPARE(w.ListBox1->count(), 0);
    QCOMPARE(TListBox::kItemHeight, 13);
    QVERIFY(w.LabelA->text().isEmpty());
    QCOMPARE(w.LabelA->alignment() & Qt::AlignVertical_Mask, Qt::AlignVCenter);
    QCOMPARE(w.RadioGroup1->Items(), QStringList({Q("ファイル名のみ"), Q("フルパスファイル名")}));
    QCOMPARE(w.RadioGroup2->Items(),
             QStringList({Q("１セル（上段＋下段）"), Q("２セル（上段、下段）")}));
    QCOMPARE(w.RadioGroup1->ItemIndex(), 0);
    QCOMPARE(w.RadioGroup2->ItemIndex(), 0);
    // The items stand one below the other inside their group.
    for (auto* group : {w.RadioGroup1, w.RadioGroup2}) {
        const QRect inside = group->rect();
        const QRect first = group->Button(0)->geometry(), second = group->Button(1)->geometry();
        QVERIFY(inside.contains(first) && inside.contains(second));
        QVERIFY(first.bottom() < second.top());
        QVERIFY(first.width() > inside.width() / 2);
    }
    for (auto* b : {w.Button1, w.Button2, w.Button3, w.Button4, w.Button5})
        QVERIFY(b->isEnabled());

    QCOMPARE(w.DrawingDialog.DefaultSuffix, std::string("jww"));
    QVERIFY(w.DrawingDialog.Multiple);
    QCOMPARE(w.DrawingDialog.Filters.size(), size_t(1));
    QCOMPARE(Q(w.DrawingDialog.Filters[0].description.c_str()),
             Q("Jw_cad図面ファイル(*.jww *.JWW)"));
    QCOMPARE(w.WorkbookDialog.DefaultSuffix, std::string("xls"));
    QVERIFY(!w.WorkbookDialog.Multiple);
    QCOMPARE(Q(w.WorkbookDialog.Filters.at(0).description.c_str()),
             Q("ブック(*.xls;*.xlsx;*.ods;*.fods;*.csv;*.txt;*.xml;*.htm;*.html)"));
}

void Form1Test::startUpWithoutSettings() {
    Fixture f;
    f.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.form));
    QCOMPARE(ProgramFolder, f.dir.Path());
    QCOMPARE(TempFolder, f.dir / "TEMP/");
    QVERIFY(fs::is_directory(f.dir / "TEMP"));
    QVERIFY(JwwDoc);
    QCOMPARE(int(DefaultLineColor), 1);
    QCOMPARE(int(DefaultLineType), 1);
    QCOMPARE(f.form.pos(), QPoint(192, 107));
    for (auto* e : {f.form.Edit1, f.form.Edit2, f.form.Edit3})
        QVERIFY(e->text().isEmpty());
    QCOMPARE(f.form.RadioGroup1->ItemIndex(), 0);
    QCOMPARE(f.form.RadioGroup2->ItemIndex(), 0);
    QVERIFY(!fs::exists(f.SettingsFile()));
    f.form.close();
}

void Form1Test::startUpRestoresSettings() {
    Fixture f;
    WriteFile(f.SettingsFile(),
              "-300\r\n60\r\n/home/u/図面 A/\r\n memo book \r\n/w/一覧.xlsx\r\n1\r\n7\r\n2\r\n");
    f.form.show();
    QCOMPARE(f.form.pos(), QPoint(-300, 60));
    QCOMPARE(f.form.Edit1->text(), Q("/home/u/図面 A/"));
    QCOMPARE(f.form.Edit2->text(), Q(" memo book "));
    QCOMPARE(f.form.Edit3->text(), Q("/w/一覧.xlsx"));
    QCOMPARE(f.form.RadioGroup1->ItemIndex(), 1);
    QCOMPARE(f.form.RadioGroup2->ItemIndex(), 0);
    QCOMPARE(f.form.ComboBox1->currentIndex(), 2);
    // The list of drawings is not remembered.
    QCOMPARE(f.form.ListBox1->count(), 0);
    f.form.close();
    // Written back unchanged, apart from the out-of-range index.
    QCOMPARE(
        ReadFile(f.SettingsFile()),
        std::string(
            "-300\r\n60\r\n/home/u/図面 A/\r\n memo book \r\n/w/一覧.xlsx\r\n1\r\n0\r\n2\r\n"));
}

void Form1Test::shutDown_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Button5") << 0;
    QTest::newRow("system menu") << 1;
}

void Form1Test::shutDown() {
    QFETCH(int, how);
    Fixture f;
    std::vector<std::string> steps;
    f.form.ReleaseAutomation = [&] {
        steps.push_back(fs::exists(f.SettingsFile()) ? "release after save" : "release");
    };
    f.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.form));
    f.form.move(40, 50);
    f.form.Edit1->setText(Q("/d/図面/"));
    f.form.Edit2->setText(Q("book"));
    f.form.Edit3->setText(Q("/w/b.xls"));
    f.form.RadioGroup1->Button(1)->click();
    f.form.RadioGroup2->Button(1)->click();
    f.form.ComboBox1->setCurrentIndex(2);
    WriteFile(f.dir / "tmp.bmp", "x");
    WriteFile(f.dir / "$IMGTEMP.BMP", "x");
    // An image file of the last drawing read, in this window's own folder inside TEMP.
    QVERIFY(qs::jww::ImageFolder.starts_with(TempFolder + "quillstone-"));
    WriteFile(qs::jww::ImageFolder + "image1", "x");

    if (how == 0)
        QTest::mouseClick(f.form.Button5, Qt::LeftButton);
    else
        QVERIFY(f.form.windowHandle()->close()); // what the window manager's close does

    QVERIFY(!f.form.isVisible());
    QCOMPARE(steps, std::vector<std::string>{"release"});
    QCOMPARE(ReadFile(f.SettingsFile()),
             std::string("40\r\n50\r\n/d/図面/\r\nbook\r\n/w/b.xls\r\n1\r\n1\r\n2\r\n"));
    QVERIFY(!fs::exists(f.dir / "tmp.bmp"));
    QVERIFY(!fs::exists(f.dir / "$IMGTEMP.BMP"));
    QVERIFY(!JwwDoc);
    QVERIFY(qs::jww::ImageFolder.empty());
    QVERIFY(!fs::exists(f.dir / "TEMP")); // emptied by the clean-up, then removed
}

void Form1Test::leftOverTempFolder() {
    Fixture f;
    fs::create_directory(f.dir / "TEMP");
    WriteFile(f.dir / "TEMP/left.jpg", "x");
    f.form.show();
    QVERIFY(JwwDoc);
    f.form.close();
    QVERIFY(fs::exists(f.dir / "TEMP/left.jpg"));
    QVERIFY(fs::exists(f.SettingsFile()));
}

// The window closed during a run stays while the run goes on, asks it to stop, and closes (its
// settings saved) once the run has ended.
void Form1Test::closeDuringAJobStopsItAndClosesAfterIt() {
    Fixture f;
    bool closedInJob = true, stopAsked = false, visibleInJob = false;
    f.form.ExportJob = [&] {
        closedInJob = f.form.close();
        stopAsked = f.form.StopRequested();
        visibleInJob = f.form.isVisible();
        QVERIFY(f.form.JobRunning());
        QVERIFY(JwwDoc);
        QVERIFY(!fs::exists(f.SettingsFile()));
    };
    f.form.show();
    QTest::mouseClick(f.form.Button2, Qt::LeftButton);
    QVERIFY(!closedInJob);
    QVERIFY(stopAsked);
    QVERIFY(visibleInJob);
    QVERIFY(!f.form.JobRunning());
    QVERIFY(!f.form.isVisible());
    QVERIFY(fs::exists(f.SettingsFile()));
}

// Between rows the window handles what the system queued (here a timer and a click on a run
// button); the buttons that could start something are disabled until the run ends, but the
// run's own, which reads 中止 meanwhile.
void Form1Test::answersWhileAJobRuns() {
    Fixture f;
    f.form.AnswerInterval = std::chrono::milliseconds(0);
    bool timerFired = false, buttonsDisabled = false;
    QString caption;
    int runs = 0;
    f.form.ExportJob = [&] {
        ++runs;
        QTimer::singleShot(0, [&] {
            timerFired = true;
            QTest::mouseClick(f.form.Button4, Qt::LeftButton);
        });
        f.form.KeepAnswering();
        buttonsDisabled = f.form.Button2->isEnabled();
        caption = f.form.Button2->text();
        for (auto* b : {f.form.Button1, f.form.Button3, f.form.Button4, f.form.Button5})
            buttonsDisabled = buttonsDisabled && !b->isEnabled();
    };
    f.form.ImportJob = [&] { ++runs; };
    f.form.show();
    QTest::mouseClick(f.form.Button2, Qt::LeftButton);
    QVERIFY(timerFired);
    QVERIFY(buttonsDisabled);
    QCOMPARE(caption, Q("中\u3000止"));
    QCOMPARE(f.form.Button2->text(), Q("実\u3000行"));
    QCOMPARE(runs, 1);
    for (auto* b : {f.form.Button1, f.form.Button2, f.form.Button3, f.form.Button4, f.form.Button5})
        QVERIFY(b->isEnabled());
    f.form.close();
}

// A run of real drawings shows "n / N name" as it goes (the export in the status bar, the import
// in its label), and Esc, pressed as a person would, stops it at about half. The window is
// repainted throughout.
void Form1Test::progressAndEscape() {
    constexpr int kDrawings = 60;
    Fixture f;
    TForm1& w = f.form;
    w.AnswerInterval = std::chrono::milliseconds(0);
    WorkbookAccess workbook(w);
    ConnectJobs(w, workbook);
    const std::string folder = f.dir / "drawings/";
    fs::create_directory(folder);
    std::vector<std::string> chosen;
    for (int i = 0; i < kDrawings; ++i) {
        qs::jww::TJwwData doc;
        doc.Header.Version = 600;
        doc.Header.Memo = "old\r\n";
        const std::string path = folder + "d" + std::to_string(100 + i) + ".jww";
        QVERIFY(doc.SaveToFile(path, 600));
        chosen.push_back(path);
    }
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    f.dialogs->choices.push_back(chosen);
    w.ChooseDrawingsClick();
    w.Edit2->setText(Q("memo"));

    // Looks at the window at every round of answering the system; Esc once the status bar or
    // the label passes half.
    QStringList shown;
    int paints = 0;
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*count;
            return false;
        }
    } counter(&paints);
    w.StatusText->installEventFilter(&counter);
    QLabel* watched = w.StatusText;
    bool escape = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!w.JobRunning()) return;
        const QString text = watched->text();
        if (shown.isEmpty() || shown.back() != text) shown << text;
        if (escape && text.startsWith(Q("30 / 60 "))) {
            escape = false;
            QTest::keyClick(&w, Qt::Key_Escape);
        }
    });
    poll.start(0);
    QTest::mouseClick(w.Button2, Qt::LeftButton); // runs to the end
    QVERIFY(fs::exists(folder + "memo.xls"));
    const QRegularExpression progress(QStringLiteral("^(\\d+) / 60 d1\\d\\d\\.jww$"));
    QVERIFY2(shown.filter(progress).size() >= 3, qPrintable(shown.join(Q("|"))));
    QVERIFY(paints >= 3);
    QVERIFY(w.StatusText->text().startsWith(Q("Quillstone")));

    // The import of a workbook giving every drawing a new memo, stopped with Esc at half.
    {
        WorkbookAccess edit(w);
        QVERIFY(edit.OpenWorkbook(folder + "memo.xls"));
        for (int row = 1; row <= kDrawings; ++row)
            edit.WriteCell(row, 2, "new");
        QVERIFY(edit.SaveAsAndClose(folder + "new.xls"));
    }
    shown.clear();
    watched = w.LabelA;
    escape = true;
    w.Edit3->setText(QString::fromStdString(folder + "new.xls"));
    QTest::mouseClick(w.Button4, Qt::LeftButton);
    QVERIFY2(shown.filter(progress).size() >= 3, qPrintable(shown.join(Q("|"))));
    QVERIFY2(!shown.contains(Q("60 / 60 d159.jww")), qPrintable(shown.join(Q("|"))));
    QCOMPARE(f.dialogs->reports.size(), std::size_t(1));
    QVERIFY(Q(f.dialogs->reports[0].first.c_str()).contains(Q("中止しました。")));
    int written = 0;
    for (const auto& path : chosen) {
        qs::jww::TJwwData doc;
        QVERIFY(doc.LoadFromFile(path));
        written += doc.Header.Memo == "new\r\n";
    }
    QVERIFY2(written >= 30 && written < kDrawings, qPrintable(QString::number(written)));
    QVERIFY(w.LabelA->text().isEmpty());
    QCOMPARE(w.Button4->text(), Q("実\u3000行"));
    QVERIFY(w.Button4->isEnabled());
    poll.stop();
    w.FormClose();
}

// Files dropped on the window from a file manager (drop events as the toolkit delivers them): a
// folder on the export's panel lists its drawings below it by their relative names, a workbook
// on the import's panel fills its field, and anything else is refused with a message. The
// folder button chooses a folder the same way.
void Form1Test::dropsAndFolderChoice() {
    Fixture f;
    TForm1& w = f.form;
    const std::string root = f.dir / "現場/";
    fs::create_directories(root + "構造/詳細");
    for (const char* name : {"A.jww", "構造/S-01.JWW", "構造/詳細/d.Jww"}) {
        qs::jww::TJwwData doc;
        doc.Header.Version = 600;
        QVERIFY(doc.SaveToFile(root + name, 600));
    }
    WriteFile(root + "notes.txt", "notes");
    WriteFile(root + "一覧.xlsx", "book");
    WriteFile(root + "一覧.csv", "a.jww,memo");
    const auto drop = [&](QPoint at, const std::vector<std::string>& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& p : paths)
            urls << QUrl::fromLocalFile(QString::fromStdString(p));
        mime.setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent event(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // The drop ends before anything is shown about it: the file manager waits for it.
        const std::size_t shown = f.dialogs->messages.size();
        const QStringList listed = w.ListBox1->Items();
        QCoreApplication::sendEvent(&w, &event);
        QVERIFY(event.isAccepted());
        QCOMPARE(f.dialogs->messages.size(), shown);
        QCOMPARE(w.ListBox1->Items(), listed);
        QCoreApplication::processEvents();
    };
    const QPoint onList = w.ListBox1->mapTo(&w, QPoint(5, 5));
    const QPoint onWorkbook = w.Edit3->mapTo(&w, QPoint(5, 5));
    drop(onList, {root.substr(0, root.size() - 1)});
    QCOMPARE(w.Edit1->text(), QString::fromStdString(root));
    QCOMPARE(w.ListBox1->Items(),
             (QStringList{Q("A.jww"), Q("構造/S-01.JWW"), Q("構造/詳細/d.Jww")}));
    drop(onWorkbook, {root + "一覧.csv"});
    QCOMPARE(w.Edit3->text(), QString::fromStdString(root + "一覧.csv"));
    drop(onWorkbook, {root + "一覧.xlsx"});
    QCOMPARE(w.Edit3->text(), QString::fromStdString(root + "一覧.xlsx"));
    drop(onList, {root + "notes.txt"});
    drop(onWorkbook, {root + "A.jww"});
    drop(w.Button5->mapTo(&w, QPoint(5, 5)), {root + "A.jww"});
    QCOMPARE(
        f.dialogs->messages,
        (std::vector<std::string>{
            "Jw_cad図面ファイル（*.jww）かフォルダを指定して下さい。\n" + root + "notes.txt",
            "ブック（*.xls、*.xlsx、*.ods、*.csv など）を1つだけ指定して下さい。",
            "図面ファイルやフォルダは上の欄に、エクセルファイルは下の欄にドロップして下さい。"}));
    QCOMPARE(w.ListBox1->count(), 3);

    // Two drawings dropped from one folder; then the folder button.
    drop(onList, {root + "構造/S-01.JWW", root + "構造/詳細"});
    QCOMPARE(w.Edit1->text(), QString::fromStdString(root + "構造/"));
    QCOMPARE(w.ListBox1->Items(), (QStringList{Q("S-01.JWW"), Q("詳細/d.Jww")}));
    f.dialogs->folders.push_back(root + "構造/詳細");
    QTest::mouseClick(w.Button6, Qt::LeftButton);
    QCOMPARE(f.dialogs->folderRequests, std::vector<std::string>{root + "構造/"});
    QCOMPARE(w.Edit1->text(), QString::fromStdString(root + "構造/詳細/"));
    QCOMPARE(w.ListBox1->Items(), QStringList{Q("d.Jww")});
}

void Form1Test::button1ChoosesDrawings() {
    Fixture f;
    TForm1& w = f.form;
    w.Edit1->setText(Q("/old/"));
    f.dialogs->choices.push_back({"/d/図面/b.jww", "/d/図面/A.JWW", "/d/図面/c.jww",
                                  "/d/図面/notes.txt", "/d/図面/d.Jww", "/d/図面/jww"});
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    QCOMPARE(f.dialogs->requests.size(), size_t(1));
    QCOMPARE(f.dialogs->requests[0].InitialFolder, std::string("/old/"));
    QCOMPARE(f.dialogs->requests[0].FileName, std::string());
    QVERIFY(f.dialogs->requests[0].Multiple);
    QCOMPARE(w.Edit1->text(), Q("/d/図面/"));
    QCOMPARE(w.ListBox1->Items(), QStringList({"A.JWW", "b.jww", "c.jww", "d.Jww"}));
    QCOMPARE(w.DrawingNames(), (std::vector<std::string>{"A.JWW", "b.jww", "c.jww", "d.Jww"}));
    // The list shows names in the order it is given (the behaviour's), sorting nothing itself.
    w.SetListItems({"b.jww", "_x.jww", "A.JWW", "a.jww"});
    QCOMPARE(w.ListBox1->Items(), QStringList({"b.jww", "_x.jww", "A.JWW", "a.jww"}));
    QVERIFY(!w.ListBox1->isSortingEnabled());

    // A second choice replaces the list; names equal but for case keep a fixed order.
    f.dialogs->choices.push_back({"/e/x.jww", "/e/X.jww", "/e/a.jww"});
    w.ChooseDrawingsClick();
    QCOMPARE(f.dialogs->requests.back().InitialFolder, std::string("/d/図面/"));
    QCOMPARE(w.ListBox1->Items(), QStringList({"a.jww", "X.jww", "x.jww"}));
    QCOMPARE(w.Edit1->text(), Q("/e/"));

    // The list keeps the command line's order: punctuation before letters, then the code page.
    f.dialogs->choices.push_back(
        {"/g/broken.jww", "/g/図面.jww", "/g/Ａ.jww", "/g/B_plan.jww", "/g/_x.jww", "/g/あ.jww"});
    w.ChooseDrawingsClick();
    QCOMPARE(w.ListBox1->Items(), QStringList({"_x.jww", "B_plan.jww", "broken.jww", Q("Ａ.jww"),
                                               Q("あ.jww"), Q("図面.jww")}));
    f.dialogs->choices.push_back({"/e/x.jww", "/e/X.jww", "/e/a.jww"});
    w.ChooseDrawingsClick();

    // Cancelling changes nothing.
    w.ChooseDrawingsClick();
    QCOMPARE(w.Edit1->text(), Q("/e/"));
    QCOMPARE(w.ListBox1->count(), 3);

    // Only files of other kinds: the folder is taken, the list stays empty.
    f.dialogs->choices.push_back({"/f/a.txt"});
    w.ChooseDrawingsClick();
    QCOMPARE(w.Edit1->text(), Q("/f/"));
    QCOMPARE(w.ListBox1->count(), 0);
}

void Form1Test::button3ChoosesWorkbook() {
    struct Case {
        const char* chosen;
        const char* want;
    };
    const Case cases[] = {
        {"/w/new.xls", "/w/new.xls"}, {"/w/new.XLSX", "/w/new.XLSX"},  {"/w/new.csv", "/w/new.csv"},
        {"/w/new.ods", "/w/new.ods"}, {"/w/new.jww", "/old/book.xls"}, {"/w/xls", "/old/book.xls"},
        {nullptr, "/old/book.xls"}, // cancelled
    };
    for (const auto& c : cases) {
        Fixture f;
        f.form.Edit3->setText(Q("/old/book.xls"));
        f.dialogs->choices.push_back(c.chosen ? std::vector<std::string>{c.chosen}
                                              : std::vector<std::string>{});
        QTest::mouseClick(f.form.Button3, Qt::LeftButton);
        QCOMPARE(f.dialogs->requests.size(), size_t(1));
        QCOMPARE(f.dialogs->requests[0].InitialFolder, std::string("/old/"));
        QCOMPARE(f.dialogs->requests[0].FileName, std::string("book.xls"));
        QVERIFY(!f.dialogs->requests[0].Multiple);
        QCOMPARE(f.form.Edit3->text(), Q(c.want));
    }
}

void Form1Test::jobsAndUserInterface() {
    Fixture f;
    TForm1& w = f.form;
    int export_ = 0, import_ = 0;
    // Without jobs the run buttons do nothing.
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    QTest::mouseClick(w.Button4, Qt::LeftButton);
    w.ExportJob = [&] { ++export_; };
    w.ImportJob = [&] { ++import_; };
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    QTest::mouseClick(w.Button4, Qt::LeftButton);
    QTest::mouseClick(w.Button4, Qt::LeftButton);
    QCOMPARE(export_, 1);
    QCOMPARE(import_, 2);

    // An error that leaves a job is shown, and the run can be started again.
    w.ImportJob = [&] {
        w.SetEnabled(Control::ImportRun, false);
        throw std::runtime_error("ブックを開けません");
    };
    QTest::mouseClick(w.Button4, Qt::LeftButton);
    QCOMPARE(f.dialogs->errors, std::vector<std::string>{"ブックを開けません"});
    QVERIFY(w.Button4->isEnabled());
    QVERIFY(!w.JobRunning());
    f.dialogs->errors.clear();

    UserInterface& ui = w;
    ui.ShowMessage("メッセージ");
    ui.ShowError("エラー");
    f.dialogs->answers = {true, false};
    QVERIFY(ui.Confirm("q1"));
    QVERIFY(!ui.Confirm("q2"));
    QCOMPARE(f.dialogs->messages, std::vector<std::string>{"メッセージ"});
    QCOMPARE(f.dialogs->errors, std::vector<std::string>{"エラー"});
    QCOMPARE(f.dialogs->questions, (std::vector<std::string>{"q1", "q2"}));
    ui.ShowReport("まとめ", {"1行目", "2行目"});
    QCOMPARE(f.dialogs->reports.size(), std::size_t(1));
    QCOMPARE(f.dialogs->reports[0].second, (std::vector<std::string>{"1行目", "2行目"}));

    ui.SetEnabled(Control::ExportRun, false);
    ui.SetEnabled(Control::ImportRun, false);
    QVERIFY(!w.Button2->isEnabled());
    QVERIFY(!w.Button4->isEnabled());
    ui.SetEnabled(Control::ExportRun, true);
    QVERIFY(w.Button2->isEnabled());
    ui.SetProgress("3:plan.jww");
    QCOMPARE(w.LabelA->text(), Q("3:plan.jww"));
    ui.SetProgress("");
    QVERIFY(w.LabelA->text().isEmpty());

    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    ui.SetFocus(Control::BookName);
    QVERIFY(w.Edit2->hasFocus());
    ui.SetFocus(Control::ChooseWorkbook);
    QVERIFY(w.Button3->hasFocus());
    w.close();
}

void Form1Test::toolkitDrawingDialog() {
    // The toolkit's own dialog, driven as a person would: drawings with either case of extension
    // are offered, other files are not, and the chosen files come back as full paths.
    TestFolder dir;
    for (const char* name : {"a.jww", "B.JWW", "c.txt"})
        WriteFile(dir / name, "x");
    TForm1 form(dir / "quillstone");
    form.DrawingDialog.InitialFolder = dir.Path();
    QStringList offered, filters;
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll.stop();
        seen = true;
        // Wait for the folder to be read; a file the filter let through would show up too.
        auto* model = dialog->findChild<QFileSystemModel*>();
        const QModelIndex folder = model->index(QString::fromStdString(dir.Path()).chopped(1));
        QDeadlineTimer deadline(5000);
        while (model->rowCount(folder) < 2 && !deadline.hasExpired())
            QTest::qWait(20);
        QTest::qWait(200);
        for (int r = 0; r < model->rowCount(folder); ++r)
            offered << model->index(r, 0, folder).data().toString();
        if (auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < combo->count(); ++i)
                filters << combo->itemText(i);
        // Both names typed into the name field, as a person choosing two files would see them.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(QStringLiteral("\"a.jww\" \"B.JWW\""));
        static_cast<QDialog*>(dialog)->accept();
        if (dialog->isVisible()) static_cast<QDialog*>(dialog)->reject(); // never hang the test
    });
    poll.start(20);
    const auto chosen = form.Dialogs().OpenFiles(form.DrawingDialog);
    QVERIFY(seen);
    offered.sort();
    QCOMPARE(offered, QStringList({"B.JWW", "a.jww"}));
    // The description shown names both spellings it offers.
    QCOMPARE(filters, QStringList{Q("Jw_cad図面ファイル(*.jww *.JWW)")});
    QCOMPARE(chosen, (std::vector<std::string>{dir / "a.jww", dir / "B.JWW"}));
}

// A question with a list: the summary, the list, the question and Yes and No, No the default:
// Enter answers No, and so does Esc; Yes answers Yes.
void Form1Test::toolkitQuestionDialog() {
    TestFolder dir;
    TForm1 form(dir / "quillstone");
    const std::vector<std::string> details = {"2行目 b.jww：C列「下段」は書き込まれません。"};
    for (const auto& [key, answer] :
         {std::pair{Qt::Key_Return, false}, std::pair{Qt::Key_Escape, false},
          std::pair{Qt::Key_Y, true}}) {
        bool seen = false, noIsDefault = false;
        QString question, summaryText;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            poll.stop();
            seen = true;
            if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("question")))
                question = label->text();
            if (auto* summary = dialog->findChild<QLabel*>(QStringLiteral("summary")))
                summaryText = summary->text();
            auto* box = dialog->findChild<QDialogButtonBox*>();
            auto* no = box ? box->button(QDialogButtonBox::No) : nullptr;
            auto* yes = box ? box->button(QDialogButtonBox::Yes) : nullptr;
            noIsDefault = no && no->isDefault() && yes && !yes->isDefault();
            if (key == Qt::Key_Y && yes)
                QTest::mouseClick(yes, Qt::LeftButton);
            else
                QTest::keyClick(dialog, key);
            if (dialog->isVisible()) dialog->reject(); // never hang the test
        });
        poll.start(20);
        const bool got = form.Dialogs().ConfirmWithDetails("C列にも文字があります。", details,
                                                           "このまま１セルで書き込みますか？");
        QVERIFY(seen);
        QVERIFY(noIsDefault);
        QCOMPARE(got, answer);
        QCOMPARE(question, Q("このまま１セルで書き込みますか？"));
        QCOMPARE(summaryText, Q("C列にも文字があります。"));
    }
}

// The end report of a run with hundreds of entries: the summary on top, every entry in a list
// that scrolls, the whole box on the screen and its OK button in reach.
void Form1Test::toolkitReportDialog() {
    TestFolder dir;
    TForm1 form(dir / "quillstone");
    std::vector<std::string> details;
    for (int i = 1; i <= 500; ++i)
        details.push_back(std::to_string(i) + "行目 gone" + std::to_string(i) +
                          ".jww：図面ファイルが見つかりません。");
    // What the box showed, noted while it is open and checked once it has closed.
    bool seen = false, onScreen = false, scrolls = false, scrollsSideways = true, okInReach = false;
    QString summaryText;
    int entries = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll.stop();
        seen = true;
        onScreen = dialog->screen()->availableGeometry().contains(dialog->frameGeometry());
        if (auto* summary = dialog->findChild<QLabel*>(QStringLiteral("summary")))
            summaryText = summary->text();
        if (auto* list = dialog->findChild<QPlainTextEdit*>(QStringLiteral("details"))) {
            entries = list->document()->blockCount();
            scrolls = list->verticalScrollBar()->maximum() > 0;
            scrollsSideways = list->horizontalScrollBar()->maximum() > 0;
        }
        auto* box = dialog->findChild<QDialogButtonBox*>();
        auto* ok = box ? box->button(QDialogButtonBox::Ok) : nullptr;
        if (ok) {
            okInReach = ok->isVisible() &&
                        dialog->rect().contains(QRect(ok->mapTo(dialog, QPoint(0, 0)), ok->size()));
            QTest::mouseClick(ok, Qt::LeftButton);
        }
        if (dialog->isVisible()) dialog->reject(); // never hang the test
    });
    poll.start(20);
    // A line longer than the list is wide goes on below, never past the edge.
    details.push_back("501行目 " + std::string(400, 'x') + ".jww：図面ファイルが見つかりません。");
    form.Dialogs().Report("見つからなかった図面ファイル：501件", details);
    QVERIFY(seen);
    QVERIFY(onScreen);
    QCOMPARE(summaryText, Q("見つからなかった図面ファイル：501件"));
    QCOMPARE(entries, 501);
    QVERIFY(scrolls);
    QVERIFY(!scrollsSideways);
    QVERIFY(okInReach);
}

// The run buttons drive the real jobs: an export of two drawings in two-cell mode, then an
// import of the workbook it wrote in one-cell mode.
void Form1Test::buttonsRunBothJobs() {
    Fixture f;
    TForm1& w = f.form;
    WorkbookAccess workbook(w);
    ConnectJobs(w, workbook);
    w.FormShow();
    const std::string folder = f.dir / "drawings";
    fs::create_directory(folder);
    for (const char* name : {"b.jww", "A.jww"}) {
        qs::jww::TJwwData doc;
        doc.Header.Version = 600;
        doc.Header.Memo = std::string(name) + " upper\r\nlower";
        QVERIFY(doc.SaveToFile(folder + "/" + name, 600));
    }
    f.dialogs->choices.push_back({folder + "/b.jww", folder + "/A.jww"});
    w.ChooseDrawingsClick();
    w.Edit2->setText(Q("memo"));
    w.RadioGroup2->SetItemIndex(1);
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    const std::string book = folder + "/memo.xls";
    // The run says where the workbook went and how many rows it holds.
    QCOMPARE(f.dialogs->messages,
             std::vector<std::string>{"エクセルファイルを保存しました（2行）：\n" + book});
    QVERIFY(f.dialogs->errors.empty());
    QVERIFY(fs::exists(book));
    QVERIFY(w.Button2->isEnabled());
    w.Edit2->setText(Q("again.xls")); // the name is used as typed: a second extension follows
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    QVERIFY(fs::exists(folder + "/again.xls.xls"));
    // The workbook dialog opens where the export saved last.
    QTest::mouseClick(w.Button3, Qt::LeftButton); // cancelled
    QCOMPARE(f.dialogs->requests.back().InitialFolder, folder + "/");
    QCOMPARE(f.dialogs->requests.back().FileName, std::string("again.xls.xls"));

    // One cell: the lower lines (column C) would not be read. The window asks first; No (as
    // anything but Yes) writes nothing, Yes goes on.
    f.dialogs->messages.clear();
    w.Edit3->setText(QString::fromStdString(book));
    w.RadioGroup2->SetItemIndex(0);
    const std::vector<std::string> dropped = {
        "1行目 " + folder + "/A.jww：C列「lower」は書き込まれません。",
        "2行目 " + folder + "/b.jww：C列「lower」は書き込まれません。"};
    f.dialogs->answers = {false};
    QTest::mouseClick(w.Button4, Qt::LeftButton);
    QCOMPARE(f.dialogs->reports.size(), std::size_t{1});
    QCOMPARE(f.dialogs->reports[0].second, dropped);
    QCOMPARE(f.dialogs->questions.back(), std::string("このまま１セルで書き込みますか？"));
    {
        qs::jww::TJwwData untouched;
        QVERIFY(untouched.ReadMemo(folder + "/A.jww"));
        QCOMPARE(untouched.Header.Memo, std::string("A.jww upper\r\nlower"));
    }
    QVERIFY(w.Button4->isEnabled());
    f.dialogs->reports.clear();
    f.dialogs->answers = {true};
    QTest::mouseClick(w.Button4, Qt::LeftButton);
    QVERIFY(f.dialogs->messages.empty() && f.dialogs->errors.empty());
    QCOMPARE(f.dialogs->reports.size(), std::size_t{1}); // the question's list; then no box
    QVERIFY(w.LabelA->text().isEmpty());
    qs::jww::TJwwData doc;
    QVERIFY(doc.ReadMemo(folder + "/A.jww"));
    QCOMPARE(doc.Header.Memo, std::string("A.jww upper\r\n"));
    QVERIFY(workbook.ExcelApp().IsEmpty());

    // Nothing to export: the message, and the focus moves to the drawing button.
    w.ListBox1->clear();
    w.Edit1->clear();
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    QCOMPARE(f.dialogs->messages, std::vector<std::string>{"Jw_cad図面ファイルを指定して下さい。"});
    w.FormClose();
}

// The workbook cannot take its place (its name is taken by a folder): the window says so in
// Japanese, naming the file, and the run can be started again.
void Form1Test::failedSaveIsShownInJapanese() {
    Fixture f;
    TForm1& w = f.form;
    WorkbookAccess workbook(w);
    ConnectJobs(w, workbook);
    w.FormShow();
    const std::string folder = f.dir / "drawings/";
    fs::create_directories(folder + "memo.xls");
    qs::jww::TJwwData doc;
    doc.Header.Version = 600;
    QVERIFY(doc.SaveToFile(folder + "a.jww", 600));
    f.dialogs->choices.push_back({folder + "a.jww"});
    w.ChooseDrawingsClick();
    w.Edit2->setText(Q("memo"));
    f.dialogs->answers = {true}; // replace the existing "workbook"
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    QCOMPARE(f.dialogs->errors.size(), size_t(1));
    const QString shown = Q(f.dialogs->errors[0].c_str());
    QVERIFY2(shown.startsWith(Q("エクセルファイルを保存出来ませんでした。\n")), qPrintable(shown));
    QVERIFY2(shown.contains(QString::fromStdString(folder + "memo.xls")), qPrintable(shown));
    QVERIFY2(shown.contains(Q("元のファイルはそのまま残っています")), qPrintable(shown));
    QVERIFY(w.Button2->isEnabled());
    w.FormClose();
}

// FormShow makes the choice of folders once; the user's folders are created when chosen, and
// the settings go there and come back from there.
void Form1Test::chosenFolders() {
    TestFolder home;
    const auto userFolders = [&](const std::string& program) {
        return ChooseWindowFolders(program, false, {"", "", home.Path()});
    };
    std::string settings;
    {
        Fixture f;
        int calls = 0;
        f.form.ChooseFolders = [&](const std::string& program) {
            ++calls;
            return userFolders(program);
        };
        QCOMPARE(f.form.SettingsFile(), f.SettingsFile()); // before start-up: beside the program
        f.form.show();
        QCOMPARE(calls, 1);
        settings = home / ".config/quillstone/quillstone.dat";
        QCOMPARE(f.form.SettingsFile(), settings);
        QCOMPARE(TempFolder, home / ".cache/quillstone/TEMP/");
        QVERIFY(fs::is_directory(home / ".cache/quillstone/TEMP"));
        QVERIFY(fs::is_directory(home / ".config/quillstone"));
        f.form.move(20, 30);
        f.form.Edit2->setText(Q("一覧"));
        f.form.close();
        QCOMPARE(calls, 1);
        QVERIFY(!fs::exists(f.SettingsFile()));
        QVERIFY(!fs::exists(f.dir / "TEMP"));
        QVERIFY(!fs::exists(home / ".cache/quillstone/TEMP")); // empty, removed at shut-down
    }
    QCOMPARE(ReadFile(settings), std::string("20\r\n30\r\n\r\n一覧\r\n\r\n0\r\n0\r\n0\r\n"));
    Fixture again;
    again.form.ChooseFolders = userFolders;
    again.form.show();
    QCOMPARE(again.form.Edit2->text(), Q("一覧"));
    QCOMPARE(again.form.pos(), QPoint(20, 30));
    again.form.close();
}

void Form1Test::japaneseStandardDialogs() {
    QVERIFY(UseJapanese(*qApp));
    TestFolder dir;
    TForm1 form(dir / "quillstone");
    // Waits for the modal box of type T, hands it to look, then closes it.
    const auto whenShown = [](auto look) {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, look] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            poll->stop();
            poll->deleteLater();
            look(modal);
            if (modal->isVisible()) static_cast<QDialog*>(modal)->reject();
        });
        poll->start(20);
    };
    const auto texts = [](QWidget* box) {
        QStringList t;
        for (auto* b : box->findChildren<QAbstractButton*>())
            if (b->isVisible() && !b->text().isEmpty()) t << b->text().remove(QLatin1Char('&'));
        t.sort();
        return t;
    };
    QStringList question, message, open;
    QString defaultAnswer;
    whenShown([&](QWidget* box) {
        question = texts(box);
        // What Enter answers: No, which changes nothing.
        if (auto* mb = qobject_cast<QMessageBox*>(box); mb && mb->defaultButton())
            defaultAnswer = mb->defaultButton()->text().remove(QLatin1Char('&'));
    });
    QVERIFY(!form.Dialogs().Confirm("上書きしてもよろしいですか？"));
    whenShown([&](QWidget* box) { message = texts(box); });
    form.Dialogs().Message("メッセージ");
    whenShown([&](QWidget* box) {
        for (auto* buttons : box->findChildren<QDialogButtonBox*>())
            open << texts(buttons);
    });
    QVERIFY(form.Dialogs().OpenFiles(form.DrawingDialog).empty());
    QCOMPARE(question, QStringList({Q("いいえ(N)"), Q("はい(Y)")}));
    QCOMPARE(defaultAnswer, Q("いいえ(N)"));
    QCOMPARE(message, QStringList({Q("OK")}));
    QCOMPARE(open, QStringList({Q("キャンセル"), Q("開く(O)")}));
}

// The path fields take what a person types; a folder or a workbook that is not there is told when
// 実行 is pressed, and the focus goes to its field.
void Form1Test::typedPaths() {
    Fixture f;
    TForm1& w = f.form;
    WorkbookAccess workbook(w);
    ConnectJobs(w, workbook);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const std::string folder = f.dir / "typed/"; // typed key by key: ASCII
    fs::create_directory(folder);
    {
        qs::jww::TJwwData doc;
        doc.Header.Version = 600;
        doc.Header.Memo = "typed\r\n";
        QVERIFY(doc.SaveToFile(folder + "a.jww", 600));
    }
    QTest::keyClicks(w.Edit1, QString::fromStdString(folder));
    QTest::keyClicks(w.Edit2, Q("memo"));
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    QCOMPARE(w.ListBox1->Items(), QStringList{Q("a.jww")});
    QCOMPARE(f.dialogs->messages,
             std::vector<std::string>{"エクセルファイルを保存しました（1行）：\n" + folder +
                                      "memo.xls"});
    QVERIFY(fs::exists(folder + "memo.xls"));

    // The workbook typed: the import reads it.
    {
        qs::jww::TJwwData doc;
        doc.Header.Version = 600;
        doc.Header.Memo = "changed";
        QVERIFY(doc.SaveToFile(folder + "a.jww", 600));
    }
    QTest::keyClicks(w.Edit3, QString::fromStdString(folder + "memo.xls"));
    QTest::mouseClick(w.Button4, Qt::LeftButton);
    QVERIFY(f.dialogs->errors.empty());
    {
        qs::jww::TJwwData doc;
        QVERIFY(doc.ReadMemo(folder + "a.jww"));
        QCOMPARE(doc.Header.Memo, std::string("typed\r\n"));
    }

    // Paths that are not there.
    w.Edit1->setText(QString::fromStdString(folder + "gone"));
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    QCOMPARE(f.dialogs->messages.back(), "フォルダが見つかりません。\n" + folder + "gone");
    QVERIFY(w.Edit1->hasFocus());
    w.Edit3->setText(QString::fromStdString(folder + "gone.xls"));
    QTest::mouseClick(w.Button4, Qt::LeftButton);
    QCOMPARE(f.dialogs->errors,
             std::vector<std::string>{"エクセルファイルを開けませんでした。\n" + folder +
                                      "gone.xls\nファイルが見つかりません。"});
    QVERIFY(w.Edit3->hasFocus());
    QVERIFY(w.Button4->isEnabled());
    w.close();
}

// After a restart the list holds the drawings of the folder the window shows, so that 実行 works
// at once.
void Form1Test::listRestoredAtStartUp() {
    Fixture f;
    const std::string folder = f.dir / "前回/";
    fs::create_directories(folder + "sub");
    for (const char* name : {"b.jww", "sub/a.jww"}) {
        qs::jww::TJwwData doc;
        doc.Header.Version = 600;
        QVERIFY(doc.SaveToFile(folder + name, 600));
    }
    WriteFile(f.SettingsFile(), "100\r\n100\r\n" + folder + "\r\nmemo\r\n\r\n0\r\n0\r\n");
    WorkbookAccess workbook(f.form);
    ConnectJobs(f.form, workbook);
    f.form.show();
    QCOMPARE(f.form.Edit1->text(), QString::fromStdString(folder));
    QCOMPARE(f.form.ListBox1->Items(), (QStringList{Q("b.jww"), Q("sub/a.jww")}));
    QTest::mouseClick(f.form.Button2, Qt::LeftButton);
    QCOMPARE(f.dialogs->messages,
             std::vector<std::string>{"エクセルファイルを保存しました（2行）：\n" + folder +
                                      "memo.xls"});
    f.form.close();
}

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
