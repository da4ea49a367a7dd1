#!/usr/bin/env bash
# A fresh build folder: building the zyk_viewer target writes the adapted
# networks (flow/) and the head model (MoMoFTK) it tracks faces with, so that
# the viewer a newcomer builds first finds faces. The folder is configured
# against a models folder of its own that holds only the public models the
# adapters read; the commands of the target must include the adapters'
# writing into it. (Running them takes minutes: their list is enough.)
# Usage: viewer_build_test.sh <source folder>
set -euo pipefail

SOURCE="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

DEPS="$WORK/deps"
mkdir -p "$DEPS"
for sources in npm models; do
  [ -d "$SOURCE/.deps/$sources" ] || { echo "SKIP: the public models are missing (scripts/setup.sh)"; exit 0; }
  ln -s "$SOURCE/.deps/$sources" "$DEPS/$sources"
done

cmake -S "$SOURCE" -B "$WORK/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYK_BUILD_TESTS=OFF \
  -DZYK_BUILD_BENCHMARKS=OFF -DZYK_DEPS_DIR="$DEPS" >"$WORK/configure.log" 2>&1 ||
  { tail -n 30 "$WORK/configure.log"; fail "the fresh build folder could not be configured"; }

commands="$(ninja -C "$WORK/build" -t commands zyk_viewer)"
grep -qF "zyk_model_adapters $DEPS $DEPS" <<<"$commands" ||
  fail "building zyk_viewer does not run the model adapters into $DEPS"
for output in flow/ssd_uint8.tflite flow/landmarks_224.tflite flow/ftk_prior.tflite MoMoFTK/head.verts; do
  # The query is taken whole first: grep -q leaves at its first match, and
  # ninja, still writing into the closed pipe, would fail the pipeline.
  query="$(ninja -C "$WORK/build" -t query "$DEPS/$output")"
  grep -q "CUSTOM_COMMAND" <<<"$query" ||
    fail "$output is not written by a build step"
done
[ ! -e "$DEPS/flow" ] || fail "listing the commands wrote something"

echo "viewer build: zyk_viewer writes the adapted models and the head model"
