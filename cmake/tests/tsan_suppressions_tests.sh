#!/usr/bin/env bash
# ThreadSanitizer's suppressions (scripts/tsan_suppressions.txt) leave the
# thread pools' own hand-overs alone, not the loop bodies of ours that run on
# their threads: a race between two rows of a loop run by pthreadpool, and of
# one run by OpenCV's parallel loop, is reported with them (and with the
# options scripts/test.sh gives ThreadSanitizer).
#
#   tsan_suppressions_tests.sh <zyk_tsan_suppressions_probe>
set -uo pipefail

PROBE="$1"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=../../scripts/tests/checks.sh
. "$ROOT/scripts/tests/checks.sh"

for pool in pthreadpool opencv; do
  TSAN_OPTIONS="suppressions=$ROOT/scripts/tsan_suppressions.txt:ignore_noninstrumented_modules=1:history_size=7" "$PROBE" "$pool" >"$WORK/$pool" 2>&1
  status=$?
  output="$(cat "$WORK/$pool")"
  [ "$status" = 66 ] || fail "$pool: exit status $status, expected ThreadSanitizer's 66:"$'\n'"$output"
  [[ "$output" == *"WARNING: ThreadSanitizer: data race"* ]] || fail "$pool: no data race reported:"$'\n'"$output"
  [[ "$output" == *"racing_row_body"* ]] || fail "$pool: the report does not name the row's body:"$'\n'"$output"
done

finish "a race in a loop body run by either thread pool is reported"
