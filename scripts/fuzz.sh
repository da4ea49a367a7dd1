#!/usr/bin/env bash
# Builds one fuzz target with clang and libFuzzer and runs it.
# Usage: scripts/fuzz.sh <target> <seconds> <corpus dir> [libFuzzer options]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="$1"
seconds="$2"
corpus="$3"
shift 3

# clang and libFuzzer come with what the set-up script installs.
"$ROOT/scripts/setup.sh"

# From any folder: the preset is the source tree's, the paths the caller's.
BUILD_DIR="$(realpath -m "${BUILD_DIR:-$ROOT/build/fuzz}")"
(cd "$ROOT" && cmake --preset fuzz -B "$BUILD_DIR" >/dev/null)
cmake --build "$BUILD_DIR" --target "$target"
work="$(mktemp -d)"
cp -r "$corpus"/. "$work"/ 2>/dev/null || true
exe="$(find "$BUILD_DIR" -type f -name "$target" -perm -u+x | head -n1)"
"$exe" -max_total_time="$seconds" "$@" "$work" "$corpus"
rm -rf "$work"
