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
# synchronise inside them: its options and suppressions leave out what those
# libraries do themselves, and nothing of ours.
# shellcheck source=tsan_options.sh
. "$ROOT/scripts/tsan_options.sh"
export TSAN_OPTIONS="${TSAN_OPTIONS:-$ZYK_TSAN_OPTIONS}"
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

# A test fails the run the first time it fails: nothing is retried, so a
# case that fails only now and then, or only after other cases, shows.
set +e
ctest --test-dir "$BUILD_DIR" "$@"
status=$?
set -e
exit $status
