#!/usr/bin/env bash
# The user's part of the installation test, inside a virtual display: session.sh WORK_FOLDER
set -euo pipefail
work=$1
fail() {
    echo "FAIL: $*" >&2
    [ -n "${QS_SHOTS:-}" ] && import -window root "$QS_SHOTS/failed.png" || true
    exit 1
}
source "$(dirname "$0")/../x11_helpers.sh"
openbox_pid=
app_pid=
trap '[ -n "$app_pid" ] && kill "$app_pid"; [ -n "$openbox_pid" ] && kill "$openbox_pid"' EXIT
start_openbox
settings=$HOME/.config/quillstone/quillstone.dat
shot() { [ -z "${QS_SHOTS:-}" ] || import -window root "$QS_SHOTS/$1.png"; }

# First start: the designed place; moved, closed.
start_window /usr/bin/quillstone
[ "$(settled_frame "$window")" = "192 107" ] || fail "first start not at the designed place"
moved=$(drag_window "$window" 100 60)
echo "moved to $moved"
close_by_window_manager "$window"
wait_closed
[ -f "$settings" ] || fail "no settings file in ~/.config/quillstone"
[ "$(head -2 "$settings" | tr -d '\r' | paste -sd ' ')" = "$moved" ] || fail "position not saved"

# Second start: back where it was; the workbook chosen in the file dialog; the import run.
start_window /usr/bin/quillstone
[ "$(settled_frame "$window")" = "$moved" ] || fail "not restored to $moved"
click_inside "$window" $BUTTON3_AT
dialog=$(timeout 10 xdotool search --sync --onlyvisible --name '^開く$' | head -1) ||
    fail "no file dialog"
sleep 0.5
xdotool windowactivate --sync "$dialog" type --delay 20 "$work/book.xlsx"
xdotool key Return
for _ in $(seq 50); do
    xdotool search --onlyvisible --name '^開く$' >/dev/null 2>&1 || break
    sleep 0.1
done
shot chosen
click_inside "$window" $BUTTON4_AT
for _ in $(seq 100); do
    quillstone-cli memo "$work/plan.jww" | grep -q '新しい図面メモ' && break
    sleep 0.1
done
shot imported
quillstone-cli memo "$work/plan.jww" | grep -q '新しい図面メモ' || fail "the import did not write"
sleep 0.5
[ "$(xdotool search --onlyvisible --name '^Quillstone$' 2>/dev/null)" = "" ] ||
    fail "a message box came up after the import"
click_inside "$window" $BUTTON5_AT
wait_closed
echo "session done"
