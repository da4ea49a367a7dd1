#!/usr/bin/env bash
# Checks how scripts/setup.sh fetches one npm package, with a stand-in npm
# on PATH: a failed download names the package and npm's reason, a tarball
# with the wrong checksum is refused, a good one is unpacked, and no
# temporary folder is left behind on any of these paths.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=checks.sh
. "$ROOT/scripts/tests/checks.sh"

# The stand-in npm: `npm pack --silent <pkg>` fails like npm does for a
# missing package, or packs a small tarball.
mkdir -p "$WORK/bin" "$WORK/pkg/package"
echo '{"name": "good"}' >"$WORK/pkg/package/package.json"
tar -czf "$WORK/good.tgz" -C "$WORK/pkg" package
cat >"$WORK/bin/npm" <<STUB
#!/usr/bin/env bash
case "\$*" in
  *missing@*)
    echo "npm ERR! code E404" >&2
    echo "npm ERR! 404 Not Found - GET https://registry.invalid/missing - Not found" >&2
    echo "npm ERR! " >&2
    echo "npm ERR! A complete log of this run can be found in: /root/.npm/_logs/x.log" >&2
    exit 1 ;;
  *offline@*)
    echo "npm ERR! code ENOTFOUND" >&2
    echo "npm ERR! request to https://registry.invalid/offline failed, reason: getaddrinfo ENOTFOUND registry.invalid" >&2
    exit 1 ;;
  *)
    cp "$WORK/good.tgz" ./good-1.0.0.tgz ;;
esac
STUB
chmod +x "$WORK/bin/npm"
good_integrity="sha512-$(openssl dgst -sha512 -binary "$WORK/good.tgz" | base64 -w0)"

# install_npm <package> <integrity>: its status, messages and what stays in
# the temporary folder.
run_install() {
  local tmp="$WORK/tmp" deps="$WORK/deps"
  rm -rf "$tmp" "$deps"
  mkdir -p "$tmp"
  PATH="$WORK/bin:$PATH" TMPDIR="$tmp" ZYK_DEPS_DIR="$deps" \
    bash -c 'source "$1"; install_npm "$2" "$3"' _ "$ROOT/scripts/setup.sh" "$1" "$2" >"$WORK/out" 2>"$WORK/err"
  status=$?
  left="$(ls -A "$tmp")"
}

# Each row: package | integrity | status | text the messages must contain.
rows=(
  "missing@1.0.0|$good_integrity|1|setup: could not fetch npm package missing@1.0.0:"
  "missing@1.0.0|$good_integrity|1|  npm ERR! 404 Not Found - GET https://registry.invalid/missing - Not found"
  "offline@2.0.0|$good_integrity|1|reason: getaddrinfo ENOTFOUND registry.invalid"
  "good@1.0.0|sha512-wrong|1|setup: integrity mismatch for good@1.0.0"
  "good@1.0.0|$good_integrity|0|setup: fetching good@1.0.0"
)
for row in "${rows[@]}"; do
  IFS='|' read -r pkg integrity want_status want_text <<<"$row"
  run_install "$pkg" "$integrity"
  [ "$status" = "$want_status" ] || fail "$pkg: status $status, expected $want_status"
  grep -qF -- "$want_text" "$WORK/out" "$WORK/err" || fail "$pkg: no \"$want_text\" in: $(cat "$WORK/out" "$WORK/err")"
  grep -q "complete log of this run" "$WORK/err" && fail "$pkg: npm's log-file line was passed on"
  [ -z "$left" ] || fail "$pkg: left in the temporary folder: $left"
done

# The good package was unpacked with its checksum beside it.
[ -f "$WORK/deps/npm/good/package/package.json" ] || fail "good@1.0.0 was not unpacked"
[ "$(cat "$WORK/deps/npm/good/.integrity" 2>/dev/null)" = "$good_integrity" ] || fail "good@1.0.0: no .integrity"

finish "setup npm tests passed"
