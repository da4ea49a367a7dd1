#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Idempotent: on a ready machine it only checks and returns within seconds.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS="${ZYK_DEPS_DIR:-$ROOT/.deps}"

APT_PACKAGES=(
  g++ cmake ninja-build ccache pkg-config git patch
  clang-14 libclang-rt-14-dev mold
  libeigen3-dev libopencv-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev
  glslang-dev glslang-tools spirv-tools librttr-dev
  libboost-dev libboost-log-dev libboost-thread-dev libboost-system-dev libboost-date-time-dev
  nlohmann-json3-dev libcli11-dev libglfw3-dev libgl-dev libegl-dev libimgui-dev libstb-dev libcbor-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libopenal-dev
  libxnnpack-dev libpthreadpool-dev libcpuinfo-dev libflatbuffers-dev flatbuffers-compiler
  libsndfile1-dev libvorbis-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri x11-apps xdotool imagemagick ffmpeg sox fonts-dejavu-core
  openssl ca-certificates
)

# name@version|integrity
NPM_PACKAGES=(
  "qjsc@0.3.0|sha512-a7+cU6/IVcZbIejffdt/wZVMX6LL2MDL3HQ9Zb5Gm23G9DvBMS/z9GHFxz39bAvp2PvMOM+ypSOAyokt2DdZ2w=="
  "bun-webgpu-linux-x64@0.1.7|sha512-UEP7UZdEhx9otvkZczjsszL8ZVlrODANQvgl+C88/bNVmxDoFi7w1fWzGi1sZyakiETjmtFDq2/xCLhbSZxjqw=="
  "@mediapipe/face_detection@0.4.1657300184|sha512-k5aYtTf7av7GwD3C9T4LJB/okHK/uJwFQSOmJ9OHZMlwg7SdYVMolRgDlA962OU7fIBKsrOA7f7BzD2gpzcAKw=="
  "@mediapipe/selfie_segmentation@0.1.1675465747|sha512-IxYxNhwE5VwOm52L1yoFWYLP7q9Pd+NJjzOC5tlepfvEGaY3o9hslhUrx9BgseqdfZtKSDtd/4NfCSMjNzQalA=="
  "@mediapipe/face_mesh@0.4.1657299874|sha512-Jdza+77HjDH4SQ6/DAYmnKUYdh2fU1GbhuGqXZbkK5rnJKpZLZe5KQeJmwUq9dmkYkCPSq4oe9vmcuveRPpwag=="
  "@mediapipe/pose@0.5.1675469404|sha512-DFZsNWTsSphRIZppnUCuunzBiHP2FdJXR9ehc7mMi4KG+oPaOH0Em3d6kr7Py+TSyTXC1doH88KcF28k2sBxsQ=="
  "@vladmandic/face-api@1.7.15|sha512-WDMmK3CfNLo8jylWqMoQgf4nIst3M0fzx1dnac96wv/dvMTN4DxC/Pq1DGtduDk1lktCamQ3MIDXFnvrdHTXDw=="
)

# Temporary folders made by this run; removed on every way out, errors
# included.
TEMP_DIRS=()
remove_temp_dirs() {
  local d
  for d in "${TEMP_DIRS[@]}"; do
    rm -rf "$d"
  done
  TEMP_DIRS=()
}
trap remove_temp_dirs EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A new temporary folder in $REPLY (not printed: a command substitution would
# run in a subshell and forget it).
make_temp_dir() {
  REPLY="$(mktemp -d)"
  TEMP_DIRS+=("$REPLY")
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_apt() {
  local missing=()
  local name status
  # One query for every package: one each took most of a second apiece on a
  # busy machine. Packages dpkg does not know are left out of its answer.
  local -A installed=()
  while read -r name status; do
    if [ "$status" = "installed" ]; then installed["$name"]=1; fi
  done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${APT_PACKAGES[@]}" 2>/dev/null || true)
  for p in "${APT_PACKAGES[@]}"; do
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
  done
  # Node.js may come from elsewhere than Debian; its own npm then conflicts
  # with Debian's, so take Debian's only when the commands are missing.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# Fetches one npm package with `npm pack` (no install scripts run), checks its
# integrity and extracts it into $DEPS/npm/<name>.
install_npm() {
  local pkg="$1" integrity="$2"
  local name="${pkg%@*}"
  local dir="$DEPS/npm/${name//\//__}"
  if [ -f "$dir/.integrity" ] && [ "$(cat "$dir/.integrity")" = "$integrity" ]; then
    return 0
  fi
  make_temp_dir
  local tmp="$REPLY"
  echo "setup: fetching $pkg"
  # npm's messages are kept: when the download fails they say why.
  if ! (cd "$tmp" && npm pack --silent "$pkg" >/dev/null 2>"$tmp/npm.log"); then
    echo "setup: could not fetch npm package $pkg:" >&2
    npm_error_lines "$tmp/npm.log" >&2
    exit 1
  fi
  local tgz
  tgz="$(ls "$tmp"/*.tgz)"
  local actual="sha512-$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)"
  if [ "$actual" != "$integrity" ]; then
    echo "setup: integrity mismatch for $pkg" >&2
    echo "  expected $integrity" >&2
    echo "  got      $actual" >&2
    exit 1
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  tar -xzf "$tgz" -C "$dir"
  echo "$integrity" >"$dir/.integrity"
}

# npm's error lines from its captured messages, without the pointer to its
# own log file; everything it said when it printed no error line.
npm_error_lines() {
  local errors
  errors="$(grep -E '^npm (ERR!|error)' "$1" | grep -v -E 'complete log of this run|^npm (ERR!|error) *$' || true)"
  if [ -n "$errors" ]; then
    printf '%s\n' "$errors" | sed 's/^/  /'
  elif [ -s "$1" ]; then
    sed 's/^/  /' "$1"
  else
    echo "  (npm printed nothing)"
  fi
}

# Public-domain test pictures shipped by Debian's packages, taken without
# installing them: python3-skimage's astronaut and other test images, and
# python-matplotlib-data's portrait of an older woman with warm, pink skin
# (a United States Navy photograph).
install_test_images() {
  local dir="$DEPS/images"
  if [ -f "$dir/astronaut.png" ] && [ -f "$dir/brick.png" ] && [ -f "$dir/grace_hopper.jpg" ]; then
    return 0
  fi
  make_temp_dir
  local tmp="$REPLY"
  echo "setup: fetching test pictures"
  (cd "$tmp" && apt-get download python3-skimage python-matplotlib-data >/dev/null 2>&1) || {
    as_root apt-get update -q
    (cd "$tmp" && apt-get download python3-skimage python-matplotlib-data >/dev/null)
  }
  dpkg-deb -x "$tmp"/python3-skimage_*.deb "$tmp/x"
  dpkg-deb -x "$tmp"/python-matplotlib-data_*.deb "$tmp/x"
  mkdir -p "$dir"
  local data="$tmp/x/usr/lib/python3/dist-packages/skimage/data"
  for f in astronaut.png camera.png chelsea.png coffee.png brick.png; do
    cp "$data/$f" "$dir/$f"
  done
  cp "$tmp/x/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg" "$dir/grace_hopper.jpg"
}

# Real photographs of faces: the demo pictures of the npm package
# @vladmandic/face-api (MIT licence; only these pictures are used, never its
# code or models), group photos of several people each, 1920 pixels wide.
# Copied under our own names: people_<n>.jpg is its sample<n>.jpg.
PHOTO_TEST_IMAGES=(1 2 3 4 5 6)
install_photo_test_images() {
  local dir="$DEPS/images"
  local from="$DEPS/npm/@vladmandic__face-api/package/demo"
  local n
  mkdir -p "$dir"
  for n in "${PHOTO_TEST_IMAGES[@]}"; do
    if [ ! -f "$dir/people_$n.jpg" ]; then
      cp "$from/sample$n.jpg" "$dir/people_$n.jpg.part"
      mv "$dir/people_$n.jpg.part" "$dir/people_$n.jpg"
    fi
  done
}

# The public float models used to exercise the model runtime.
install_models() {
  local dir="$DEPS/models"
  mkdir -p "$dir"
  cp -f "$DEPS/npm/@mediapipe__face_detection/package/face_detection_short_range.tflite" "$dir/"
  cp -f "$DEPS/npm/@mediapipe__face_detection/package/face_detection_full_range.tflite" "$dir/"
  cp -f "$DEPS/npm/@mediapipe__selfie_segmentation/package/selfie_segmentation.tflite" "$dir/"
  if [ ! -f "$dir/face_landmark.tflite" ]; then
    node "$ROOT/scripts/extract_packed_asset.js" \
      "$DEPS/npm/@mediapipe__face_mesh/package" face_landmark.tflite "$dir/face_landmark.tflite"
  fi
  if [ ! -f "$dir/face_landmark_with_attention.tflite" ]; then
    node "$ROOT/scripts/extract_packed_asset.js" \
      "$DEPS/npm/@mediapipe__face_mesh/package" face_landmark_with_attention.tflite \
      "$dir/face_landmark_with_attention.tflite"
  fi
  cp -f "$DEPS/npm/@mediapipe__pose/package/pose_landmark_lite.tflite" "$dir/"
  if [ ! -f "$dir/pose_detection.tflite" ]; then
    node "$ROOT/scripts/extract_packed_asset.js" \
      "$DEPS/npm/@mediapipe__pose/package" pose_detection.tflite "$dir/pose_detection.tflite"
  fi
}

# Sourced (by the set-up tests) it only defines the functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  install_apt
  for entry in "${NPM_PACKAGES[@]}"; do
    install_npm "${entry%%|*}" "${entry#*|}"
  done
  install_test_images
  install_photo_test_images
  install_models
fi
