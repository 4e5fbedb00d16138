// The system's message boxes, its standard open dialog and the end report, modal over a window.
#pragma once

#include "app/window/dialogs.h"

#include <windows.h>

#include <memory>

namespace qs::app {

std::unique_ptr<WindowDialogs> MakeSystemDialogs(HWND owner);

} // namespace qs::app
