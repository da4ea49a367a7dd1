#!/usr/bin/env bash
# Measures what a cold CI run costs: `.ci/run`'s two parts, the test part
# (scripts/test.sh: dev build and every test) and the release part
# (.ci/release: the benchmarks, optimised), one after the other as `.ci/run`
# runs them, with an empty ccache of its own and build folders of its own in
# a scratch folder, so that nothing of earlier builds is reused and nothing
# of yours is touched. Given a command, it measures that command alone.
# Prints, per part and for the whole run, the wall time, the CPU time
# (user + sys, every process of the run) and half the CPU time: the estimate
# for a machine with two cores, which can do no better than keeping both
# busy all the time.
#
#   scripts/ci_cost.sh [command [arguments]]    default: .ci/run's two parts
#
# ZYK_CI_COST_DIR names the scratch folder (default: a new one under
# $TMPDIR); its build folders are removed at the end unless ZYK_CI_COST_KEEP=1.
# The release part runs even when the test part fails (its cost is still
# measured); the exit status is the first failing part's.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SCRATCH="${ZYK_CI_COST_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/ci_cost.XXXXXX")}"
mkdir -p "$SCRATCH/ccache"
SCRATCH="$(cd "$SCRATCH" && pwd)"

# The command's build folders (scripts/test.sh and .ci/release take them
# from these variables) and its cache.
export CCACHE_DIR="$SCRATCH/ccache"
export BUILD_DIR="$SCRATCH/dev"
export RELEASE_BUILD_DIR="$SCRATCH/release"
rm -rf "$BUILD_DIR" "$RELEASE_BUILD_DIR" "${CCACHE_DIR:?}"/*

hms() { awk -v s="$1" 'BEGIN { s = int(s + 0.5); printf "%d:%02d:%02d", s / 3600, (s % 3600) / 60, s % 60 }'; }

# Runs one part under the shell's own timing, which counts the CPU time of
# every process of the part that was waited for (the compilers, linkers and
# tests included); GNU time is not on a fresh machine. Adds to the totals.
total_wall=0 total_user=0 total_sys=0 status=0
measure() {
  local name="$1"
  shift
  echo "ci_cost: running $name cold: $* (log: $SCRATCH/$name.log)"
  local TIMEFORMAT='%3R %3U %3S' part_status wall user sys
  set +e
  { time "$@" >"$SCRATCH/$name.log" 2>&1; } 2>"$SCRATCH/$name.time"
  part_status=$?
  set -e
  read -r wall user sys < <(tail -n 1 "$SCRATCH/$name.time")
  report "$name" "$part_status" "$wall" "$user" "$sys"
  tail -n 3 "$SCRATCH/$name.log" | sed 's/^/  last lines: /'
  total_wall="$(awk -v a="$total_wall" -v b="$wall" 'BEGIN { print a + b }')"
  total_user="$(awk -v a="$total_user" -v b="$user" 'BEGIN { print a + b }')"
  total_sys="$(awk -v a="$total_sys" -v b="$sys" 'BEGIN { print a + b }')"
  if [ "$status" -eq 0 ]; then status=$part_status; fi
}

report() {
  local name="$1" part_status="$2" wall="$3" user="$4" sys="$5" cpu half
  cpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.0f", u + s }')"
  half="$(awk -v c="$cpu" 'BEGIN { printf "%.0f", c / 2 }')"
  printf '%s\n' "$name"
  printf '  exit status       %s\n' "$part_status"
  printf '  wall time         %s (%.0f s) on %s cores\n' "$(hms "$wall")" "$wall" "$(nproc)"
  printf '  CPU time          %s (%s s: user %.0f s + sys %.0f s)\n' "$(hms "$cpu")" "$cpu" "$user" "$sys"
  printf '  2-core estimate   %s (%s s, CPU time / 2)\n' "$(hms "$half")" "$half"
}

if [ "$#" -eq 0 ]; then
  # .ci/run's two parts, timed apart.
  measure tests "$ROOT/scripts/test.sh"
  measure release "$ROOT/.ci/release"
  report total "$status" "$total_wall" "$total_user" "$total_sys"
else
  measure command "$@"
fi

dev_size="$(du -sh "$BUILD_DIR" 2>/dev/null | cut -f1 || echo -)"
release_size="$(du -sh "$RELEASE_BUILD_DIR" 2>/dev/null | cut -f1 || echo -)"
printf 'build folders       dev %s, release %s\n' "$dev_size" "$release_size"

if [ "${ZYK_CI_COST_KEEP:-}" != 1 ]; then
  rm -rf "$BUILD_DIR" "$RELEASE_BUILD_DIR" "$CCACHE_DIR"
fi
exit "$status"
