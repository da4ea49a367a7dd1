# Sourced by the run and test scripts: starts a private Xvfb server when no
# display is given, exports DISPLAY, and stops the server on exit.
#
# On a busy machine the server can take many seconds to start: it is waited
# for as long as it is alive and has not said its display, up to
# ZYK_XVFB_START_SECONDS (120 by default). When it ends before that, or the
# time runs out, the start fails with the cause and the server's own output,
# and a server still running is ended.
zyk_start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${ZYK_FORCE_XVFB:-}" ]; then
    return 0
  fi
  local fdfile logfile
  fdfile="$(mktemp)"
  logfile="$(mktemp)"
  # -noreset: by default the server resets when its last client leaves, and
  # a program that connects meanwhile (the next test program, or a test that
  # ends the windowing library and starts it again) is refused. The server
  # runs in a session of its own: a terminal's Ctrl+C goes to the programs
  # the script runs (the viewer ends cleanly on it, drawing to the end), not
  # to their display. (setsid execs the server in place: a background job of
  # a script is no process group leader.)
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fdfile" >"$logfile" 2>&1 &
  ZYK_XVFB_PID=$!
  local limit="${ZYK_XVFB_START_SECONDS:-120}" since=$SECONDS state problem=
  while [ ! -s "$fdfile" ]; do
    # A server that ended is a zombie until it is waited for.
    state=
    if [ -r "/proc/$ZYK_XVFB_PID/stat" ]; then
      read -r _ _ state _ <"/proc/$ZYK_XVFB_PID/stat" || state=
    fi
    if [ -z "$state" ] || [ "$state" = Z ]; then
      local status=0
      wait "$ZYK_XVFB_PID" || status=$?
      # It may have said its display just before it ended.
      [ -s "$fdfile" ] && problem="it ended after it started (exit status $status)" ||
        problem="it ended before it was ready (exit status $status)"
      ZYK_XVFB_PID=
      break
    fi
    if [ $((SECONDS - since)) -ge "$limit" ]; then
      problem="it was not ready after $limit s (ZYK_XVFB_START_SECONDS); it is ended"
      zyk_stop_xvfb
      break
    fi
    sleep 0.1
  done
  if [ -n "$problem" ]; then
    echo "xvfb: the server did not start: $problem; its output:" >&2
    cat "$logfile" >&2
    rm -f "$fdfile" "$logfile"
    return 1
  fi
  export DISPLAY=":$(head -n1 "$fdfile")"
  rm -f "$fdfile" "$logfile"
  trap zyk_stop_xvfb EXIT
}

zyk_stop_xvfb() {
  if [ -n "${ZYK_XVFB_PID:-}" ]; then
    kill "$ZYK_XVFB_PID" 2>/dev/null || true
    wait "$ZYK_XVFB_PID" 2>/dev/null || true
    ZYK_XVFB_PID=
  fi
}
