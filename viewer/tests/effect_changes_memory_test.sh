#!/usr/bin/env bash
# The memory of effect changes goes back to the system: zyk_viewer changes
# its effect a hundred times (an autotest loads it again and again, each load
# activated by the next frame's draw), and its resident memory grows by
# little more than in a run of the same length without a change.
#
# Only a viewer built without sanitizers shows it (AddressSanitizer has an
# allocator of its own, which the engine's trims do not reach), so CI runs
# it on the release build's viewer (.ci/release).
# Usage: effect_changes_memory_test.sh <zyk_viewer> [effect folder]
set -euo pipefail

VIEWER="$1"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
EFFECT="$(cd "${2:-$ROOT/tests/effects/graded_texture}" && pwd)"
CHANGES=100
# What a hundred changes may keep beyond the run without: with the freed
# memory handed back after each change a few MB stay (the allocator's
# arenas between the trims), without it about 55 MB would (graded_texture;
# 150 MB with face_attached).
BOUND_KB=$((24 * 1024))

# shellcheck source=../../scripts/xvfb.sh
. "$ROOT/scripts/xvfb.sh"
zyk_start_xvfb

WORK="$(mktemp -d)"
VIEWER_PID=
CAMERA_PID=
stop_viewer() {
  if [ -n "$VIEWER_PID" ]; then
    kill "$VIEWER_PID" 2>/dev/null || true
    wait "$VIEWER_PID" 2>/dev/null || true
    VIEWER_PID=
  fi
  if [ -n "$CAMERA_PID" ]; then
    kill -KILL "$CAMERA_PID" 2>/dev/null || true
    wait "$CAMERA_PID" 2>/dev/null || true
    CAMERA_PID=
  fi
}
trap 'stop_viewer; rm -rf "$WORK"; zyk_stop_xvfb' EXIT

fail() {
  echo "FAIL: $*"
  echo "--- viewer output (last lines) ---"
  tail -n 30 "$WORK/out.txt" || true
  exit 1
}

activations() { grep -c "Trying to activate effect" "$WORK/out.txt" || true; }
resident_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$VIEWER_PID/status"; }
# Waits up to 120 s (a loaded machine) until the viewer has activated an
# effect `count` times.
await_activations() {
  local count="$1" deadline=$((SECONDS + 120))
  while [ "$(activations)" -lt "$count" ]; do
    kill -0 "$VIEWER_PID" 2>/dev/null || fail "the viewer ended before activation $count"
    [ "$SECONDS" -lt "$deadline" ] || fail "no activation $count within 120 s"
    sleep 0.05
  done
}

# start_viewer [arguments]: the viewer with the effect and a camera stand-in,
# an endless clip through a pipe at a camera's pace.
start_viewer() {
  rm -f "$WORK/camera.ts"
  mkfifo "$WORK/camera.ts"
  ffmpeg -loglevel quiet -re -f lavfi -i testsrc=size=320x240:rate=30 -c:v mpeg4 -f mpegts -y "$WORK/camera.ts" &
  CAMERA_PID=$!
  ZYK_VIEWER_CAMERA_FILE="$WORK/camera.ts" ALSOFT_DRIVERS=null OPENCV_LOG_LEVEL=ERROR \
    "$VIEWER" -e "$EFFECT" "$@" >"$WORK/out.txt" 2>&1 &
  VIEWER_PID=$!
}

# The effect loaded again and again, a little apart so that each load is
# activated before the next: more loads than counted, the count is of
# activations.
{
  printf '{"commands": [\n'
  for i in $(seq 1 $((CHANGES * 3))); do
    printf '  {"name": "effect", "value": "%s"}, {"name": "wait_ms", "value": 100},\n' "$EFFECT"
  done
  printf '  {"name": "wait_ms", "value": 600000}\n]}\n'
} >"$WORK/changes.json"

# Five changes first make what is made once (the driver's caches).
start_viewer -t "$WORK/changes.json"
await_activations 6
start_kb="$(resident_kb)"
started=$SECONDS
await_activations $((6 + CHANGES))
took=$((SECONDS - started))
changed_kb=$(($(resident_kb) - start_kb))
stop_viewer

# The same effect as long without a change.
start_viewer
await_activations 1
sleep 1
start_kb="$(resident_kb)"
sleep "$((took > 1 ? took : 1))"
still_kb=$(($(resident_kb) - start_kb))
stop_viewer

echo "$CHANGES changes of $(basename "$EFFECT") in ${took} s: resident memory ${changed_kb} kB more;" \
  "as long without a change: ${still_kb} kB more"
[ $((changed_kb - still_kb)) -lt "$BOUND_KB" ] ||
  fail "$CHANGES changes keep $((changed_kb - still_kb)) kB more than no change, over the bound of $BOUND_KB kB"
echo "effect changes: memory checks passed"
