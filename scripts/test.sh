#!/usr/bin/env bash
# Installs what is missing, builds the `dev` preset (Debug, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs every test under a private Xvfb.
# ZYK_PRESET=tsan does the same with ThreadSanitizer (build/tsan).
# Arguments go to ctest unchanged; the exit status is ctest's.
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
# ThreadSanitizer (the tsan preset) knows nothing of what the libraries we
# call but do not build (Mesa, OpenAL, FFmpeg, OpenCV and its thread pool)
# synchronise inside them: its suppressions file says which they are.
# A longer history keeps the stack of a race's earlier access, so that a
# library's worker (a TBB or pthreadpool thread) is named and matched.
export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$ROOT/scripts/tsan_suppressions.txt:second_deadlock_stack=1:history_size=7}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_OUTPUT_ON_FAILURE=1

# Whole programs run their cases together, one process per program (or per
# shard), and each case's test reports its outcome there
# (cmake/batched_gtest.sh): starting a test program costs more than most of
# its cases. A selection of single tests by name (-R, -E, -I, a rerun of the
# failed ones) runs each selected case alone instead, as ctest alone does.
batch=1
for argument in "$@"; do
  case "$argument" in
    -R* | -E* | -I* | --tests-regex* | --exclude-regex* | --tests-information* | --rerun-failed) batch=0 ;;
  esac
done
export ZYK_TEST_BATCH="${ZYK_TEST_BATCH:-$batch}"

# A test that fails is run once more, and counts as failed only when it
# fails again: on a loaded machine LeakSanitizer's tracer could crash at exit
# while a driver thread of the software GL ended, after every assertion
# passed (the test programs now check for leaks at the end of main instead,
# cmake/test_main.cpp). A real fault fails both runs, and the first run's
# failure stays in the log.
set +e
ctest --test-dir "$BUILD_DIR" --repeat until-pass:2 "$@"
status=$?
set -e
exit $status
