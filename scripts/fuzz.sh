#!/usr/bin/env bash
# Builds one fuzz target with clang and libFuzzer and runs it.
# Usage: scripts/fuzz.sh <target> <seconds> <corpus dir> [libFuzzer options]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="$1"
seconds="$2"
corpus="$3"
shift 3

"$ROOT/scripts/setup.sh"
need=()
for p in clang-14 libclang-rt-14-dev; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)" = "installed" ] || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo_cmd=(); else sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

BUILD_DIR="${BUILD_DIR:-$ROOT/build/fuzz}"
cmake --preset fuzz -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" --target "$target"
work="$(mktemp -d)"
cp -r "$corpus"/. "$work"/ 2>/dev/null || true
exe="$(find "$BUILD_DIR" -type f -name "$target" -perm -u+x | head -n1)"
"$exe" -max_total_time="$seconds" "$@" "$work" "$corpus"
rm -rf "$work"
