#!/usr/bin/env bash
# Checks how scripts/setup.sh finds the Debian packages it must install, with
# a stand-in dpkg-query and apt-get on PATH: installed packages are left
# alone, and every other one (not installed, only its configuration left, or
# unknown to dpkg) is installed in one apt-get run.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=checks.sh
. "$ROOT/scripts/tests/checks.sh"

# The stand-in dpkg-query answers from $WORK/status ("<name> <status>" lines)
# for the packages it is asked about and complains about the others, as dpkg
# does; apt-get records its arguments.
mkdir -p "$WORK/bin"
cat >"$WORK/bin/dpkg-query" <<STUB
#!/usr/bin/env bash
echo "\$*" >>"$WORK/queries"
shift 2 # -W -f=...
status=0
for p in "\$@"; do
  if grep -q "^\$p " "$WORK/status"; then
    grep "^\$p " "$WORK/status"
  else
    echo "dpkg-query: no packages found matching \$p" >&2
    status=1
  fi
done
exit \$status
STUB
cat >"$WORK/bin/apt-get" <<STUB
#!/usr/bin/env bash
echo "\$*" >>"$WORK/apt"
STUB
chmod +x "$WORK/bin/dpkg-query" "$WORK/bin/apt-get"

# install_apt with the packages "g++ libfoo-dev tool" and the given status
# lines: its status and messages, what apt-get installed, and how many
# queries were made.
run_install_apt() {
  printf '%s\n' "$@" >"$WORK/status"
  rm -f "$WORK/apt" "$WORK/queries"
  PATH="$WORK/bin:$PATH" bash -c \
    'source "$1"; APT_PACKAGES=(g++ libfoo-dev tool); install_apt' _ "$ROOT/scripts/setup.sh" >"$WORK/out" 2>&1
  status=$?
  installs="$(grep -h '^install ' "$WORK/apt" 2>/dev/null | sed 's/.*--no-install-recommends //')"
  queries="$(wc -l <"$WORK/queries")"
}

# Each row: status lines (";" between them) | the packages installed.
rows=(
  "g++ installed;libfoo-dev installed;tool installed|"
  "g++ installed;libfoo-dev not-installed;tool installed|libfoo-dev"
  "g++ config-files;libfoo-dev installed|g++ tool"
  "|g++ libfoo-dev tool"
)
for row in "${rows[@]}"; do
  IFS='|' read -r lines want <<<"$row"
  IFS=';' read -r -a status_lines <<<"$lines"
  run_install_apt "${status_lines[@]}"
  [ "$status" = 0 ] || fail "$lines: status $status: $(cat "$WORK/out")"
  [ "$installs" = "$want" ] || fail "$lines: installed \"$installs\", expected \"$want\""
  [ "$queries" = 1 ] || fail "$lines: $queries dpkg queries, expected one"
  if [ -z "$want" ]; then
    [ ! -s "$WORK/out" ] || fail "$lines: said $(cat "$WORK/out")"
  else
    grep -qF "setup: installing $want" "$WORK/out" || fail "$lines: no \"setup: installing $want\" in: $(cat "$WORK/out")"
  fi
done

finish "setup apt tests passed"
