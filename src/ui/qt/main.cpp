// Program entry: the application object, its title, the main window and the message loop.
#include "app/jobs/workbook_access.h"
#include "app/window/form_jobs.h"
#include "ui/qt/form1.h"
#include "ui/qt/language.h"
#include "workbook/automation/spreadsheet_choice.h"
#include "workbook/embedded/excel_app.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Every place and size of the window is in device pixels; it must not grow with the screen's
    // resolution.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillstone"));

    // Every caption of the window is Japanese; the toolkit's standard dialogs and buttons follow,
    // whatever the desktop's language. The toolkit's own file dialog is used rather than the
    // desktop's, which would come up in the desktop's language.
    qs::app::UseJapanese(app);
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);

    // The installed spreadsheet application where the system has one, else the embedded one,
    // until the window's own choice is made for a run; it outlives every workbook reference.
    qs::workbook::SpreadsheetChoice spreadsheet(qs::workbook::SpreadsheetMode::Auto,
                                                qs::workbook::NewExcelApplication);
    qs::app::TForm1 form;
    qs::app::WorkbookAccess workbook(form);
    qs::app::ConnectJobs(form, workbook, &spreadsheet);
    QApplication::setWindowIcon(form.windowIcon());
    form.show();
    return app.exec();
}
