#!/usr/bin/env bash
# The source check that holds the door (scripts/check_file_door.sh): the
# repository passes it; in a stand-in tree, a read outside the door fails
# it naming the file and the line, unless the exceptions list the file with
# its count; a count that no longer holds and an exception for a file that
# reads nothing fail it too; comments, writes and test code are left alone.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=checks.sh
. "$ROOT/scripts/tests/checks.sh"

CHECK="$ROOT/scripts/check_file_door.sh"

"$CHECK" "$ROOT" >"$WORK/repository.out" 2>&1 || fail "the repository fails the check: $(cat "$WORK/repository.out")"

# run <exceptions text>: the check on the stand-in tree; status in $status,
# output in $WORK/out.
run() {
  printf '%s\n' "$1" >"$WORK/exceptions.txt"
  ZYK_FILE_DOOR_EXCEPTIONS="$WORK/exceptions.txt" "$CHECK" "$WORK/tree" >"$WORK/out" 2>&1
  status=$?
}

tree="$WORK/tree"
mkdir -p "$tree/libs/thing/zyk/thing" "$tree/libs/thing/tests" "$tree/viewer"
cat >"$tree/libs/thing/zyk/thing/loader.cpp" <<'SOURCE'
#include <fstream>
// std::ifstream in a comment is no read.
std::string load(const std::string& name)
{
    std::ifstream file(name);
    std::ofstream("written.txt") << "a write is no read";
    return {};
}
SOURCE
cat >"$tree/libs/thing/tests/loader_tests.cpp" <<'SOURCE'
std::ifstream test_code_reads("fixture.bin");
SOURCE
for reader in 'cv::imread(path)' 'stbi_load(name, &w, &h, &c, 4)' 'FT_New_Face(library, path, 0, &face)' \
  'sf_open(name, SFM_READ, &info)' 'avformat_open_input(&format, name, nullptr, nullptr)' \
  '::open(name, O_RDONLY)' 'std::fopen(name, "rb")'; do
  printf 'void f() { %s; }\n' "$reader" >"$tree/viewer/reader.cpp"
  run ""
  [ "$status" -ne 0 ] && grep -q "viewer/reader.cpp opens or reads a file outside the door" "$WORK/out" \
    || fail "$reader was not caught: $(cat "$WORK/out")"
done
printf 'void f() { int fd = ::open(name, O_WRONLY | O_CREAT, 0600); }\n' >"$tree/viewer/reader.cpp"

run ""
[ "$status" -ne 0 ] || fail "a read outside the door passed"
grep -q "libs/thing/zyk/thing/loader.cpp opens or reads a file outside the door" "$WORK/out" \
  || fail "the file was not named: $(cat "$WORK/out")"
grep -q "5:    std::ifstream file(name);" "$WORK/out" || fail "the line was not shown: $(cat "$WORK/out")"
grep -qE "tests/|reader.cpp|comment|written" "$WORK/out" && fail "test code, a write or a comment was caught: $(cat "$WORK/out")"

run "libs/thing/zyk/thing/loader.cpp 1 a stand-in's reason"
[ "$status" -eq 0 ] || fail "a named exception failed: $(cat "$WORK/out")"

run "libs/thing/zyk/thing/loader.cpp 2 a count that no longer holds"
[ "$status" -ne 0 ] && grep -q "has 1 lines" "$WORK/out" || fail "a wrong count passed: $(cat "$WORK/out")"

run "libs/thing/zyk/thing/loader.cpp 1 reason
viewer/gone.cpp 1 a file that reads nothing"
[ "$status" -ne 0 ] && grep -q "viewer/gone.cpp is an exception" "$WORK/out" || fail "a stale exception passed: $(cat "$WORK/out")"

finish "check_file_door: reads outside the door are caught, named exceptions pass"
