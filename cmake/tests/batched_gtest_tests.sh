#!/usr/bin/env bash
# What a batch result means: the batched runner (cmake/batched_gtest.sh) runs
# each kind of stand-in program (a suite of batched_gtest_standin, chosen by
# the batch's filter) as ctest runs a program's batch and then its cases'
# tests, and each case's test must end as the table says.
#
#   batched_gtest_tests.sh <batched_gtest.sh> <stand-in program> [sanitizers]
#
# The sanitizers the stand-in was built with (as ZYK_SANITIZERS says them):
# without AddressSanitizer no leak is found, so its rows are left out, and a
# crash ends the process with the sanitizer's own status.
set -uo pipefail

RUNNER="$1"
STANDIN="$2"
SANITIZERS="${3-address}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=../../scripts/tests/checks.sh
. "$ROOT/scripts/tests/checks.sh"

# The program as ctest would run it, in a folder of its own (a row may
# rebuild it, which the others must not see).
program="$WORK/program/batched_gtest_standin"
mkdir -p "$WORK/program"
cp -p "$STANDIN" "$program" || exit 1

# What the output of a case run alone holds, and what a case taken from the
# batch shows.
alone="Running 1 test from 1 test suite."
taken="(run in one process with the other cases of the program"

crash_status=1
[[ "$SANITIZERS" == *thread* ]] && crash_status=66

# Each row: the batch's filter (the program's kind) | a case | the exit
# status of its test | a text its output must hold | a text it must not hold.
rows=(
  "passing.*|passing.one|0|$taken|$alone"
  "passing.*|passing.skipped|0|[  SKIPPED ] passing.skipped|$alone"
  # A failed case fails, alone too; the batch's other cases run again alone.
  "failing.*|failing.fails|1|batched_gtest: failing.fails failed alone too|is order-dependent"
  "failing.*|failing.passes|0|$alone|"
  # The process died in a case: that case fails; the one before it runs
  # again alone, the one after it, which never ran, runs alone.
  "crashing.*|crashing.crashes|1|ended in this case with exit status $crash_status|is order-dependent"
  "crashing.*|crashing.crashes|1|batched_gtest: crashing.crashes failed alone too|"
  "crashing.*|crashing.before|0|$alone|"
  "crashing.*|crashing.after|0|$alone|"
  # A leak fails the batch at the end of main; alone, the case that leaked
  # fails and the others pass.
  "leaking.*|leaking.leaks|1|Direct leak of 4096 byte(s) in 1 object(s)|"
  "leaking.*|leaking.clean|0|$alone|"
  # An object held through a static fails its program at exit.
  "static_held.*|static_held.holds|1|Direct leak of 100000 byte(s) in 1 object(s)|"
  # Failed after an earlier case, passed alone: it fails, named as such.
  "order.*|order.depends_on_state|1|batched_gtest: order.depends_on_state is order-dependent|failed alone too"
  "order.*|order.leaves_state|0|$alone|"
  # A failed parameterised case's end line ("…, where GetParam() = 3")
  # ends its case: it failed, it did not end the process.
  "values/parameterised.*|values/parameterised.is_even/1|1|batched_gtest: values/parameterised.is_even/1 failed alone too|ended in this case"
  "values/parameterised.*|values/parameterised.is_even/0|0|$alone|"
  # A case the batch's output does not show runs alone.
  "passing.one|passing.two|0|$alone|$taken"
)

# batch <filter>: the program's batch, as its batch test runs it, in a fresh
# results folder.
results="$WORK/results"
batch() {
  rm -rf "$results"
  if ! ZYK_TEST_BATCH=1 "$RUNNER" batch "$results" 0 1 "$program" "--gtest_filter=$1" >"$WORK/batch" 2>&1; then
    fail "$1: the batch test failed: $(cat "$WORK/batch")"
  fi
}

# check <label> <case> <status> <must hold> <must not hold>: the case's test.
check() {
  local label="$1" name="$2" want_status="$3" want="$4" unwanted="$5"
  "$RUNNER" "$results" "$program" "--gtest_filter=$name" >"$WORK/case" 2>&1
  local status=$?
  local output
  output="$(cat "$WORK/case")"
  [ "$status" = "$want_status" ] || fail "$label: $name: exit status $status, expected $want_status:"$'\n'"$output"
  [[ "$output" == *"$want"* ]] || fail "$label: $name: no \"$want\" in:"$'\n'"$output"
  if [ -n "$unwanted" ] && [[ "$output" == *"$unwanted"* ]]; then
    fail "$label: $name: \"$unwanted\" in:"$'\n'"$output"
  fi
}

last=
for row in "${rows[@]}"; do
  IFS='|' read -r filter name want_status want unwanted <<<"$row"
  if [[ "$SANITIZERS" != *address* ]] && [[ "$filter" == leaking.* || "$filter" == static_held.* ]]; then
    continue
  fi
  if [ "$filter" != "$last" ]; then
    batch "$filter"
    last="$filter"
  fi
  check "$filter" "$name" "$want_status" "$want" "$unwanted"
done

# A program rebuilt since its batch: the batch's outcomes are stale, its
# cases run alone.
batch "passing.*"
touch -d "+1 minute" "$program"
check "rebuilt" passing.one 0 "$alone" "$taken"

finish "the batched runner judged every stand-in as expected"
