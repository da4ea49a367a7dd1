#!/usr/bin/env bash
# Runs scripts/run.sh from another folder, as a user does: relative paths in
# the options are the caller's, the terminal shows the viewer's result lines
# but not its information records, the whole output is in the log that the
# last line names, and the exit status is the viewer's. A sanitizer's report
# in the viewer's output fails a run, whatever its exit status (the test
# kit's zyk_sanitizer_report_check).
# Usage: run_script_tests.sh <build folder holding viewer/zyk_viewer> <zyk_sanitizer_report_check>
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$1"
REPORT_CHECK="$2"
# shellcheck source=checks.sh
. "$ROOT/scripts/tests/checks.sh"

# run <name> <options...>: run.sh from $WORK/caller; its terminal output in
# $WORK/<name>.out, its status in $status.
run() {
  local name="$1"
  shift
  (cd "$WORK/caller" && ZYK_RUN_BUILD_DIR="$BUILD" ZYK_RUN_RESULT_DIR="$WORK/results" \
    ASAN_OPTIONS=detect_leaks=0 "$ROOT/scripts/run.sh" "$@") >"$WORK/$name.out" 2>&1
  status=$?
  "$REPORT_CHECK" "$WORK/results/zyk_viewer.log" || fail "$name: the viewer's output holds a sanitizer's report"
}

LOG="$WORK/results/zyk_viewer.log"
last_line_names_the_log() {
  [ "$(tail -n 1 "$WORK/$1.out")" = "The viewer's whole output: $LOG" ] ||
    fail "$1: the last line does not name the log: $(tail -n 1 "$WORK/$1.out")"
}

mkdir -p "$WORK/caller"
cp "$ROOT/tests/images/drawn_face.jpg" "$WORK/caller/face.jpg"
ln -s "$ROOT/tests/effects/graded_texture" "$WORK/caller/effect"

# A picture, an effect and a result folder, all relative to the caller.
run picture -e effect -p face.jpg --result-dir out
[ "$status" -eq 0 ] || fail "picture: exit status $status: $(cat "$WORK/picture.out")"
[ -s "$WORK/caller/out/face_processed.jpg" ] || fail "picture: no out/face_processed.jpg in the caller's folder"
grep -q "image name: " "$WORK/picture.out" || fail "picture: the result line is not shown: $(cat "$WORK/picture.out")"
grep -q "|INFO\]" "$WORK/picture.out" && fail "picture: information records reach the terminal"
grep -q "|INFO\]" "$LOG" || fail "picture: the log lacks the information records"
last_line_names_the_log picture

# A missing relative path: the viewer's own refusal and exit status.
run missing -p no_such_clip.mp4
# 105: the command line parser's code for a value its check refuses.
[ "$status" -eq 105 ] || fail "missing: exit status $status, not the parser's 105"
grep -q "no_such_clip.mp4" "$WORK/missing.out" || fail "missing: the refusal is not shown: $(cat "$WORK/missing.out")"
last_line_names_the_log missing

run help --help
[ "$status" -eq 0 ] || fail "help: exit status $status"
grep -q -- "--process" "$WORK/help.out" || fail "help: no option list: $(cat "$WORK/help.out")"
last_line_names_the_log help

finish "run script tests passed"
