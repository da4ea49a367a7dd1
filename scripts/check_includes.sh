#!/usr/bin/env bash
# Compiles every header of the source tree alone: a translation unit that
# includes only that header, with the compile command of a unit of the build
# that includes it (so with its include folders, definitions and warnings),
# checked for syntax and meaning without making code. A header that needs
# another one it does not include fails here, whichever order the build's
# units include them in. (A source that leans on what an earlier source of
# its unity batch included is caught by a build without unity sources, such
# as the tsan preset's.)
#
#   scripts/check_includes.sh <build folder> [jobs]
#
# The build folder must be built (Ninja): its dependency log says which unit
# includes which header. Headers below libs/, tools/ and viewer/ that no
# built unit includes are not checked; they are named. Results are kept in
# <build folder>/include_check, so that a second run checks only the headers
# that changed, or whose own includes changed. Exit status 1 when a header
# does not compile alone (the compiler's messages name it), 2 on wrong use.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 <build folder> [jobs]" >&2
  exit 2
fi
BUILD="$(cd "$1" && pwd)"
jobs="${2:-$(nproc)}"
if [ ! -f "$BUILD/build.ninja" ] || [ ! -f "$BUILD/compile_commands.json" ]; then
  echo "$0: $BUILD is not a configured Ninja build folder with compile_commands.json" >&2
  exit 2
fi
work="$BUILD/include_check"
mkdir -p "$work/units"

# Each unit's headers from Ninja's dependency log, as "object<TAB>path"
# (paths as the log has them, relative to the build folder or absolute).
ninja -C "$BUILD" -t deps | awk '
  /^[^ ].*: #deps / { object = $0; sub(/: #deps .*/, "", object); next }
  /^    / { path = $0; sub(/^ +/, "", path); print object "\t" path }
' >"$work/deps.tsv"

# The headers of this source tree (not of the build folder, fetched packages
# or the system), each resolved once: links of the public include roots
# lead to the source files.
cut -f2 "$work/deps.tsv" | sort -u | grep -E '\.(h|hpp)$' >"$work/paths.txt" || true
(cd "$BUILD" && xargs -r -d '\n' realpath -e -- <"$work/paths.txt") >"$work/real.txt"
if [ "$(wc -l <"$work/paths.txt")" -ne "$(wc -l <"$work/real.txt")" ]; then
  echo "$0: a header named in the dependency log of $BUILD is gone; rebuild first" >&2
  exit 2
fi
paste "$work/paths.txt" "$work/real.txt" | awk -F '\t' -v root="$ROOT/" -v build="$BUILD/" '
  index($2, root) == 1 && index($2, build) != 1 && index($2, root ".deps/") != 1 && index($2, root "build/") != 1 {
    print $1 "\t" substr($2, length(root) + 1)
  }
' >"$work/ours.tsv"

# Every C++ unit's command without its output and input:
# "object<TAB>command".
awk '
  /^  "command": "/ {
    command = $0
    sub(/^  "command": "/, "", command)
    sub(/",?$/, "", command)
    gsub(/\\"/, "\"", command)
    gsub(/\\\\/, "\\", command)
    object = command
    if (!sub(/.* -o /, "", object)) next
    sub(/ .*/, "", object)
    sub(/ -o [^ ]+/, "", command)
    sub(/ -c [^ ]+$/, "", command)
    if (command ~ / -std=c\+\+/) print object "\t" command
  }
' "$BUILD/compile_commands.json" >"$work/commands.tsv"

# For each header the first unit (in the log's order) that includes it and
# has a command; one Ninja edge per header, whose unit includes the header
# alone.
awk -F '\t' -v work="$work" -v root="$ROOT" '
  function ninja_escape(text) { gsub(/\$/, "$$", text); return text }
  function ninja_path(text) { text = ninja_escape(text); gsub(/ /, "$ ", text); gsub(/:/, "$:", text); return text }
  FILENAME == ARGV[1] { command[$1] = $2; next }
  FILENAME == ARGV[2] { ours[$1] = $2; next }
  ($2 in ours) && ($1 in command) && !(ours[$2] in chosen) {
    header = ours[$2]
    chosen[header] = 1
    count++
    unit = work "/units/" count ".cpp"
    text = "#include \"" root "/" header "\""
    current = ""
    if ((getline current < unit) > 0 && current == text) {
      close(unit)
    } else {
      close(unit)
      print text > unit
      close(unit)
    }
    edges = edges "build " ninja_path(work "/units/" count ".ok") ": alone " ninja_path(unit) "\n"
    edges = edges "  header = " ninja_escape(header) "\n"
    edges = edges "  unit_command = " ninja_escape(command[$1]) "\n"
  }
  END {
    print "# Written by scripts/check_includes.sh: each header of the source tree alone." > work "/build.ninja"
    print "builddir = " ninja_escape(work) > work "/build.ninja"
    print "rule alone" > work "/build.ninja"
    print "  command = $unit_command -fsyntax-only -MD -MF $out.d -MT $out -x c++ $in && touch $out" > work "/build.ninja"
    print "  depfile = $out.d" > work "/build.ninja"
    print "  deps = gcc" > work "/build.ninja"
    print "  description = alone: $header" > work "/build.ninja"
    printf "%s", edges > work "/build.ninja"
    print count + 0 > work "/count.txt"
  }
' "$work/commands.tsv" "$work/ours.tsv" "$work/deps.tsv"

checked="$(cat "$work/count.txt")"
(cd "$ROOT" && find libs tools viewer -type f \( -name '*.h' -o -name '*.hpp' \)) | sort >"$work/tree.txt"
cut -f2 "$work/ours.tsv" | sort -u | comm -23 "$work/tree.txt" - >"$work/unchecked.txt"
echo "include check: $checked headers are included by built units; each compiles alone:"
if [ -s "$work/unchecked.txt" ]; then
  echo "include check: not included by any built unit, so not checked: $(paste -sd ' ' "$work/unchecked.txt")"
fi
cd "$BUILD"
if ! ninja -f "$work/build.ninja" -j "$jobs" -k 0 --quiet; then
  echo "include check: FAILED: the headers above do not compile alone" >&2
  exit 1
fi
echo "include check: passed ($checked headers)"
