#!/usr/bin/env bash
# ThreadSanitizer, with the options and suppressions that scripts/test.sh
# gives it (scripts/tsan_options.sh), reports every race of ours and leaves
# out only what the libraries we do not build do themselves:
# - reported (exit status 66, the kind of report, and a function of ours or
#   our error type's destructor in it): a race in a loop body of ours that
#   pthreadpool or OpenCV's parallel loop runs; a memcpy and a free racing a
#   read, two mutexes taken in both orders and a race in the destructor of an
#   error type of ours, each in the probe program and in a shared library of
#   ours (the report names the module);
# - not reported (exit status 0, no report): OpenCV's own work on TBB's
#   workers, whose hand-overs happen inside the libraries; an error of ours
#   read on one thread and freed by its last owner on another, ordered by the
#   C++ runtime's count of the pointers to it.
#
#   tsan_suppressions_tests.sh <zyk_tsan_suppressions_probe>
set -uo pipefail

PROBE="$1"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=../../scripts/tests/checks.sh
. "$ROOT/scripts/tests/checks.sh"
# shellcheck source=../../scripts/tsan_options.sh
. "$ROOT/scripts/tsan_options.sh"

PROGRAM_MODULE="($(basename "$PROBE")+"
LIBRARY_MODULE="(libzyk_tsan_suppressions_probe_races.so+"

# Runs the probe's case $1 with the suite's options; its output in $WORK/$1.
run_case() {
  TSAN_OPTIONS="$ZYK_TSAN_OPTIONS" "$PROBE" "$1" >"$WORK/$1" 2>&1
}

# case | the report | what the report must name | the module of that code
reported_cases=(
  "pthreadpool|data race|racing_row_body|$PROGRAM_MODULE"
  "opencv|data race|racing_row_body|$PROGRAM_MODULE"
  "program-memcpy|data race|copy_into_raced_memory|$PROGRAM_MODULE"
  "library-memcpy|data race|copy_into_raced_memory|$LIBRARY_MODULE"
  "program-free|data race|free_block|$PROGRAM_MODULE"
  "library-free|data race|free_block|$LIBRARY_MODULE"
  "program-mutexes|lock-order-inversion (potential deadlock)|lock_second_then_first|$PROGRAM_MODULE"
  "library-mutexes|lock-order-inversion (potential deadlock)|lock_second_then_first|$LIBRARY_MODULE"
  "program-exception|data race|~probe_error|$PROGRAM_MODULE"
  "library-exception|data race|~probe_error|$LIBRARY_MODULE"
)
for row in "${reported_cases[@]}"; do
  IFS='|' read -r name report frame module <<<"$row"
  run_case "$name"
  status=$?
  output="$(cat "$WORK/$name")"
  if [ "$status" != 66 ]; then
    fail "$name: exit status $status, expected ThreadSanitizer's 66:"$'\n'"$output"
  elif [[ "$output" != *"WARNING: ThreadSanitizer: $report"* ]]; then
    fail "$name: no $report reported:"$'\n'"$output"
  elif ! grep -F -- "$frame" "$WORK/$name" | grep -q -F -- "$module"; then
    fail "$name: the report does not name $frame in $module:"$'\n'"$output"
  fi
done

for name in opencv-own-work program-exception-handed-over library-exception-handed-over; do
  run_case "$name"
  status=$?
  output="$(cat "$WORK/$name")"
  if [ "$status" != 0 ] || [[ "$output" == *"ThreadSanitizer"* ]]; then
    fail "$name: exit status $status, expected 0 and no report:"$'\n'"$output"
  fi
done

finish "every race of ours is reported, in a program, a library of ours and a pool's loop; the libraries' own work is not"
