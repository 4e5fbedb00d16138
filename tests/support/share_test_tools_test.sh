#!/usr/bin/env bash
# The shell helpers of the shared-folder tests: a share mounted, a user made, a file written by that
# user through the share, and everything undone at exit.
set -euo pipefail
. "$(dirname "$0")/share_test_tools.sh"

dir=$(mktemp -d /tmp/qs-share-tools-XXXXXX)
chmod 755 "$dir"
mkdir -m 1777 "$dir/src"
trap 'qs_cleanup; rm -rf "$dir"' EXIT

qs_mount_share "$dir/src" "$dir/share" case_insensitive,locks=eopnotsupp
echo hello >"$dir/share/Hello.txt"
[ "$(cat "$dir/share/HELLO.TXT")" = hello ]
if flock -n "$dir/share/Hello.txt" true 2>/dev/null; then
  echo "a lock succeeded on a share without locks" >&2
  exit 1
fi

qs_make_user colleague
qs_as_user "$colleague" sh -c "echo theirs > '$dir/share/theirs.txt'"
[ "$(stat -c %U "$dir/src/theirs.txt")" = "$colleague" ]

qs_unmount_share "$dir/share"
! mountpoint -q "$dir/share"
echo "share_test_tools: ok"
