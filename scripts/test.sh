#!/usr/bin/env bash
# Installs what is missing, builds the `dev` preset (Debug, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs every test under a private Xvfb.
# Arguments go to ctest unchanged; the exit status is ctest's.
#
# ZYK_PRESET=tsan runs the whole suite under ThreadSanitizer instead (in
# build/tsan); BUILD_DIR names another build folder.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PRESET="${ZYK_PRESET:-dev}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build/$PRESET}"

"$ROOT/scripts/setup.sh"

cd "$ROOT"
cmake --preset "$PRESET" -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR"

# shellcheck source=xvfb.sh
. "$ROOT/scripts/xvfb.sh"
ZYK_FORCE_XVFB=1 zyk_start_xvfb

export ALSOFT_DRIVERS=null
export OPENCV_LOG_LEVEL=ERROR
export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if [ "$PRESET" = tsan ]; then
  # Reports in code that ThreadSanitizer cannot see into are suppressed by
  # name (scripts/tsan.supp); OpenCV runs its parallel loops on the calling
  # thread instead of its own uninstrumented pool.
  export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$ROOT/scripts/tsan.supp:second_deadlock_stack=1}"
  export OPENCV_FOR_THREADS_NUM="${OPENCV_FOR_THREADS_NUM:-1}"
fi
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_OUTPUT_ON_FAILURE=1

set +e
ctest --test-dir "$BUILD_DIR" "$@"
status=$?
set -e
exit $status
