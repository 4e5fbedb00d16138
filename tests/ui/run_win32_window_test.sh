#!/bin/sh
# Runs the Windows window test under Wine, in a virtual display unless one is given.
#   run_win32_window_test.sh TEST.exe quillstone.exe [SCREENSHOT.bmp]
# Exit 77 (skipped) when neither a display nor xvfb-run is at hand.
set -e
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine-run
if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null 2>&1 || { echo "no display and no xvfb-run: skipped"; exit 77; }
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$wine_run" "$@"
fi
exec "$wine_run" "$@"
