# Shell functions for driving the window under a window manager in a virtual X display; sourced
# by the window-manager test and the installation test. Each expects DISPLAY to be set and calls
# fail (defined here unless the caller has its own) on a timeout.
declare -F fail >/dev/null || fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Starts openbox and waits until it manages the screen. Sets openbox_pid.
start_openbox() {
    openbox --config-file /etc/xdg/openbox/rc.xml >/dev/null 2>&1 &
    openbox_pid=$!
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    fail "openbox did not start"
}

# The inside's corner "X Y" of window $1 on the screen.
inside_of() {
    xwininfo -id "$1" |
        awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print x, y}'
}

# Frame corner "X Y" of window $1: the inside's corner less the frame's left border and top.
frame_of() {
    local inside extents x y
    inside=$(inside_of "$1") || return 1
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ,)
    [ -n "$extents" ] || return 1
    read -r x y <<<"$inside"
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

# Starts program $1 in the background and waits for its main window. Sets app_pid and window.
start_window() {
    "$1" >/dev/null 2>&1 &
    app_pid=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillstone Ver' | head -1) || true
    [ -n "$window" ] || fail "the window of $1 did not appear"
}

# Waits until the program started by start_window has ended.
wait_closed() {
    for _ in $(seq 100); do
        if ! kill -0 "$app_pid" 2>/dev/null; then
            wait "$app_pid" || true
            app_pid=
            return 0
        fi
        sleep 0.1
    done
    fail "the program did not end after closing its window"
}

# Drags window $1 by its title bar by $2, $3 pixels, as a person would; prints the new corner.
drag_window() {
    local fx fy step
    read -r fx fy <<<"$(settled_frame "$1")"
    xdotool mousemove --sync $((fx + 150)) $((fy + 8))
    xdotool mousedown 1
    for step in $(seq 10); do
        xdotool mousemove --sync $((fx + 150 + step * $2 / 10)) $((fy + 8 + step * $3 / 10))
        sleep 0.05
    done
    xdotool mouseup 1
    settled_frame "$1"
}

# Clicks the point $2, $3 inside window $1 (window coordinates, as the controls are placed).
click_inside() {
    local ix iy
    read -r ix iy <<<"$(inside_of "$1")"
    xdotool mousemove --sync $((ix + $2)) $((iy + $3)) click 1
}

# Closes window $1 the way the window manager does (Alt+F4).
close_by_window_manager() {
    xdotool windowactivate --sync "$1" key --clearmodifiers alt+F4
}

# The close button "終　了" (392, 336, 113 x 33) and the import's "参照" and "実　行" buttons
# (in the lower panel at 8, 168), as window coordinates of their centres.
BUTTON5_AT="448 352"
BUTTON3_AT="48 226"
BUTTON4_AT="384 284"
