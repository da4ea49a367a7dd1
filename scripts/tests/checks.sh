# Sourced by the script tests: a temporary folder $WORK removed on exit, and
# checks that count their failures instead of stopping at the first.
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Ends the test: passed (with the message) when no check failed.
finish() {
  [ "$failures" -eq 0 ] && echo "$1"
  exit $((failures > 0))
}
