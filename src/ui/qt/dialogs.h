// The toolkit's message boxes and file dialogs.
#pragma once

#include "app/window/dialogs.h"

#include <memory>

class QWidget;

namespace qs::app {

// Message boxes and file dialogs of the toolkit, modal over parent.
std::unique_ptr<WindowDialogs> MakeToolkitDialogs(QWidget* parent);

} // namespace qs::app
