#!/usr/bin/env bash
# Runs the cases of a GoogleTest program in one process and gives each case's
# outcome to the case's own ctest test.
#
# Starting a test program costs more than most of its cases: the loader
# relocates a few hundred libraries, the sanitizers register and poison their
# shadow, the leak check scans the whole heap at exit, and a test on OpenGL
# starts a driver. One process per case, as ctest runs discovered tests, spent
# most of the suite's time on that. So, with ZYK_TEST_BATCH=1
# (scripts/test.sh sets it for a run of whole programs), the program's batch
# tests, which every case test of the program comes after (DEPENDS), run all
# its cases first, in one process per shard (GoogleTest's sharding), and file
# each case's output and outcome. Each case test then shows that output and
# passes, is skipped or fails as the case did there.
#
# A failure of the batch process that no case accounts for fails the batch
# test, with a line saying so and naming the batch's log:
# - every case that ran passed (or was skipped), yet the process ended with a
#   non-zero status: a leak found at the end, a crash at exit (a static's
#   destructor), a ThreadSanitizer report (it lets the case go on and ends the
#   process with its own status), or the program did not start;
# - the process died after its last case, whatever the cases did;
# - a sanitizer's report came in a case that passed, or outside every case.
# Running the cases alone may name the cause, never hide it: the batch test
# has failed by then.
#
# A case runs alone, as without batching, whenever the batch says nothing
# certain about it:
# - batching is off, the program was rebuilt after the batch, or the batch
#   process ended before the case ran;
# - the batch process ended with a failure: a sanitizer report or a crash in
#   another case, a leak found at the end, a failed case. The passing cases of
#   that process run again alone, so a leak or a report that comes back alone
#   also fails the case that caused it.
# A case that failed in the batch, or during which the batch process died (a
# sanitizer report, a crash), fails, with the batch's output; it also runs
# alone, once, to tell which: a case that fails alone too fails on its own,
# one that passes alone is order-dependent (it fails after the cases that ran
# before it in the batch, from what they left behind) and the line says so.
# Either way the test fails: nothing is retried.
#
#   batched_gtest.sh batch <results> <shard> <shards> <program> [arguments]
#       the batch test of one shard: runs the program's cases of that shard
#       with the arguments (a --gtest_filter) and files them below
#       <results>/<shard>/; with batching off it only removes what an
#       earlier batch filed there.
#   batched_gtest.sh <results> <program> [arguments]
#       the launcher of every test of the program (its CROSSCOMPILING_EMULATOR):
#       a case's test (--gtest_filter=<suite>.<case>) takes its outcome from
#       the batch when batching is on and there is one, anything else runs
#       the program.
set -uo pipefail

if [ "${1:-}" = batch ]; then
  results="$2" shard="$3" shards="$4" program="$5"
  shift 5
  folder="$results/$shard"
  rm -rf "$folder"
  # What a batch split into more shards once filed stays out of the way.
  for old in "$results"/*; do
    index="${old##*/}"
    if [ -d "$old" ] && [[ "$index" =~ ^[0-9]+$ ]] && [ "$index" -ge "$shards" ]; then
      rm -rf "$old"
    fi
  done
  if [ "${ZYK_TEST_BATCH:-0}" != 1 ]; then
    echo "batching is off (ZYK_TEST_BATCH=1 turns it on): each case runs in a process of its own"
    exit 0
  fi
  mkdir -p "$folder" || exit 1
  GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$shard" "$program" "$@" >"$folder/log" 2>&1
  status=$?
  # The CPU time of the process: user and system time, the second line.
  times >"$folder/times"
  # One file per case: from its RUN line to its end line (OK, FAILED or
  # SKIPPED), named after the case ("/" written "%") and the outcome
  # (passed, failed, skipped, or unfinished: the process ended in it).
  # Names hold no blanks; a marker after output without a final line break
  # still counts. The end line may add the time (" (12 ms)") and, for a
  # failed parameterised case, its parameters (", where GetParam() = 2",
  # ", where TypeParam = int"). Besides: "counts" (the cases that ran, failed,
  # and were unfinished) and "reports", the sanitizers' reports (their
  # SUMMARY lines) that no failed or unfinished case accounts for, each with
  # the case it came in.
  if ! awk -v folder="$folder" '
    function ends(line, marker, rest) {
      at = index(line, marker)
      if (at == 0) return 0
      rest = substr(line, at + length(marker))
      return rest == "" || substr(rest, 1, 2) == " (" || substr(rest, 1, 8) == ", where "
    }
    function finish(outcome) {
      file = folder "/" escaped "." outcome
      printf "%s", text > file
      close(file)
      if (outcome == "passed" || outcome == "skipped") {
        count = split(unaccounted, lines, "\n")
        for (i = 1; i < count; ++i) print lines[i] " (in " name ", which " outcome ")" > reports
      } else if (outcome == "failed") failed += 1
      else unfinished += 1
      name = ""
      text = ""
      unaccounted = ""
    }
    BEGIN {
      reports = folder "/reports"
      printf "" > reports
    }
    {
      at = index($0, "[ RUN      ] ")
      if (at > 0 && substr($0, at + 13) !~ / /) {
        if (name != "") finish("unfinished")
        name = substr($0, at + 13)
        escaped = name
        gsub("/", "%", escaped)
        cases += 1
      }
      if ($0 ~ /SUMMARY: [A-Za-z]*Sanitizer:/) {
        if (name == "") print $0 " (outside every case)" > reports
        else unaccounted = unaccounted $0 "\n"
      }
      if (name == "") next
      text = text $0 "\n"
      if (ends($0, "[       OK ] " name)) finish("passed")
      else if (ends($0, "[  FAILED  ] " name)) finish("failed")
      else if (ends($0, "[  SKIPPED ] " name)) finish("skipped")
    }
    END {
      if (name != "") finish("unfinished")
      print cases + 0, failed + 0, unfinished + 0 > (folder "/counts")
    }' "$folder/log"; then
    echo "batched_gtest: could not file the cases of $folder/log" >&2
    exit 1
  fi
  # Written last: the batch is complete.
  echo "$status" >"$folder/status.tmp" && mv "$folder/status.tmp" "$folder/status" || exit 1
  read -r cases failed unfinished <"$folder/counts" || exit 1
  echo "$cases cases of $program (shard $shard of $shards) ran in one process," \
    "exit status $status: $folder/log"
  # A failure that belongs to no single case is the batch test's own.
  own=
  if [ "$status" != 0 ] && [ "$cases" = 0 ]; then
    own="no case ran, and the process ended with exit status $status"
  elif [ "$status" != 0 ] && [ "$failed" = 0 ] && [ "$unfinished" = 0 ]; then
    own="every case that ran passed, but the process ended with exit status $status"
  elif [ "$status" -gt 128 ] && [ "$unfinished" = 0 ]; then
    own="the process died after its last case, with exit status $status (signal $((status - 128)))"
  fi
  if [ -s "$folder/reports" ]; then
    own="${own:+$own; }a sanitizer's report that no failed case accounts for"
  fi
  if [ -z "$own" ]; then
    exit 0
  fi
  echo "batched_gtest: the process that ran the cases together ended in a failure that belongs to no single" \
    "case: $own; its whole output: $folder/log" >&2
  if [ -s "$folder/reports" ]; then
    echo "The sanitizers' reports there:"
    cat "$folder/reports"
  fi
  echo "The end of its output:"
  tail -n 40 "$folder/log"
  exit 1
fi

results="$1" program="$2"
shift 2
name=
for argument in "$@"; do
  case "$argument" in
    --gtest_filter=*) name="${argument#--gtest_filter=}" ;;
    --gtest_list_tests) name= ; break ;;
  esac
done
if [ -z "$name" ] || [ "${ZYK_TEST_BATCH:-0}" != 1 ]; then
  exec "$program" "$@"
fi

# Builtins only from here: a case's test starts a process of its own, and
# every further one costs as much again.
escaped="${name//\//%}"
for status_file in "$results"/*/status; do
  [ -f "$status_file" ] && [ "$status_file" -nt "$program" ] || continue
  folder="${status_file%/status}"
  outcome=
  for candidate in passed skipped failed unfinished; do
    if [ -f "$folder/$escaped.$candidate" ]; then
      outcome="$candidate"
      break
    fi
  done
  [ -n "$outcome" ] || continue
  output="$folder/$escaped.$outcome"
  read -r status <"$status_file"
  case "$outcome" in
    passed | skipped)
      if [ "$status" = 0 ] && [ ! -s "$folder/reports" ]; then
        echo "(run in one process with the other cases of the program: $folder/log)"
        while IFS= read -r line || [ -n "$line" ]; do printf '%s\n' "$line"; done <"$output"
        exit 0
      fi
      echo "(the process that ran the cases of the program together ended with exit status $status:" \
        "$folder/log; a failure of its own fails its batch test, a failed case's test fails; this case" \
        "runs again alone, and fails if the failure comes back)"
      ;;
    failed | unfinished)
      while IFS= read -r line || [ -n "$line" ]; do printf '%s\n' "$line"; done <"$output"
      if [ "$outcome" = unfinished ]; then
        where="the process that ran the cases of the program together ended in this case with exit status $status"
      else
        where="this case failed in the process that ran the cases of the program together"
      fi
      echo "batched_gtest: $where; its whole output: $folder/log" >&2
      echo "(the case runs again alone, to tell a fault of its own from one that depends on the cases before it)"
      "$program" "$@"
      alone=$?
      if [ "$alone" = 0 ]; then
        echo "batched_gtest: $name is order-dependent: it failed in the batch and passed alone; it depends on" \
          "what the cases before it in $folder/log left behind" >&2
      else
        echo "batched_gtest: $name failed alone too (exit status $alone)" >&2
      fi
      exit 1
      ;;
  esac
  break
done
exec "$program" "$@"
