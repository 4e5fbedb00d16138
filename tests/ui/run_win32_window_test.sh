#!/bin/sh
# Runs the Windows window test under Wine, in a virtual display unless one is given.
#   run_win32_window_test.sh TEST.exe quillstone.exe [SCREENSHOT.bmp]
# Exit 77 (skipped) when neither a display nor xvfb-run is at hand.
#
# The other Windows tests leave a Wine server running for a minute, and the desktop it started
# knows no display: windows made through it fail. So the test ends that server first, and ends
# its own before the virtual display goes (ctest runs this test alone).
set -e
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine-run
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$1")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  export WINEPREFIX="$dir/wine"
fi
end_wine() { wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; }

if [ "${1:-}" = --in-display ]; then
  shift
  status=0
  "$wine_run" "$@" || status=$?
  end_wine
  exit "$status"
fi
end_wine
if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null 2>&1 || { echo "no display and no xvfb-run: skipped"; exit 77; }
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --in-display "$@"
fi
exec "$0" --in-display "$@"
