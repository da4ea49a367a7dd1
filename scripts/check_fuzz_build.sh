#!/usr/bin/env bash
# Checks that the fuzz targets compile in the `fuzz` preset (clang with
# libFuzzer), which no other build uses: clang refuses some code that GCC
# takes, and some sources compile there with options of their own. Each
# unit is compiled with its exact command from that preset, checked for
# syntax and meaning without making code (-fsyntax-only).
#
#   scripts/check_fuzz_build.sh [--all] <folder> [jobs]
#
# <folder> is the fuzz preset's build folder, configured here when it is not
# yet. By default the units checked are the fuzz targets' own sources and
# every unit compiled with options other than the rest of its target's (the
# sources that include the reflection library are C++17 under clang): a few
# CPU-minutes less than every unit, cheap enough for each test run.
# --all checks every unit the fuzz targets are built from. The files the
# build generates before compiling (shaders, patched sources) are made first.
# Exit status 1 when a unit does not compile (the compiler's messages name
# it), 2 on wrong use or when the folder cannot be configured.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
all=0
if [ "${1:-}" = --all ]; then
  all=1
  shift
fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 [--all] <folder> [jobs]" >&2
  exit 2
fi
BUILD="$(realpath -m "$1")"
jobs="${2:-$(nproc)}"

mkdir -p "$(dirname "$BUILD")"
if [ ! -f "$BUILD/build.ninja" ]; then
  if ! (cd "$ROOT" && cmake --preset fuzz -B "$BUILD") >"$BUILD.configure.log" 2>&1; then
    echo "$0: the fuzz preset cannot be configured in $BUILD: $BUILD.configure.log" >&2
    tail -n 20 "$BUILD.configure.log" >&2
    exit 2
  fi
  rm -f "$BUILD.configure.log"
fi
# A changed CMakeLists.txt, or a source come or gone, configures it again.
ninja -C "$BUILD" build.ninja >/dev/null || exit 2
read -r -a targets <"$BUILD/zyk_fuzz_targets.txt" || true
if [ "${#targets[@]}" = 0 ]; then
  echo "$0: $BUILD/zyk_fuzz_targets.txt names no fuzz target" >&2
  exit 2
fi
work="$BUILD/fuzz_check"
rm -rf "$work"
mkdir -p "$work"

# Every unit the fuzz targets are built from: "target<TAB>command", the
# command without its output, dependency file and compiler launcher.
ninja -C "$BUILD" -t commands "${targets[@]}" | awk '
  /clang[^ ]* .* -c / && match($0, /CMakeFiles\/[^ \/]+\.dir\//) {
    target = substr($0, RSTART + 11, RLENGTH - 16)
    command = $0
    gsub(/ -o [^ ]+| -MD| -MT [^ ]+| -MF [^ ]+/, "", command)
    sub(/(env CCACHE_DEPEND=1 )?[^ ]*ccache /, "", command)
    print target "\t" command " -fsyntax-only"
  }' | sort -u >"$work/units.tsv"

# The units to check: all, or the fuzz targets' own and those whose options
# differ from the rest of their target's (their command with its source
# taken out is not the one most of the target's units share).
if [ "$all" = 1 ]; then
  cut -f2 "$work/units.tsv" >"$work/selected.txt"
else
  awk -F '\t' -v own=" ${targets[*]} " '
    {
      target[NR] = $1
      command[NR] = $2
      options = $2
      sub(/ -c [^ ]+/, "", options)
      shape[NR] = options
      count[$1 "\t" options] += 1
      if (count[$1 "\t" options] > most[$1]) most[$1] = count[$1 "\t" options]
    }
    END {
      for (i = 1; i <= NR; ++i) {
        if (index(own, " " target[i] " ") > 0 || count[target[i] "\t" shape[i]] < most[target[i]]) print command[i]
      }
    }' "$work/units.tsv" >"$work/selected.txt"
fi

# What the units include that the build generates.
cut -f1 "$work/units.tsv" | sort -u | sed 's/^/cmake_object_order_depends_target_/' >"$work/order.txt"
if ! xargs -a "$work/order.txt" ninja -C "$BUILD" >"$work/generate.log" 2>&1; then
  echo "$0: the build's generated files cannot be made: $work/generate.log" >&2
  tail -n 20 "$work/generate.log" >&2
  exit 1
fi

echo "checking $(wc -l <"$work/selected.txt") of the $(wc -l <"$work/units.tsv") units of ${#targets[@]} fuzz targets"
# Each unit's messages go to a file of its own, named by its line; a unit
# that fails leaves a .failed mark.
awk '{ print NR "\t" $0 }' "$work/selected.txt" | xargs -P "$jobs" -d '\n' -n 1 bash -c '
  line="${1%%$'"'"'\t'"'"'*}"
  command="${1#*$'"'"'\t'"'"'}"
  bash -c "$command" >"$0/$line.out" 2>&1 || touch "$0/$line.failed"' "$work"
failed=0
for mark in "$work"/*.failed; do
  [ -e "$mark" ] || continue
  failed=$((failed + 1))
  unit="${mark%.failed}"
  echo "FAILED: $(sed -n "${unit##*/}p" "$work/selected.txt" | grep -o ' -c [^ ]*' | cut -c5-)"
  cat "$unit.out"
done
if [ "$failed" -gt 0 ]; then
  echo "$failed units of the fuzz targets do not compile with clang" >&2
  exit 1
fi
echo "every unit checked compiles with clang"
