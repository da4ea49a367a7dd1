#!/usr/bin/env bash
# The memory of effect changes goes back to the system, in two runs of
# zyk_viewer:
# - changes: it changes its effect (graded_texture) a hundred times (an
#   autotest loads it again and again, each load activated by the next
#   frame's draw), and its resident memory grows by little more than in a run
#   of the same length without a change;
# - reloads: live, as a user works with it, face_attached tracking a real
#   face (a clip of the astronaut through the camera stand-in) is reloaded
#   with R a hundred times (ZYK_RELOADS), with two clicks between reloads and
#   a recording (Ctrl+R) on during every other ten; after the first twenty
#   its resident memory stays within the bound below. The software GL
#   driver rasterises on the viewer's drawing thread there (LP_NUM_THREADS=0):
#   with threads of its own it keeps as many frames' worth of work as those
#   threads fall behind, which a loaded machine moves by tens of MB and which
#   is no effect's memory (docs/measurements.md has its figures).
#
# Only a viewer built without sanitizers shows it (AddressSanitizer has an
# allocator of its own, which the engine's trims do not reach), so CI runs
# it on the release build's viewer (.ci/release).
# Usage: effect_changes_memory_test.sh <zyk_viewer> [changes|reloads]
set -euo pipefail

VIEWER="$1"
PARTS="${2:-changes reloads}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
EFFECT="$ROOT/tests/effects/graded_texture"
CHANGES=100
# What a hundred changes may keep beyond the run without: with the freed
# memory handed back after each change a few MB stay (the allocator's
# arenas between the trims), without it about 55 MB would (graded_texture;
# 150 MB with face_attached).
BOUND_KB=$((24 * 1024))
RELOADS="${ZYK_RELOADS:-100}"
# What the live reloads may add after the first ones (their count, the
# warm-up) have made what is made once. The allocator's live bytes do not
# grow over 300 reloads; the floor of the resident memory moves by up to
# about 6 MB from one ten to another (what is in flight when the readings are
# taken, the allocator's arenas around it); a leak of 0.1 MB a reload would
# add 10 MB.
WARM_RELOADS=20
RELOADS_BOUND_KB=$((8 * 1024))
FACE="$ROOT/.deps/images/astronaut.png"

# shellcheck source=../../scripts/xvfb.sh
. "$ROOT/scripts/xvfb.sh"
# shellcheck source=camera_clip.sh
. "$ROOT/viewer/tests/camera_clip.sh"
zyk_start_xvfb

WORK="$(mktemp -d)"
VIEWER_PID=
stop_viewer() {
  if [ -n "$VIEWER_PID" ]; then
    kill "$VIEWER_PID" 2>/dev/null || true
    wait "$VIEWER_PID" 2>/dev/null || true
    VIEWER_PID=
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

# camera_clip: the camera stand-in (zyk_camera_clip), a test pattern or with
# CAMERA=face the astronaut's face moving about.
camera_clip() {
  if [ "${CAMERA:-}" = face ]; then
    zyk_camera_clip "$WORK/camera_face.ts" "$FACE"
  else
    zyk_camera_clip "$WORK/camera_pattern.ts"
  fi
}

# start_viewer <effect> [arguments]: the viewer with the effect and a camera
# stand-in (camera_clip).
start_viewer() {
  local effect="$1" clip
  shift
  clip="$(camera_clip)"
  HOME="$WORK/home" ZYK_VIEWER_CAMERA_FILE="$clip" ALSOFT_DRIVERS=null OPENCV_LOG_LEVEL=ERROR \
    "$VIEWER" -e "$effect" "$@" >"$WORK/out.txt" 2>&1 &
  VIEWER_PID=$!
}

changes() {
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
  start_viewer "$EFFECT" -t "$WORK/changes.json"
  await_activations 6
  local start_kb started took changed_kb still_kb
  start_kb="$(resident_kb)"
  started=$SECONDS
  await_activations $((6 + CHANGES))
  took=$((SECONDS - started))
  changed_kb=$(($(resident_kb) - start_kb))
  stop_viewer

  # The same effect as long without a change.
  start_viewer "$EFFECT"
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
}

# The viewer's own window (another viewer's on the same display bears the
# same name).
find_window() {
  WINDOW="$(xdotool search --all --pid "$VIEWER_PID" --name '^Tesmar Viewer$' 2>/dev/null | head -n1)"
  [ -n "$WINDOW" ]
}
recording_lines() { grep -c -e "Serializing frame data: " -e "Frame data serialization finished" "$WORK/out.txt" || true; }
# Ctrl+R, starting or stopping a recording, once the viewer has said so.
toggle_recording() {
  local lines deadline=$((SECONDS + 120))
  lines="$(recording_lines)"
  xdotool key --window "$WINDOW" ctrl+r
  while [ "$(recording_lines)" -le "$lines" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "Ctrl+R was not answered within 120 s"
    sleep 0.05
  done
  # What the recordings wrote takes no room while the run goes on.
  rm -rf "$WORK/home/AppData/Local/Tesmar/Tesmar Viewer/serialized_framedata"/* 2>/dev/null || true
}
# reload <n>: R, then two left clicks in the window while the reload goes on;
# returns once the n-th activation came. A recording starts at every
# twentieth reload and stops ten later.
reload() {
  local n="$1"
  if [ $((n % 20)) = 1 ] || [ $((n % 20)) = 11 ]; then
    toggle_recording
  fi
  xdotool key --window "$WINDOW" r
  xdotool mousemove --window "$WINDOW" 200 150 click 1 click 1 2>/dev/null || true
  await_activations $((n + 1))
}

reloads() {
  mkdir -p "$WORK/home"
  LP_NUM_THREADS=0 CAMERA=face start_viewer "$ROOT/tests/effects/face_attached"
  local deadline=$((SECONDS + 120))
  until find_window; do
    kill -0 "$VIEWER_PID" 2>/dev/null || fail "the viewer ended before its window came"
    [ "$SECONDS" -lt "$deadline" ] || fail "no viewer window within 120 s"
    sleep 0.1
  done
  await_activations 1
  # The memory after each reload moves by several MB with what is in
  # flight (frames, a load's passing blocks between the allocator's trims):
  # the floor of the readings after the first ten counted reloads is
  # compared with the floor after the last ten.
  local n kb start_kb="" end_kb="" window_kb="" started took
  for n in $(seq 1 "$WARM_RELOADS"); do reload "$n"; done
  started=$SECONDS
  for n in $(seq 1 "$RELOADS"); do
    reload $((WARM_RELOADS + n))
    kb="$(resident_kb)"
    if [ -z "$window_kb" ] || [ "$kb" -lt "$window_kb" ]; then window_kb="$kb"; fi
    if [ $((n % 10)) = 0 ]; then
      [ -n "$start_kb" ] || start_kb="$window_kb"
      end_kb="$window_kb"
      echo "reloads $((n - 9)) to $n: at least $window_kb kB resident, $((window_kb - start_kb)) kB more"
      window_kb=""
    fi
  done
  took=$((SECONDS - started))
  grep -q "Frame data serialization stopped" "$WORK/out.txt" && fail "a recording stopped with an error"
  stop_viewer

  echo "$RELOADS live reloads of face_attached (clicks, recordings) in ${took} s, after $WARM_RELOADS:" \
    "the floor of the last ten's resident memory $((end_kb - start_kb)) kB above the first ten's" \
    "($((start_kb / 1024)) MB)"
  [ $((end_kb - start_kb)) -lt "$RELOADS_BOUND_KB" ] ||
    fail "$RELOADS live reloads keep $((end_kb - start_kb)) kB, over the bound of $RELOADS_BOUND_KB kB"
}

for part in $PARTS; do
  case "$part" in
    changes | reloads) "$part" ;;
    *) fail "unknown part $part: changes or reloads" ;;
  esac
done
echo "effect changes: memory checks passed"
