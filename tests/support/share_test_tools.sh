# Shell helpers of the shared-folder tests (Linux); source this file from a test script:
#
#   . "$SUPPORT/share_test_tools.sh"            # sets an EXIT trap that undoes what they made
#   qs_mount_share "$dir/src" "$dir/share" delay_ms=3,case_insensitive   # exit 77 where refused
#   qs_make_user colleague                       # $colleague = a new user's name; exit 77 unless root
#   qs_make_group team; qs_make_user alice "$team"
#   qs_as_user "$colleague" cp x.jww "$dir/share/"
#
# The share's program is $QS_FUSE_SHARE (tests/support/CMakeLists.txt's qs_use_fuse_share sets it
# for a ctest test). A test exits 77 for "skipped" (ctest: SKIP_RETURN_CODE 77).

_qs_mounts=()
_qs_pids=()
_qs_users=()
_qs_groups=()

qs_cleanup() {
  local i
  for i in "${_qs_mounts[@]}"; do
    fusermount3 -u "$i" 2>/dev/null || fusermount3 -u -z "$i" 2>/dev/null || true
  done
  for i in "${_qs_pids[@]}"; do
    wait "$i" 2>/dev/null || true
  done
  for i in "${_qs_users[@]}"; do
    _qs_account userdel -r -f "$i"
  done
  for i in "${_qs_groups[@]}"; do
    _qs_account groupdel "$i"
  done
  _qs_mounts=() _qs_pids=() _qs_users=() _qs_groups=()
}
trap qs_cleanup EXIT

_qs_skip() {
  echo "SKIP: $*" >&2
  exit 77
}

# Mounts a pass-through of SOURCE at MOUNTPOINT with the program's -o OPTIONS; unmounted at exit.
qs_mount_share() {
  local source=$1 mountpoint=$2 options=${3:-}
  [ -n "${QS_FUSE_SHARE:-}" ] && [ -x "$QS_FUSE_SHARE" ] || {
    echo "qs_mount_share: QS_FUSE_SHARE does not name the built qs-fuse-share" >&2
    exit 1
  }
  [ -r /dev/fuse ] && [ -w /dev/fuse ] || _qs_skip "no usable /dev/fuse on this machine"
  command -v fusermount3 >/dev/null || _qs_skip "fusermount3 is missing (Debian's fuse3)"
  mkdir -p "$mountpoint"
  local log="$mountpoint.qs-fuse-share.log"
  "$QS_FUSE_SHARE" -f ${options:+-o "$options"} "$source" "$mountpoint" >"$log" 2>&1 &
  local pid=$!
  local i
  for i in $(seq 2000); do
    if mountpoint -q "$mountpoint"; then
      _qs_mounts+=("$mountpoint")
      _qs_pids+=("$pid")
      rm -f "$log"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      if grep -qiE 'permission denied|not permitted|/dev/fuse' "$log"; then
        _qs_skip "mounting refused here: $(cat "$log")"
      fi
      echo "qs_mount_share: qs-fuse-share failed: $(cat "$log")" >&2
      exit 1
    fi
    sleep 0.01
  done
  echo "qs_mount_share: not mounted within 20 s" >&2
  exit 1
}

qs_unmount_share() {
  fusermount3 -u "$1" || fusermount3 -u -z "$1"
  local kept=() i
  for i in "${_qs_mounts[@]}"; do [ "$i" = "$1" ] || kept+=("$i"); done
  _qs_mounts=("${kept[@]}")
}

# useradd and friends, tried again while another process holds the account files' lock.
_qs_account() {
  local rc i
  for i in $(seq 50); do
    rc=0
    "$@" >/dev/null 2>&1 || rc=$?
    case $rc in 0 | 6 | 9) return $rc ;; esac
    sleep 0.1
  done
  return $rc
}

_qs_account_counter=0

# qs_make_group VAR: a new group; its name in $VAR; removed at exit.
qs_make_group() {
  [ "$(id -u)" -eq 0 ] || _qs_skip "making test groups needs root"
  command -v groupadd >/dev/null || _qs_skip "groupadd is missing"
  _qs_account_counter=$((_qs_account_counter + 1))
  local name="qsg$$x$_qs_account_counter"
  _qs_account groupadd "$name" || { echo "groupadd $name failed" >&2; exit 1; }
  _qs_groups+=("$name")
  printf -v "$1" '%s' "$name"
}

# qs_make_user VAR [GROUP]: a new user with a group of its own, a home under /tmp and GROUP as a
# further group; its name in $VAR; removed with its home at exit.
qs_make_user() {
  [ "$(id -u)" -eq 0 ] || _qs_skip "making test users needs root"
  command -v useradd >/dev/null || _qs_skip "useradd is missing"
  _qs_account_counter=$((_qs_account_counter + 1))
  local name="qst$$x$_qs_account_counter"
  _qs_account useradd -m -d "/tmp/$name" -s /bin/sh -U ${2:+-G "$2"} "$name" ||
    { echo "useradd $name failed" >&2; exit 1; }
  _qs_users+=("$name")
  printf -v "$1" '%s' "$name"
}

# qs_as_user USER COMMAND...: runs COMMAND as USER (its groups, its home as HOME).
qs_as_user() {
  local user=$1
  shift
  HOME="/tmp/$user" USER="$user" LOGNAME="$user" \
    setpriv --reuid="$user" --regid="$user" --init-groups -- "$@"
}
