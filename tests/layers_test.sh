#!/usr/bin/env bash
# scripts/check-layers: passes on the project's own sources, and on small trees made here fails on
# an include that points up or sideways and passes on one that points down.
set -euo pipefail
check=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

"$check" "$src" || { echo "FAIL: the project's sources break the layering"; failures=$((failures + 1)); }

# file of the tree | the line it holds | expected exit status
cases=(
  'jww/a.cpp|#include "jww/b.h"|0'
  'jww/a.cpp|#include "text/func.h"|0'
  'app/a.cpp|#include "platform/platform.h"|0'
  'ui/qt/a.cpp|#include "app/jobs/jobs.h"|0'
  'cli/a.cpp|#include "app/jobs/jobs.h"|0'
  'app/window/a.cpp|#include "app/jobs/jobs.h"|0'
  'app/jobs/a.cpp|#include "app/window/settings.h"|1'
  'app/jobs/a.cpp|#include "app/jobs/ui.h"|0'
  'cli/a.cpp|#include "ui/qt/form1.h"|1'
  'ui/win32/a.cpp|#include "ui/qt/form1.h"|1'
  'platform/a.cpp|#include "text/func.h"|1'
  'text/a.h|  #  include "jww/document.h"|1'
  'jww/a.cpp|#include "workbook/automation/automation.h"|1'
  'workbook/a.cpp|#include "app/jobs/jobs.h"|1'
  'workbook/automation/a.cpp|#include "workbook/embedded/excel_app.h"|1'
  'workbook/a.h|#include "workbook/xls/xls.h"|1'
  'workbook/xls/a.cpp|#include "workbook/xlsx/xlsx.h"|1'
  'workbook/xlsx/a.cpp|#include "workbook/files/book_file.h"|1'
  'workbook/embedded/a.cpp|#include "workbook/files/book_file.h"|0'
  'workbook/xls/a.cpp|#include "workbook/book.h"|0'
  'workbook/automation/a.cpp|#include "workbook/cell_text.h"|0'
  'app/a.cpp|#include "cli/commands.h"|1'
  'app/a.cpp|#include "ui/win32/dialogs.h"|1'
  'jww/a.cpp|#include <app/jobs/jobs.h>|0'
  'jww/a.cpp|#include "local.h"|0'
  'platform/a.cpp|#include "text/utf8.h"|0'
  'text/codepage.cpp|#include "text/utf8.h"|0'
  'text/utf8.cpp|#include "text/utf8.h"|0'
  'text/utf8.cpp|#include "platform/platform.h"|1'
  'text/utf8.h|#include "text/codepage.h"|1'
  'platform/a.cpp|#include "text/codepage.h"|1'
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$c"
  rm -rf "$tmp/src"
  mkdir -p "$(dirname "$tmp/src/$file")"
  printf '// test\n%s\n' "$line" >"$tmp/src/$file"
  status=0
  "$check" "$tmp/src" 2>"$tmp/err" || status=$?
  if [ "$status" != "$expected" ]; then
    echo "FAIL: $file with '$line': exit $status, expected $expected"
    cat "$tmp/err"
    failures=$((failures + 1))
  elif [ "$expected" = 1 ] && ! grep -q "^src/$file:2: " "$tmp/err"; then
    echo "FAIL: $file with '$line': the report does not name the file and line"
    cat "$tmp/err"
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ] && echo "all ${#cases[@]} cases and the project's sources pass"
[ "$failures" = 0 ]
