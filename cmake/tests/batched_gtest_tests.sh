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
own="belongs to no single case"

# The batch tests. Each row: the batch's filter (the program's kind) | the
# sanitizer it needs ("" for any) | the exit status of the batch test | a
# text its output must hold | a text it must not hold.
batches=(
  "passing.*||0|ran in one process, exit status 0|$own"
  # A failed case, or one the process died in, accounts for the failure.
  "failing.*||0|exit status 1|$own"
  "crashing.*||0|exit status $crash_status|$own"
  "order.*||0|exit status 1|$own"
  "values/parameterised.*||0|exit status 1|$own"
  # Every case passed and the process failed: the batch test fails.
  "leaking.*|address|1|$own: every case that ran passed, but the process ended with exit status 1|"
  "static_held.*|address|1|$own|"
  # Two cases that pass alone leak together, or crash at exit together.
  "leaking_together.*|address|1|Direct leak of 2048 byte(s) in 1 object(s)|"
  "exit_crash.*||1|$own: every case that ran passed, but the process ended with exit status 134|"
  # ThreadSanitizer reports a race in a case that goes on and passes.
  "racing.*|thread|1|SUMMARY: ThreadSanitizer: data race|"
  "racing.*|thread|1|(in racing.reads, which passed)|"
)

# The case tests. Each row: the batch's filter | the sanitizer it needs | a
# case | the exit status of its test | a text its output must hold | a text
# it must not hold.
rows=(
  "passing.*||passing.one|0|$taken|$alone"
  "passing.*||passing.skipped|0|[  SKIPPED ] passing.skipped|$alone"
  # A failed case fails, alone too; the batch's other cases run again alone.
  "failing.*||failing.fails|1|batched_gtest: failing.fails failed alone too|is order-dependent"
  "failing.*||failing.passes|0|$alone|"
  # The process died in a case: that case fails; the one before it runs
  # again alone, the one after it, which never ran, runs alone.
  "crashing.*||crashing.crashes|1|ended in this case with exit status $crash_status|is order-dependent"
  "crashing.*||crashing.crashes|1|batched_gtest: crashing.crashes failed alone too|"
  "crashing.*||crashing.before|0|$alone|"
  "crashing.*||crashing.after|0|$alone|"
  # A leak fails the batch at the end of main; alone, the case that leaked
  # fails and the others pass.
  "leaking.*|address|leaking.leaks|1|Direct leak of 4096 byte(s) in 1 object(s)|"
  "leaking.*|address|leaking.clean|0|$alone|"
  # An object held through a static fails its program at exit.
  "static_held.*|address|static_held.holds|1|Direct leak of 100000 byte(s) in 1 object(s)|"
  # What fails only together passes alone: the batch test alone fails.
  "leaking_together.*|address|leaking_together.fills_cache|0|$alone|"
  "leaking_together.*|address|leaking_together.forgets_cache|0|$alone|"
  "exit_crash.*||exit_crash.first|0|$alone|"
  "exit_crash.*||exit_crash.second|0|$alone|"
  "racing.*|thread|racing.reads|0|$alone|"
  # Failed after an earlier case, passed alone: it fails, named as such.
  "order.*||order.depends_on_state|1|batched_gtest: order.depends_on_state is order-dependent|failed alone too"
  "order.*||order.leaves_state|0|$alone|"
  # A failed parameterised case's end line ("…, where GetParam() = 3")
  # ends its case: it failed, it did not end the process.
  "values/parameterised.*||values/parameterised.is_even/1|1|batched_gtest: values/parameterised.is_even/1 failed alone too|ended in this case"
  "values/parameterised.*||values/parameterised.is_even/0|0|$alone|"
  # A case the batch's output does not show runs alone.
  "passing.one||passing.two|0|$alone|$taken"
)

# Whether the stand-in was built with the sanitizer a row needs.
built_with() {
  [ -z "$1" ] || [[ "$SANITIZERS" == *"$1"* ]]
}

# expect <label> <status> <want status> <output> <must hold> <must not hold>
expect() {
  local label="$1" status="$2" want_status="$3" output="$4" want="$5" unwanted="$6"
  [ "$status" = "$want_status" ] || fail "$label: exit status $status, expected $want_status:"$'\n'"$output"
  [[ "$output" == *"$want"* ]] || fail "$label: no \"$want\" in:"$'\n'"$output"
  if [ -n "$unwanted" ] && [[ "$output" == *"$unwanted"* ]]; then
    fail "$label: \"$unwanted\" in:"$'\n'"$output"
  fi
}

# batch <filter>: the program's batch, as its batch test runs it, in a fresh
# results folder; its exit status and output in $WORK/batch.
results="$WORK/results"
batch() {
  rm -rf "$results"
  ZYK_TEST_BATCH=1 "$RUNNER" batch "$results" 0 1 "$program" "--gtest_filter=$1" >"$WORK/batch" 2>&1
  echo $? >"$WORK/batch_status"
}

# check <label> <case> <status> <must hold> <must not hold>: the case's test.
check() {
  local label="$1" name="$2"
  ZYK_TEST_BATCH=1 "$RUNNER" "$results" "$program" "--gtest_filter=$name" >"$WORK/case" 2>&1
  expect "$label: $name" "$?" "$3" "$(cat "$WORK/case")" "$4" "$5"
}

# Each kind of program runs its batch once; then its batch rows and its
# case rows are checked.
filters=()
for row in "${batches[@]}" "${rows[@]}"; do
  filter="${row%%|*}"
  [[ " ${filters[*]} " == *" $filter "* ]] || filters+=("$filter")
done
for filter in "${filters[@]}"; do
  ran=
  for row in "${batches[@]}"; do
    IFS='|' read -r kind needs want_status want unwanted <<<"$row"
    [ "$kind" = "$filter" ] && built_with "$needs" || continue
    [ -n "$ran" ] || { batch "$filter"; ran=1; }
    expect "$filter: the batch test" "$(cat "$WORK/batch_status")" "$want_status" "$(cat "$WORK/batch")" \
      "$want" "$unwanted"
  done
  for row in "${rows[@]}"; do
    IFS='|' read -r kind needs name want_status want unwanted <<<"$row"
    [ "$kind" = "$filter" ] && built_with "$needs" || continue
    [ -n "$ran" ] || { batch "$filter"; ran=1; }
    check "$filter" "$name" "$want_status" "$want" "$unwanted"
  done
done

# With batching off (a selection of single tests), a case runs alone even
# when a batch of the program lies there from an earlier run.
batch "failing.*"
ZYK_TEST_BATCH=0 "$RUNNER" "$results" "$program" "--gtest_filter=failing.fails" >"$WORK/case" 2>&1
expect "batching off: failing.fails" "$?" 1 "$(cat "$WORK/case")" "$alone" "in the process that ran the cases"

# A program rebuilt since its batch: the batch's outcomes are stale, its
# cases run alone.
batch "passing.*"
touch -d "+1 minute" "$program"
check "rebuilt" passing.one 0 "$alone" "$taken"

finish "the batched runner judged every stand-in as expected"
