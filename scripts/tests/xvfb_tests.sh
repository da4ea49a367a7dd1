#!/usr/bin/env bash
# Checks how scripts/xvfb.sh starts the private X server, with a stand-in
# Xvfb on PATH: a server that takes longer than a few seconds to say its
# display is waited for, one that ends before it is ready fails the start at
# once with its own output, and one that never gets ready fails it after the
# time allowed and is ended.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=checks.sh
. "$ROOT/scripts/tests/checks.sh"

# The stand-in does what $WORK/kind says: "slow" says display 99 after 10 s
# (twice what the server was once given), "ends" complains and exits 1,
# "hangs" never says a display. Whatever keeps running is the stand-in's own
# process, so that ending it ends the server.
mkdir -p "$WORK/bin"
cat >"$WORK/bin/Xvfb" <<STUB
#!/usr/bin/env bash
echo \$\$ >"$WORK/pid"
case "\$(cat "$WORK/kind")" in
  slow) sleep 10; echo 99 >&3; exec sleep 600 ;;
  ends) echo "Fatal server error: the stand-in has no screen" >&2; exit 1 ;;
  hangs) exec sleep 600 ;;
esac
STUB
chmod +x "$WORK/bin/Xvfb"

# start <kind>: zyk_start_xvfb in a shell of its own, as the scripts run it;
# its status in $status, its output in $WORK/<kind>.out. On success the shell
# prints DISPLAY and whether the server still runs, then ends it on exit.
start() {
  echo "$1" >"$WORK/kind"
  rm -f "$WORK/pid"
  PATH="$WORK/bin:$PATH" ZYK_FORCE_XVFB=1 ZYK_XVFB_START_SECONDS="${2:-120}" bash -c '
    set -euo pipefail
    . "$1/scripts/xvfb.sh"
    zyk_start_xvfb
    echo "DISPLAY=$DISPLAY"
    kill -0 "$ZYK_XVFB_PID" && echo "the server runs"' _ "$ROOT" >"$WORK/$1.out" 2>&1
  status=$?
}

# gone <kind>: the stand-in's process no longer exists.
gone() {
  local pid
  pid="$(cat "$WORK/pid" 2>/dev/null)" || { fail "$1: the stand-in never ran"; return; }
  if kill -0 "$pid" 2>/dev/null; then
    fail "$1: the server ($pid) still runs"
    kill "$pid" 2>/dev/null
  fi
}

start slow
[ "$status" = 0 ] || fail "slow: exit status $status: $(cat "$WORK/slow.out")"
grep -qx "DISPLAY=:99" "$WORK/slow.out" || fail "slow: no DISPLAY=:99 in: $(cat "$WORK/slow.out")"
grep -qx "the server runs" "$WORK/slow.out" || fail "slow: the server did not run on: $(cat "$WORK/slow.out")"
gone slow

start ends
[ "$status" != 0 ] || fail "ends: exit status 0"
grep -q "it ended before it was ready (exit status 1)" "$WORK/ends.out" ||
  fail "ends: the cause is not named: $(cat "$WORK/ends.out")"
grep -q "the stand-in has no screen" "$WORK/ends.out" || fail "ends: its output is not shown: $(cat "$WORK/ends.out")"

start hangs 1
[ "$status" != 0 ] || fail "hangs: exit status 0"
grep -q "it was not ready after 1 s" "$WORK/hangs.out" || fail "hangs: the cause is not named: $(cat "$WORK/hangs.out")"
gone hangs

finish "the X server starts as expected"
