#!/usr/bin/env bash
# Drives a running zyk_viewer with keys and mouse buttons sent by xdotool:
# P pauses and plays (window title), Ctrl+P stops the render thread and P
# starts a new one, R and the middle button reload the effect, Ctrl+R writes
# a recording, a failing Ctrl+R is reported while the viewer goes on, and a
# recording onto a full disk stops with one error while the frames go on.
# Usage: input_keys_test.sh <zyk_viewer>
set -euo pipefail

VIEWER="$1"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=../../scripts/xvfb.sh
. "$ROOT/scripts/xvfb.sh"
zyk_start_xvfb

WORK="$(mktemp -d)"
VIEWER_PID=
CAMERA_PID=
cleanup() {
  if [ -n "$VIEWER_PID" ]; then
    kill "$VIEWER_PID" 2>/dev/null || true
    wait "$VIEWER_PID" 2>/dev/null || true
  fi
  # The stand-in ignores a plain kill while it waits to open the pipe for
  # writing (a viewer that never opened its camera).
  if [ -n "$CAMERA_PID" ]; then
    kill -KILL "$CAMERA_PID" 2>/dev/null || true
    wait "$CAMERA_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
  zyk_stop_xvfb
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- loads $(loads), activations $(activations), lines $(wc -l <"$WORK/out.txt")," \
    "of them \"No surface to draw on\": $(grep -c "No surface to draw on" "$WORK/out.txt" || true) ---"
  grep -a -n -e "Trying to load effect" -e "Trying to activate effect" -e "Playback '" -e "Surface '" \
    "$WORK/out.txt" | tail -n 20 || true
  echo "--- viewer output (last lines) ---"
  grep -a -v "No surface to draw on" "$WORK/out.txt" | tail -n 30 || true
  echo "--- viewer threads ---"
  cat /proc/"$VIEWER_PID"/task/*/comm 2>/dev/null | sort | uniq -c || true
  echo "--- other viewers and camera stand-ins still running ---"
  pgrep -a -f "zyk_viewer|ffmpeg -loglevel quiet -re" | grep -v "^$$ " || true
  exit 1
}

# Polls a condition for up to 120 s: a generous bound, since a Debug build
# with sanitizers on a loaded machine may take long to start and to load an
# effect.
wait_for() {
  local what="$1"
  shift
  local deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if "$@"; then return 0; fi
    kill -0 "$VIEWER_PID" 2>/dev/null || fail "the viewer ended while waiting for: $what"
    sleep 0.1
  done
  "$@" || fail "$what"
}

title_is() { [ "$(xdotool getwindowname "$WINDOW" 2>/dev/null)" = "$1" ]; }
render_threads() { cat /proc/"$VIEWER_PID"/task/*/comm 2>/dev/null | grep -c '^render_thread$' || true; }
render_threads_are() { [ "$(render_threads)" = "$1" ]; }
loads() { grep -c "Trying to load effect" "$WORK/out.txt" || true; }
loads_are() { [ "$(loads)" = "$1" ]; }
# A reload has finished once its effect is activated; a reload asked for
# before that joins the one still loading. Loads and activations are counted
# apart: a load asked for before Ctrl+P stopped the render thread is never
# activated (the new render thread loads the effect again).
activations() { grep -c "Trying to activate effect" "$WORK/out.txt" || true; }
activations_reach() { [ "$(activations)" -ge "$1" ]; }
output_has() { grep -qF -- "$1" "$WORK/out.txt"; }
# The viewer's own window: --all, since xdotool matches windows that meet
# any one of the conditions by default, and a window of another viewer on
# the same display (another test's, or one left running) bears the same name.
find_window() {
  WINDOW="$(xdotool search --all --pid "$VIEWER_PID" --name '^Tesmar Viewer$' 2>/dev/null | head -n1)"
  [ -n "$WINDOW" ]
}
recordings() { find "$RECORDINGS" -type f 2>/dev/null | wc -l; }
has_recording() { [ "$(recordings)" -ge 1 ]; }
key() { xdotool key --window "$WINDOW" "$1"; }

# The camera stand-in: an endless clip through a pipe at its own pace, as a
# camera delivers frames. A file would run out, and with its frames the
# draws that activate a reloaded effect would stop.
mkfifo "$WORK/camera.ts"
ffmpeg -loglevel quiet -re -f lavfi -i testsrc=size=320x240:rate=30 -c:v mpeg4 -f mpegts -y "$WORK/camera.ts" &
CAMERA_PID=$!
mkdir -p "$WORK/home"
RECORDINGS="$WORK/home/AppData/Local/Tesmar/Tesmar Viewer/serialized_framedata"

HOME="$WORK/home" ZYK_VIEWER_CAMERA_FILE="$WORK/camera.ts" ALSOFT_DRIVERS=null OPENCV_LOG_LEVEL=ERROR \
  "$VIEWER" >"$WORK/out.txt" 2>&1 &
VIEWER_PID=$!

wait_for "the viewer window" find_window
wait_for "a render thread" render_threads_are 1

key p
wait_for "P pauses: title with (Paused)" title_is "Tesmar Viewer (Paused)"
key p
wait_for "P plays: plain title" title_is "Tesmar Viewer"

key ctrl+p
wait_for "Ctrl+P pauses" title_is "Tesmar Viewer (Paused)"
wait_for "Ctrl+P stops the render thread" render_threads_are 0
key p
wait_for "P after Ctrl+P plays" title_is "Tesmar Viewer"
wait_for "P after Ctrl+P starts a new render thread" render_threads_are 1

wait_for "the first effect is activated" activations_reach 1
before="$(loads)"
activated="$(activations)"
key r
wait_for "R reloads the effect" loads_are $((before + 1))
wait_for "the effect R reloaded is activated" activations_reach $((activated + 1))
xdotool click --window "$WINDOW" 2
wait_for "the middle button reloads the effect" loads_are $((before + 2))
wait_for "the effect the middle button reloaded is activated" activations_reach $((activated + 2))

key ctrl+r
wait_for "Ctrl+R starts recording" output_has "Serializing frame data: "
wait_for "Ctrl+R writes a recording file" has_recording
wait_for "title while recording" title_is "Tesmar Viewer (Serializing...)"
key ctrl+r
wait_for "Ctrl+R again stops recording" output_has "Frame data serialization finished"
wait_for "title after recording" title_is "Tesmar Viewer"

# A recording folder that cannot be made: the key handler's failure is
# reported and the viewer goes on serving keys.
rm -rf "$RECORDINGS"
touch "$RECORDINGS"
key ctrl+r
wait_for "a failing Ctrl+R is reported" output_has "error: on_key: "
key p
wait_for "keys still work after a failure" title_is "Tesmar Viewer (Paused)"
kill -0 "$VIEWER_PID" || fail "the viewer ended"

# A full disk: a second viewer whose files may not grow beyond 2 MB (its
# output goes through a pipe, which the limit leaves alone; prlimit runs the
# viewer in its own process). A recording frame of the camera holds about
# 0.7 MB, so Ctrl+R starts a recording that fails within its first frames:
# one error, the title goes back, and the frames go on, which a second
# recording, failing the same way with one more error, shows.
kill "$VIEWER_PID"
wait "$VIEWER_PID" 2>/dev/null || true
VIEWER_PID=
kill -KILL "$CAMERA_PID" 2>/dev/null || true
wait "$CAMERA_PID" 2>/dev/null || true
mkfifo "$WORK/camera2.ts" "$WORK/out.fifo"
ffmpeg -loglevel quiet -re -f lavfi -i testsrc=size=320x240:rate=30 -c:v mpeg4 -f mpegts -y "$WORK/camera2.ts" &
CAMERA_PID=$!
mkdir -p "$WORK/home2"
RECORDINGS="$WORK/home2/AppData/Local/Tesmar/Tesmar Viewer/serialized_framedata"
: >"$WORK/out.txt"
cat "$WORK/out.fifo" >>"$WORK/out.txt" &
HOME="$WORK/home2" ZYK_VIEWER_CAMERA_FILE="$WORK/camera2.ts" ALSOFT_DRIVERS=null OPENCV_LOG_LEVEL=ERROR \
  prlimit --fsize=2000000 "$VIEWER" >"$WORK/out.fifo" 2>&1 &
VIEWER_PID=$!

stopped_records() { grep -c "ERROR\].*Frame data recording stopped: .*File too large" "$WORK/out.txt" || true; }
stopped_lines() { grep -c "^error: Frame data serialization stopped: .*File too large" "$WORK/out.txt" || true; }
stopped_are() { [ "$(stopped_records)" = "$1" ] && [ "$(stopped_lines)" = "$1" ]; }
wait_for "the second viewer window" find_window
wait_for "the second viewer's effect is activated" activations_reach 1
key ctrl+r
wait_for "Ctrl+R on a full disk starts recording" output_has "Serializing frame data: "
wait_for "the recording stops with one error" stopped_are 1
wait_for "the title after the failed recording" title_is "Tesmar Viewer"
key ctrl+r
wait_for "a second recording fails with one more error" stopped_are 2
wait_for "the title after the second failed recording" title_is "Tesmar Viewer"
[ "$(recordings)" = 2 ] || fail "two recordings were begun, $(recordings) files are there"
kill -0 "$VIEWER_PID" || fail "the viewer ended"

echo "input keys: all checks passed"
