// The window speaks Japanese whatever the desktop's language: its own captions are Japanese, and
// the toolkit's standard dialogs and buttons (file dialog, Yes/No/OK/Cancel) are loaded in
// Japanese too.
#pragma once

class QCoreApplication;
class QString;

namespace qs::app {

// Folder of the toolkit's translation files on this system.
QString ToolkitTranslationsFolder();

// Installs the toolkit's Japanese translations into app (they live as long as app) and makes
// Japanese the default locale, so dialogs show Japanese dates and numbers as well. False when the
// translation files cannot be found (the standard texts then stay in English).
bool UseJapanese(QCoreApplication& app);

} // namespace qs::app
