#!/usr/bin/env bash
# The window under a real window manager (openbox in a virtual X display): it opens at its
# designed place, is dragged by its title bar, closed, and at each of two restarts its frame stands
# exactly where it was left. Closed once through the window manager (Alt+F4) and once with "終　了".
#
# usage: window_manager_test.sh PROGRAM [SCREENSHOT_FOLDER]
# Exit 77 (skipped) when the X tools are missing.
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
    for tool in xvfb-run openbox xdotool xwininfo xprop; do
        command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
    done
    exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" --inside "$@"
fi
shift
program=$1
shots=${2:-}
unset QT_QPA_PLATFORM
export QT_QPA_PLATFORM=xcb

work=$(mktemp -d)
openbox_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp "$program" "$work/quillstone"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
source "$(dirname "$0")/../x11_helpers.sh"
start_openbox

saved_corner() { head -2 "$work/quillstone.dat" | tr -d '\r' | paste -sd ' '; }

# 1: designed place; dragged by the title bar; closed through the window manager.
start_window "$work/quillstone"
first=$(settled_frame "$window")
echo "start 1: frame at $first"
[ "$first" = "192 107" ] || fail "first start: frame at $first, designed place is 192 107"
moved=$(drag_window "$window" 140 90)
echo "dragged: frame at $moved"
[ "$moved" != "$first" ] || fail "the drag did not move the window"
[ -n "$shots" ] && import -window root "$shots/window-manager-moved.png"
close_by_window_manager "$window"
wait_closed
[ "$(saved_corner)" = "$moved" ] || fail "saved $(saved_corner), frame was at $moved"

# 2 and 3: the frame comes back where it was; closed with the close button, then with Alt+F4.
for run in 2 3; do
    start_window "$work/quillstone"
    now=$(settled_frame "$window")
    echo "start $run: frame at $now"
    [ "$now" = "$moved" ] || fail "start $run: frame at $now, was left at $moved"
    if [ $run = 2 ]; then
        click_inside "$window" $BUTTON5_AT
    else
        close_by_window_manager "$window"
    fi
    wait_closed
    [ "$(saved_corner)" = "$moved" ] || fail "start $run: saved $(saved_corner), frame was at $moved"
done
echo "PASS: the frame stayed at $moved over two restarts"
