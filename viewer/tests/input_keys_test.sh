#!/usr/bin/env bash
# Drives a running zyk_viewer with keys and mouse buttons sent by xdotool:
# P pauses and plays (window title), Ctrl+P stops the render thread and P
# starts a new one, R and the middle button reload the effect, Ctrl+R writes
# a recording that reads to its end, a failing Ctrl+R is reported while the
# viewer goes on, and a recording onto a full disk stops with one error while
# the frames go on, keeping its whole frames (the next one, with no room for a
# frame, leaves no file).
# A sanitizer's report in either viewer's output fails the test, whatever
# its exit code (zyk_sanitizer_report_check, the test kit's check).
# Usage: input_keys_test.sh <zyk_viewer> <zyk_sanitizer_report_check>
set -euo pipefail

VIEWER="$1"
REPORT_CHECK="$2"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=../../scripts/xvfb.sh
. "$ROOT/scripts/xvfb.sh"
# shellcheck source=camera_clip.sh
. "$ROOT/viewer/tests/camera_clip.sh"
zyk_start_xvfb

WORK="$(mktemp -d)"
VIEWER_PID=
cleanup() {
  if [ -n "$VIEWER_PID" ]; then
    kill "$VIEWER_PID" 2>/dev/null || true
    wait "$VIEWER_PID" 2>/dev/null || true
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
  echo "--- other viewers still running ---"
  pgrep -a -f "zyk_viewer" | grep -v "^$$ " || true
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

# The camera stand-in: a clip far longer than the test, which the viewer
# plays at its own pace as a camera delivers frames (a clip that ran out
# would stop the draws that activate a reloaded effect).
CAMERA="$(zyk_camera_clip "$WORK/camera.ts")"
mkdir -p "$WORK/home"
RECORDINGS="$WORK/home/AppData/Local/Tesmar/Tesmar Viewer/serialized_framedata"

HOME="$WORK/home" ZYK_VIEWER_CAMERA_FILE="$CAMERA" ALSOFT_DRIVERS=null OPENCV_LOG_LEVEL=ERROR \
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
for f in "$RECORDINGS"/*; do
  node "$ROOT/viewer/tests/recording_frames.js" "$f" >/dev/null || fail "the recording does not read to its end"
done

# A recording folder that cannot be made: the key handler's failure is
# reported and the viewer goes on serving keys.
rm -rf "$RECORDINGS"
touch "$RECORDINGS"
key ctrl+r
wait_for "a failing Ctrl+R is reported" output_has "error: on_key: "
key p
wait_for "keys still work after a failure" title_is "Tesmar Viewer (Paused)"
kill -0 "$VIEWER_PID" || fail "the viewer ended"

# A full disk: a second viewer whose home folder is a filesystem of 2 MB of
# its own (a tmpfs mounted in the viewer's own mount namespace, reached from
# here through /proc/<pid>/root), when this machine lets a test mount one;
# else one whose files may not grow beyond 2 MB (prlimit). Its output goes
# through a pipe, which neither limits. A recording frame of the camera holds
# some 0.2 MB, so Ctrl+R starts a recording that fails within its first ten
# frames: one error, the title goes back, the frames go on, and the file keeps
# its whole frames and reads to its end. On the full filesystem a second
# recording has no room for a frame: it fails with one more error and leaves
# no file. Under the file-size limit each file has its own room: the second
# keeps its whole frames too.
kill "$VIEWER_PID"
wait "$VIEWER_PID" 2>/dev/null || true
VIEWER_PID=
"$REPORT_CHECK" "$WORK/out.txt" || fail "the first viewer's output holds a sanitizer's report"
mkfifo "$WORK/out.fifo"
mkdir -p "$WORK/home2"
RECORDINGS="$WORK/home2/AppData/Local/Tesmar/Tesmar Viewer/serialized_framedata"
: >"$WORK/out.txt"
cat "$WORK/out.fifo" >>"$WORK/out.txt" &
OUTPUT_PID=$!
can_mount() {
  [ "$(id -u)" = 0 ] &&
    unshare --mount --propagation private sh -c 'mount -t tmpfs -o size=4k tmpfs "$0"' "$WORK/home2" 2>/dev/null
}
if can_mount; then
  FULL=filesystem
  CAUSE="No space left on device"
  # The viewer is the process unshare starts (sh runs it in its place).
  HOME="$WORK/home2" ZYK_VIEWER_CAMERA_FILE="$CAMERA" ALSOFT_DRIVERS=null OPENCV_LOG_LEVEL=ERROR \
    unshare --mount --propagation private sh -c 'mount -t tmpfs -o size=2m tmpfs "$HOME" && exec "$0"' "$VIEWER" \
    >"$WORK/out.fifo" 2>&1 &
else
  FULL=limit
  CAUSE="File too large"
  HOME="$WORK/home2" ZYK_VIEWER_CAMERA_FILE="$CAMERA" ALSOFT_DRIVERS=null OPENCV_LOG_LEVEL=ERROR \
    prlimit --fsize=2000000 "$VIEWER" >"$WORK/out.fifo" 2>&1 &
fi
VIEWER_PID=$!
# The recordings as the viewer sees them.
viewer_recordings() { echo "/proc/$VIEWER_PID/root$RECORDINGS"; }
recordings() { find "$(viewer_recordings)" -type f 2>/dev/null | wc -l; }

stopped_records() { grep -c "ERROR\].*Frame data recording stopped: .*$CAUSE" "$WORK/out.txt" || true; }
stopped_lines() { grep -c "^error: Frame data serialization stopped: .*$CAUSE" "$WORK/out.txt" || true; }
stopped_are() { [ "$(stopped_records)" = "$1" ] && [ "$(stopped_lines)" = "$1" ]; }
# The whole frames the recording kept, as its file reads and as the line says.
check_kept() {
  local file="$1" frames
  frames="$(node "$ROOT/viewer/tests/recording_frames.js" "$(viewer_recordings)/$(basename "$file")")" ||
    fail "the recording $file does not read to its end"
  [ "$frames" -ge 1 ] || fail "the recording $file keeps no frame"
  grep -qF -- "; the recording $file keeps its $frames whole frame" "$WORK/out.txt" ||
    fail "no line says the recording $file keeps its $frames whole frames"
}
wait_for "the second viewer window" find_window
wait_for "the second viewer's effect is activated" activations_reach 1
key ctrl+r
wait_for "Ctrl+R on a full disk starts recording" output_has "Serializing frame data: "
wait_for "the recording stops with one error" stopped_are 1
wait_for "the title after the failed recording" title_is "Tesmar Viewer"
# The recordings that kept frames, as the lines name them.
kept_recordings() {
  sed -n "s/^error: Frame data serialization stopped: .*; the recording \(.*\) keeps its .*/\1/p" "$WORK/out.txt"
}
first="$(kept_recordings)"
[ -n "$first" ] || fail "the failed recording does not say what became of its file"
check_kept "$first"
key ctrl+r
wait_for "a second recording fails with one more error" stopped_are 2
wait_for "the title after the second failed recording" title_is "Tesmar Viewer"
if [ "$FULL" = filesystem ]; then
  grep -qF -- "was removed: it held no whole frame" "$WORK/out.txt" ||
    fail "the second recording on the full filesystem does not say it was removed"
  [ "$(recordings)" = 1 ] || fail "one recording should be left on the full filesystem, $(recordings) files are there"
else
  [ "$(recordings)" = 2 ] || fail "two recordings were begun, $(recordings) files are there"
  second="$(kept_recordings | grep -vxF -- "$first")"
  check_kept "$second"
fi
kill -0 "$VIEWER_PID" || fail "the viewer ended"
kill "$VIEWER_PID"
wait "$VIEWER_PID" 2>/dev/null || true
VIEWER_PID=
wait "$OUTPUT_PID" 2>/dev/null || true
"$REPORT_CHECK" "$WORK/out.txt" || fail "the second viewer's output holds a sanitizer's report"

echo "input keys: all checks passed"
