#!/usr/bin/env bash
# The export and the import over a network share with a fixed delay per file operation, beside
# reading the same drawings with `cat`, 8 files at once (`xargs -P8 cat`), in the same run.
#
#   bench/share_bench.sh [--build DIR] [--drawings N] [--delay MS] [--objects N] [--rounds N]
#
# The share is tests/support's qs-fuse-share (delay_ms=MS, no locks, nothing cached by the
# kernel), mounted over a folder of N copies (200) of one drawing of OBJECTS objects (2,000:
# about 230 KB) made by scale_bench --make; the workbook lies in the share beside the drawings,
# as an export saved into the drawings' folder leaves it. Each round times, one after another:
#   cat      `ls | xargs -P8 -n N/8 cat > /dev/null` in the share (the baseline)
#   head     the same with `head -q -c 8192` (what the export must read of each drawing)
#   export   quillstone-cli export --force -o share/book.xls share
#   import   quillstone-cli import share/memo.xls, a workbook giving every drawing a new memo
# and prints the best of the rounds, the ratios import/cat and export/cat, and the share's file
# operations per drawing of the export and the import (from its log, the workbook's own
# operations included). Needs /dev/fuse and fusermount3 (exits 77 without them), python3-xlwt,
# and a Linux build (scripts/setup). Not part of ctest: a minute or two.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
drawings=200
delay=3
objects=2000
rounds=3
while (($#)); do
  case $1 in
  --build) build=$2; shift 2 ;;
  --drawings) drawings=$2; shift 2 ;;
  --delay) delay=$2; shift 2 ;;
  --objects) objects=$2; shift 2 ;;
  --rounds) rounds=$2; shift 2 ;;
  *) echo "usage: share_bench.sh [--build DIR] [--drawings N] [--delay MS] [--objects N] [--rounds N]" >&2
     exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
cli=$build/src/cli/quillstone-cli
maker=$build/bench/scale_bench
export QS_FUSE_SHARE=$build/tests/support/qs-fuse-share
for f in "$cli" "$maker" "$QS_FUSE_SHARE"; do
  [ -x "$f" ] || { echo "share_bench: $f is missing (build with scripts/setup)" >&2; exit 2; }
done
. "$here/../tests/support/share_test_tools.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/qs-share-bench.XXXXXX")
chmod 755 "$dir"
trap 'qs_cleanup; rm -rf "$dir"' EXIT
mkdir "$dir/src"
"$maker" --make "$objects" "$dir/one.jww"
for ((i = 1; i <= drawings; i++)); do
  cp "$dir/one.jww" "$dir/src/$(printf 'd%05d.jww' "$i")"
done
log=$dir/ops.log
qs_mount_share "$dir/src" "$dir/share" "delay_ms=$delay,log=$log"
share=$dir/share
per_cat=$(((drawings + 7) / 8))

now() { date +%s.%N; }
# Seconds a command takes.
timed() {
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  awk "BEGIN { print $t1 - $t0 }"
}
# A workbook whose every row gives its drawing a new memo (round r).
make_book() {
  /usr/bin/python3 - "$1" "$2" "$drawings" <<'EOF'
import sys, xlwt
path, r, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
book = xlwt.Workbook()
sheet = book.add_sheet("Sheet1")
for i in range(n):
    sheet.write(i, 0, "d%05d.jww" % (i + 1))
    sheet.write(i, 1, "round %s drawing %d" % (r, i + 1))
book.save(path)
EOF
}
lines() { wc -l <"$log"; }
min() { awk "BEGIN { print ($1 < $2) ? $1 : $2 }"; }
div() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }

cat_all() { (cd "$share" && ls -- *.jww | xargs -P8 -n "$per_cat" cat >/dev/null); }
head_all() { (cd "$share" && ls -- *.jww | xargs -P8 -n "$per_cat" head -q -c 8192 >/dev/null); }
export_all() { "$cli" export --force -o "$share/book.xls" "$share" >/dev/null; }
import_all() { "$cli" import "$share/memo.xls" >/dev/null; }

best_cat=999999 best_head=999999 best_export=999999 best_import=999999
for ((r = 1; r <= rounds; r++)); do
  make_book "$dir/memo.xls" "$r"
  cp "$dir/memo.xls" "$share/memo.xls"
  t=$(timed cat_all)
  best_cat=$(min "$best_cat" "$t")
  t=$(timed head_all)
  best_head=$(min "$best_head" "$t")
  before=$(lines)
  t=$(timed export_all)
  best_export=$(min "$best_export" "$t")
  export_ops=$(($(lines) - before))
  before=$(lines)
  t=$(timed import_all)
  best_import=$(min "$best_import" "$t")
  import_ops=$(($(lines) - before))
  # Every drawing has its new memo.
  got=$("$cli" memo "$dir/src/d00001.jww" | cut -f3)
  [ "$got" = "round $r drawing 1" ] || { echo "share_bench: the import wrote no memo ($got)" >&2; exit 1; }
done
before=$(lines)
cat_all
cat_ops=$(($(lines) - before))

printf 'share: %s drawings of %s bytes, %s ms per operation, best of %s rounds\n' \
  "$drawings" "$(stat -c %s "$dir/one.jww")" "$delay" "$rounds"
printf '%-8s %9s %9s %14s\n' work seconds ratio "ops/drawing"
ops() { awk "BEGIN { printf \"%.1f\", $1 / $drawings }"; }
printf '%-8s %9.2f %9s %14s\n' cat "$best_cat" "" "$(ops "$cat_ops")"
printf '%-8s %9.2f %9s %14s\n' head "$best_head" "$(div "$best_head" "$best_cat")" ""
printf '%-8s %9.2f %9s %14s\n' export "$best_export" "$(div "$best_export" "$best_cat")" \
  "$(ops "$export_ops")"
printf '%-8s %9.2f %9s %14s\n' import "$best_import" "$(div "$best_import" "$best_cat")" \
  "$(ops "$import_ops")"
echo "targets: import within 2x of cat, export within 1.3x"
