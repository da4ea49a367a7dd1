#!/usr/bin/env bash
# Measures what a cold CI run costs: `.ci/run` (or the command given) with an
# empty ccache of its own and build folders of its own in a scratch folder,
# so that nothing of earlier builds is reused and nothing of yours is touched.
# Prints the wall time, the CPU time (user + sys, every process of the run)
# and half the CPU time: the estimate for a machine with two cores, which can
# do no better than keeping both busy all the time.
#
#   scripts/ci_cost.sh [command [arguments]]    default: .ci/run
#
# ZYK_CI_COST_DIR names the scratch folder (default: a new one under
# $TMPDIR); its build folders are removed at the end unless ZYK_CI_COST_KEEP=1.
# The exit status is the command's.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SCRATCH="${ZYK_CI_COST_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/ci_cost.XXXXXX")}"
mkdir -p "$SCRATCH/ccache"
SCRATCH="$(cd "$SCRATCH" && pwd)"

if [ "$#" -eq 0 ]; then
  set -- "$ROOT/.ci/run"
fi

# The command's build folders (scripts/test.sh and .ci/run take them from
# these variables) and its cache.
export CCACHE_DIR="$SCRATCH/ccache"
export BUILD_DIR="$SCRATCH/dev"
export RELEASE_BUILD_DIR="$SCRATCH/release"
rm -rf "$BUILD_DIR" "$RELEASE_BUILD_DIR" "${CCACHE_DIR:?}"/*

echo "ci_cost: running $* cold (log: $SCRATCH/log)"
# The shell's own timing counts the CPU time of every process of the run
# that was waited for (the compilers, linkers and tests included); GNU time
# is not on a fresh machine.
TIMEFORMAT='%3R %3U %3S'
set +e
{ time "$@" >"$SCRATCH/log" 2>&1; } 2>"$SCRATCH/time"
status=$?
set -e

read -r wall user sys < <(tail -n 1 "$SCRATCH/time")
hms() { awk -v s="$1" 'BEGIN { s = int(s + 0.5); printf "%d:%02d:%02d", s / 3600, (s % 3600) / 60, s % 60 }'; }
cpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.0f", u + s }')"
half="$(awk -v c="$cpu" 'BEGIN { printf "%.0f", c / 2 }')"
dev_size="$(du -sh "$BUILD_DIR" 2>/dev/null | cut -f1 || echo -)"
release_size="$(du -sh "$RELEASE_BUILD_DIR" 2>/dev/null | cut -f1 || echo -)"

printf 'exit status       %s\n' "$status"
printf 'wall time         %s (%.0f s) on %s cores\n' "$(hms "$wall")" "$wall" "$(nproc)"
printf 'CPU time          %s (%s s: user %.0f s + sys %.0f s)\n' "$(hms "$cpu")" "$cpu" "$user" "$sys"
printf '2-core estimate   %s (%s s, CPU time / 2)\n' "$(hms "$half")" "$half"
printf 'build folders     dev %s, release %s\n' "$dev_size" "$release_size"
tail -n 3 "$SCRATCH/log" | sed 's/^/last lines: /'

if [ "${ZYK_CI_COST_KEEP:-}" != 1 ]; then
  rm -rf "$BUILD_DIR" "$RELEASE_BUILD_DIR" "$CCACHE_DIR"
fi
exit "$status"
