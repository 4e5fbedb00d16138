#!/bin/sh
# Runs a program in a virtual X display of its own, under openbox where it is installed (so that
# windows are activated and take the focus as on a desktop):
#   run_in_xvfb.sh PROGRAM ARGS...
# Exit 77 (skipped) without xvfb-run.
if [ "${1:-}" != --inside ]; then
    command -v xvfb-run >/dev/null 2>&1 || { echo "no xvfb-run: skipped"; exit 77; }
    exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" --inside "$@"
fi
shift
wm=
if command -v openbox >/dev/null 2>&1; then
    openbox >/dev/null 2>&1 &
    wm=$!
    sleep 1
fi
status=0
"$@" || status=$?
[ -n "$wm" ] && kill "$wm" 2>/dev/null
exit "$status"
