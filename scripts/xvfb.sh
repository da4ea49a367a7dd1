# Sourced by the run and test scripts: starts a private Xvfb server when no
# display is given, exports DISPLAY, and stops the server on exit.
zyk_start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${ZYK_FORCE_XVFB:-}" ]; then
    return 0
  fi
  local fdfile
  fdfile="$(mktemp)"
  # -noreset: by default the server resets when its last client leaves, and
  # a program that connects meanwhile (the next test program, or a test that
  # ends the windowing library and starts it again) is refused. The server
  # runs in a session of its own: a terminal's Ctrl+C goes to the programs
  # the script runs (the viewer ends cleanly on it, drawing to the end), not
  # to their display. (setsid execs the server in place: a background job of
  # a script is no process group leader.)
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
  ZYK_XVFB_PID=$!
  local i
  for i in $(seq 1 100); do
    if [ -s "$fdfile" ]; then break; fi
    sleep 0.05
  done
  if [ ! -s "$fdfile" ]; then
    echo "xvfb: the server did not start" >&2
    rm -f "$fdfile"
    return 1
  fi
  export DISPLAY=":$(head -n1 "$fdfile")"
  rm -f "$fdfile"
  trap zyk_stop_xvfb EXIT
}

zyk_stop_xvfb() {
  if [ -n "${ZYK_XVFB_PID:-}" ]; then
    kill "$ZYK_XVFB_PID" 2>/dev/null || true
    wait "$ZYK_XVFB_PID" 2>/dev/null || true
    ZYK_XVFB_PID=
  fi
}
