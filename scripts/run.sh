#!/usr/bin/env bash
# Installs what is missing, builds zyk_viewer in the `release` preset and runs
# it with the given options, inside a private Xvfb when no display is set.
#
#   scripts/run.sh [zyk_viewer options]
#
# The viewer runs in the caller's folder, so relative paths in the options
# mean what the caller means. Without options it runs the documented example:
# the drawn picture tests/images/drawn_face.jpg processed offline (-p) through
# the fixture effect tests/effects/graded_texture, the result written into
# build/run-results/.
#
# The viewer's whole output goes to build/run-results/zyk_viewer.log (the
# folder is $ZYK_RUN_RESULT_DIR when set, the build $ZYK_RUN_BUILD_DIR); the
# terminal shows its warnings, errors and result lines (everything but its
# information and debug records and its start-up report), and the last line
# names the log. The exit status is the viewer's.
set -euo pipefail

CALLER_DIR="$PWD"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${ZYK_RUN_BUILD_DIR:-$ROOT/build/release}"
RESULT_DIR="${ZYK_RUN_RESULT_DIR:-$ROOT/build/run-results}"
LOG="$RESULT_DIR/zyk_viewer.log"

"$ROOT/scripts/setup.sh"

# Configured once; later builds re-run CMake by themselves when a
# CMakeLists.txt changed.
(
  cd "$ROOT"
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake --preset release -B "$BUILD_DIR" >/dev/null
  fi
  cmake --build "$BUILD_DIR" --target zyk_viewer
)

# shellcheck source=xvfb.sh
. "$ROOT/scripts/xvfb.sh"
zyk_start_xvfb

export OPENCV_LOG_LEVEL="${OPENCV_LOG_LEVEL:-ERROR}"
# Without a sound card effects play their sounds silently.
if [ ! -d /dev/snd ]; then
  export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"
fi

VIEWER="$BUILD_DIR/viewer/zyk_viewer"
mkdir -p "$RESULT_DIR"

# Runs the viewer in the caller's folder with its output in the log; the
# terminal gets all but the information and debug records
# ("[module|time|thread|INFO][channel] message") and the start-up report of
# the windowing library and the OpenGL driver ("GLFW version: ...",
# "GL_RENDERER: ..."). Sets `status` to the viewer's exit status. Ctrl+C
# reaches the viewer alone: the log and the filter read on until it has
# ended cleanly (it removes its unfinished results and says so).
run_viewer() {
  set +e
  (cd "$CALLER_DIR" && exec "$VIEWER" "$@") 2>&1 | (trap '' INT && exec tee "$LOG") |
    (trap '' INT && exec grep --line-buffered -v -E \
      '^\[[^]|]*\|[^]|]*\|[^]|]*\|(INFO|DEBUG)\]|^GLFW [a-z ]+: |^GL_[A-Z_]+: ')
  status=${PIPESTATUS[0]}
  set -e
}

if [ "$#" -gt 0 ]; then
  run_viewer "$@"
  echo "The viewer's whole output: $LOG"
  exit "$status"
fi

PICTURE="$ROOT/tests/images/drawn_face.jpg"
EFFECT="$ROOT/tests/effects/graded_texture"
RESULT="$RESULT_DIR/drawn_face_processed.jpg"
rm -f "$RESULT"

echo "Processing $PICTURE with the effect $EFFECT"
run_viewer -e "$EFFECT" -p "$PICTURE" --result-dir "$RESULT_DIR"
if [ "$status" -ne 0 ] || [ ! -s "$RESULT" ]; then
  echo "run: the example did not produce $RESULT (zyk_viewer exit status $status)" >&2
  echo "The viewer's whole output: $LOG"
  exit $(( status != 0 ? status : 1 ))
fi
echo "Result written to $RESULT; the viewer's whole output: $LOG"
