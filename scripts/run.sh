#!/usr/bin/env bash
# Installs what is missing, builds zyk_viewer in the `release` preset and runs
# it with the given options, inside a private Xvfb when no display is set.
#
#   scripts/run.sh [zyk_viewer options]
#
# Without options it runs the documented example: the drawn picture
# tests/images/drawn_face.jpg processed offline (-p) through the fixture effect
# tests/effects/graded_texture, the result written into build/run-results/.
# The exit status is the viewer's.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${ZYK_RUN_BUILD_DIR:-$ROOT/build/release}"

"$ROOT/scripts/setup.sh"

cd "$ROOT"
cmake --preset release -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" --target zyk_viewer

# shellcheck source=xvfb.sh
. "$ROOT/scripts/xvfb.sh"
zyk_start_xvfb

export OPENCV_LOG_LEVEL="${OPENCV_LOG_LEVEL:-ERROR}"
# Without a sound card effects play their sounds silently.
if [ ! -d /dev/snd ]; then
  export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"
fi

VIEWER="$BUILD_DIR/viewer/zyk_viewer"

if [ "$#" -gt 0 ]; then
  set +e
  "$VIEWER" "$@"
  status=$?
  set -e
  exit $status
fi

PICTURE="$ROOT/tests/images/drawn_face.jpg"
EFFECT="$ROOT/tests/effects/graded_texture"
RESULT_DIR="$ROOT/build/run-results"
RESULT="$RESULT_DIR/drawn_face_processed.jpg"
mkdir -p "$RESULT_DIR"
rm -f "$RESULT"

echo "Processing $PICTURE with the effect $EFFECT"
set +e
"$VIEWER" -e "$EFFECT" -p "$PICTURE" --result-dir "$RESULT_DIR"
status=$?
set -e
echo
if [ "$status" -ne 0 ] || [ ! -s "$RESULT" ]; then
  echo "run: the example did not produce $RESULT (zyk_viewer exit status $status)" >&2
  exit $(( status != 0 ? status : 1 ))
fi
echo "Result written to $RESULT"
