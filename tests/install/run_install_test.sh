#!/usr/bin/env bash
# Installs the Debian package on this machine and uses it as an ordinary user would: the window
# started from /usr/bin under a window manager keeps its settings in ~/.config/quillstone (the
# program's folder cannot be written), comes back where it was left, imports a memo into a drawing
# that shows an embedded image (driven with the mouse and the keyboard) and keeps the image; then
# the package is removed and its files are gone.
#
# usage: tests/install/run_install_test.sh [BUILD_DIR]   (as root; BUILD_DIR default build)
#   QS_DEB=FILE  use this package instead of building one with scripts/package
#   QS_SHOTS=DIR keep screenshots there
# Exit 77 (skipped) when not run as root or when a quillstone package is installed already.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || { echo "skipped: installing a package needs root"; exit 77; }
if dpkg-query -W -f='${Status}' quillstone 2>/dev/null | grep -q "install ok installed"; then
    echo "skipped: a quillstone package is installed already; it is left alone"
    exit 77
fi
maker=$build/tests/install/make_image_drawing
[ -x "$maker" ] || cmake --build "$build" --target make_image_drawing >/dev/null

started=$SECONDS
deb=${QS_DEB:-}
if [ -z "$deb" ]; then
    echo "== building the package (scripts/package)"
    deb=$("$root/scripts/package" | tail -1)
fi
echo "== package $deb ($((SECONDS - started)) s)"

user=qs-install-$$
installed=
cleanup() {
    if [ -n "$installed" ]; then dpkg -r quillstone >/dev/null 2>&1 || true; fi
    if id "$user" >/dev/null 2>&1; then
        userdel -r "$user" >/dev/null 2>&1 || true
    fi
}
trap cleanup EXIT

echo "== installing"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
installed=1
files=$(dpkg -L quillstone)
for f in /usr/bin/quillstone /usr/bin/quillstone-cli /usr/share/applications/quillstone.desktop \
    /usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64}/apps/quillstone.png; do
    [ -f "$f" ] || fail "$f is not installed"
done
desktop-file-validate /usr/share/applications/quillstone.desktop | grep -v '^.*: hint: ' &&
    fail "the desktop entry does not validate" || true
for size in 16 22 24 32 48 64; do
    [ "$(identify -format '%wx%h' /usr/share/icons/hicolor/${size}x${size}/apps/quillstone.png)" = \
        "${size}x${size}" ] || fail "icon ${size}x${size} has another size"
done

echo "== an ordinary user: $user"
useradd -m -s /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
work=$home/work
mkdir -p "$work"
"$maker" "$work/plan.jww"
/usr/bin/python3 - "$work/book.xlsx" <<'PY'
import sys, openpyxl
book = openpyxl.Workbook()
sheet = book.active
sheet["A1"] = "plan.jww"
sheet["B1"] = "新しい図面メモ"
book.save(sys.argv[1])
PY
chown -R "$user:" "$work"
before=$(quillstone-cli info --json "$work/plan.jww")
grep -q '"images":\[{"name":"pic.bmp","size":300}\]' <<<"$before" || fail "no image to begin with: $before"

echo "== the installed window, as $user"
shots=${QS_SHOTS:-}
if [ -n "$shots" ]; then mkdir -p "$shots" && chmod 777 "$shots"; fi
runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    QS_SHOTS="$shots" xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    bash "$here/session.sh" "$work" ||
    fail "the session as $user failed"

echo "== results"
after=$(quillstone-cli info --json "$work/plan.jww")
grep -q '"memo":"新しい図面メモ\\r\\n"' <<<"$after" || fail "memo not written: $after"
grep -q '"images":\[{"name":"pic.bmp","size":300}\]' <<<"$after" || fail "image lost: $after"
settings=$home/.config/quillstone/quillstone.dat
[ "$(sed -n 5p "$settings" | tr -d '\r')" = "$work/book.xlsx" ] ||
    fail "the workbook path is not in $settings"
[ ! -e /usr/bin/quillstone.dat ] && [ ! -e /usr/bin/TEMP ] || fail "files beside /usr/bin/quillstone"
[ -d "$home/.cache/quillstone" ] && [ ! -e "$home/.cache/quillstone/TEMP" ] ||
    fail "TEMP in ~/.cache/quillstone was not made or not removed"

echo "== removing the package"
dpkg -r quillstone >/dev/null
installed=
while read -r f; do
    [ -f "$f" ] && fail "$f is still there after dpkg -r"
done <<<"$files"
dpkg-query -W -f='${Status}' quillstone 2>/dev/null | grep -q "install ok installed" &&
    fail "still installed"
echo "PASS: installed, used by $user, removed ($((SECONDS - started)) s)"
