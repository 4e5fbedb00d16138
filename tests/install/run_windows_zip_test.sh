#!/bin/sh
# The Windows zip as a user gets it: CPack makes it from the Windows build folder BUILD, it is
# unpacked into a folder with a Japanese name, it holds exactly the two programs, the read-me and
# the user's guide,
# each program needs only DLLs that every Windows has, and the command line runs from there under
# Wine.
#   run_windows_zip_test.sh BUILD
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G ZIP -B "$work/out" >/dev/null)
zip=$work/out/quillstone-windows-x64.zip
top=$work/図面メモ/quillstone-windows-x64

python3 - "$zip" "$work/図面メモ" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = sorted(n for n in z.namelist() if not n.endswith("/"))
    expected = sorted("quillstone-windows-x64/" + n
                      for n in ("quillstone.exe", "quillstone-cli.exe", "README.txt", "使い方.txt"))
    assert names == expected, f"the zip holds {names}"
    # The guide's name is marked as UTF-8, so that Explorer unpacks it as it is spelt.
    guide_entry = z.getinfo("quillstone-windows-x64/使い方.txt")
    assert guide_entry.flag_bits & 0x800, "the guide's name is not marked as UTF-8"
    readme = z.read("quillstone-windows-x64/README.txt")
    guide = z.read("quillstone-windows-x64/使い方.txt")
    z.extractall(sys.argv[2])
# Notepad on every Windows reads them as UTF-8 only with the byte-order mark; lines end in CRLF.
for name, data in (("README.txt", readme), ("使い方.txt", guide)):
    assert data.startswith(b"\xef\xbb\xbf"), f"{name} has no byte-order mark"
    assert b"\n" not in data.replace(b"\r\n", b""), f"{name} has a line end that is not CRLF"
text = readme[3:].decode("utf-8")
for words in ("使い方.txt", "Use", "%LOCALAPPDATA%\\Quillstone\\", "quillstone-cli.exe --help",
              "フォルダ", "ドラッグ＆ドロップ"):
    assert words in text, f"README.txt does not say {words!r}"
for words in ("# Quillstone 使い方", "## インポートで変わるもの", "## 元に戻す"):
    assert words in guide[3:].decode("utf-8"), f"使い方.txt does not say {words!r}"
PY

# Only the system's own DLLs: each program runs alone.
for exe in quillstone.exe quillstone-cli.exe; do
  x86_64-w64-mingw32-objdump -p "$top/$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' |
    while read -r dll; do
      case "$dll" in
        kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | comdlg32.dll | advapi32.dll | \
          shell32.dll | ole32.dll | oleaut32.dll | msvcrt.dll | api-ms-win-*.dll) ;;
        *) echo "$exe needs $dll, which is not part of Windows" >&2; exit 1 ;;
      esac
    done
done

export WINEPREFIX="$build/wine"
run() { "$here/../../cmake/wine-run" "$@"; }
out=$(LC_ALL=C run "$top/quillstone-cli.exe" --help)
case "$out" in *"usage: quillstone-cli"*) ;; *) echo "quillstone-cli.exe --help: $out" >&2; exit 1 ;; esac
status=0
run "$top/quillstone-cli.exe" memo "$top/README.txt" >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || { echo "memo of a file that is no drawing gave $status, not 1" >&2; exit 1; }
echo "the zip holds both programs, the read-me and the guide; the command line runs from it"
