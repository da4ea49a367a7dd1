#!/usr/bin/env bash
# Holds the door of every file the viewer and the engine read
# (libs/utils/zyk/utils/regular_file.hpp): fails when source code of libs/ or
# viewer/ opens or reads a file any other way. Each file that may do so is
# named in scripts/file_door_exceptions.txt with the number of such lines it
# holds and why; a new one fails the check, and so does a count that no
# longer holds. Test code, benchmarks, fuzzers, tools run by hand and the
# test kit (libs/testing) are left out. Comment lines are not looked at.
#
# check_file_door.sh [root] (the repository by default)
set -uo pipefail

ROOT="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
EXCEPTIONS="${ZYK_FILE_DOOR_EXCEPTIONS:-$ROOT/scripts/file_door_exceptions.txt}"

# What opens or reads a file by its name: streams, C and POSIX opens (not
# those that create or write), picture, font, sound, video and model readers
# that take a name, memory maps and copies.
READS='\b(std::)?(ifstream|fstream|basic_ifstream|basic_fstream)\b'
READS+='|\b(fopen|freopen)\([^;]*"r'
READS+='|(^|[^A-Za-z0-9_>])::open(at|at2)?\(|\bopen(at|at2)?\([^;]*O_(RDONLY|RDWR|PATH)|\bsyscall\([^;]*openat2'
READS+='|(\.|->)open\([^;]*std::ios::in'
READS+='|cv::imread|\bimread\(|cv::VideoCapture\(\s*[a-z_]*(path|file|name)|\.open\([^;]*cv::CAP_'
READS+='|\bstbi_(load|load_16|loadf|info|is_hdr)(_from_file)?\('
READS+='|\bFT_New_Face\b|\bsf_open\b|\bavformat_open_input\b|\bavio_open2?\b'
READS+='|\bmmap\('
READS+='|\b(std::filesystem|fs)::copy(_file)?\('
READS+='|BuildFromFile'
# Opens that only create or write.
WRITES='O_WRONLY|O_CREAT|AVIO_FLAG_WRITE|\bofstream\b'

status=0
declare -A allowed
if [ ! -r "$EXCEPTIONS" ]; then
  echo "check_file_door: cannot read the exceptions $EXCEPTIONS" >&2
  exit 2
fi
while read -r path count _; do
  case "$path" in '' | '#'*) continue ;; esac
  allowed["$path"]="$count"
done <"$EXCEPTIONS"

declare -A found
cd "$ROOT" || exit 2
while IFS= read -r -d '' file; do
  lines="$(grep -nE "$READS" "$file" | grep -vE '^[0-9]+:\s*(//|\*|/\*|#\s*include)' | grep -vE "$WRITES")"
  [ -z "$lines" ] && continue
  found["$file"]="$(printf '%s\n' "$lines" | wc -l)"
  if [ -z "${allowed[$file]:-}" ]; then
    echo "check_file_door: $file opens or reads a file outside the door (zyk/utils/regular_file.hpp):" >&2
    printf '  %s\n' "$lines" >&2
    status=1
  elif [ "${found[$file]}" != "${allowed[$file]}" ]; then
    echo "check_file_door: $file has ${found[$file]} lines that open or read a file outside the door, its" \
      "exception in $(basename "$EXCEPTIONS") says ${allowed[$file]}:" >&2
    printf '  %s\n' "$lines" >&2
    status=1
  fi
done < <(find libs viewer \( -path '*/tests' -o -path '*/test' -o -path '*/benchmarks' -o -path '*/fuzz' \
  -o -path '*/tools' -o -path libs/testing \) -prune -o -type f \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.c' -o -name '*.h' \) -print0 | sort -z)

for file in "${!allowed[@]}"; do
  if [ -z "${found[$file]:-}" ]; then
    echo "check_file_door: $file is an exception in $(basename "$EXCEPTIONS") but reads nothing outside the door:" \
      "remove it there" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "check_file_door: every file is read through the door or a named exception"
exit "$status"
