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

fail() { echo "FAIL: $*"; exit 1; }

openbox --config-file /etc/xdg/openbox/rc.xml >/dev/null 2>&1 &
openbox_pid=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start"

# Frame corner "X Y" of window $1: the inside's corner less the frame's left border and top.
frame_of() {
    local info x y extents
    info=$(xwininfo -id "$1")
    x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ,)
    [ -n "$extents" ] || return 1
    set -- $extents
    echo "$((x - $1)) $((y - $3))"
}

# Waits until the frame of window $1 has stood still for a moment; prints its corner.
settled_frame() {
    local last= now= same=0
    for _ in $(seq 100); do
        now=$(frame_of "$1" 2>/dev/null) || now=
        if [ -n "$now" ] && [ "$now" = "$last" ]; then
            same=$((same + 1))
            [ $same -ge 3 ] && { echo "$now"; return 0; }
        else
            same=0
        fi
        last=$now
        sleep 0.1
    done
    fail "window $1 did not settle (last: $now)"
}

start() {
    "$work/quillstone" >/dev/null 2>&1 &
    app_pid=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillstone Ver' | head -1)
    [ -n "$window" ] || fail "the window did not appear"
}

wait_closed() {
    for _ in $(seq 100); do
        kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid" || true; app_pid=; return 0; }
        sleep 0.1
    done
    fail "the program did not end after closing its window"
}

saved_corner() { head -2 "$work/quillstone.dat" | tr -d '\r' | paste -sd ' '; }

# 1: designed place; dragged by the title bar; closed through the window manager.
start
first=$(settled_frame "$window")
echo "start 1: frame at $first"
[ "$first" = "192 107" ] || fail "first start: frame at $first, designed place is 192 107"
read -r fx fy <<<"$first"
xdotool mousemove --sync $((fx + 150)) $((fy + 8))
xdotool mousedown 1
for step in $(seq 10); do
    xdotool mousemove --sync $((fx + 150 + step * 14)) $((fy + 8 + step * 9))
    sleep 0.05
done
xdotool mouseup 1
moved=$(settled_frame "$window")
echo "dragged: frame at $moved"
[ "$moved" != "$first" ] || fail "the drag did not move the window"
[ -n "$shots" ] && import -window root "$shots/window-manager-moved.png"
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
wait_closed
[ "$(saved_corner)" = "$moved" ] || fail "saved $(saved_corner), frame was at $moved"

# 2 and 3: the frame comes back where it was; closed with the close button, then again with
# Alt+F4.
for run in 2 3; do
    start
    now=$(settled_frame "$window")
    echo "start $run: frame at $now"
    [ "$now" = "$moved" ] || fail "start $run: frame at $now, was left at $moved"
    if [ $run = 2 ]; then
        # "終　了" at 392, 336 (113 x 33) inside the window.
        read -r ix iy < <(xwininfo -id "$window" |
            awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
        xdotool mousemove --sync $((ix + 392 + 56)) $((iy + 336 + 16)) click 1
    else
        xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
    fi
    wait_closed
    [ "$(saved_corner)" = "$moved" ] || fail "start $run: saved $(saved_corner), frame was at $moved"
done
echo "PASS: the frame stayed at $moved over two restarts"
