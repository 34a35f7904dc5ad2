#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb) with a window manager (openbox), so window
# tests and the headless demo get real windows, focus and close buttons. The server and the
# manager end with the command, however it ends (status, signal, a failed start).
# Usage: run-under-x.sh COMMAND [ARGS...]
set -euo pipefail
work_dir=$(mktemp -d)
xvfb_pid=""
: >"$work_dir/display"
wm_pid=""
cmd_pid=""
cleanup() {
  # The command's whole process group: dbus-run-session does not pass a signal on.
  [ -z "$cmd_pid" ] || kill -TERM -- "-$cmd_pid" 2>/dev/null || true
  for pid in $wm_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $cmd_pid $wm_pid $xvfb_pid; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work_dir"
}
trap cleanup EXIT
# Ending by a signal still runs the EXIT trap (and so the cleanup) and reports the signal.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Xvfb picks a free display itself and writes its number, then a newline, to the descriptor
# once it accepts connections. The number is only complete with that newline: a read before it
# may see "1" of "12".
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
  3>"$work_dir/display" >"$work_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
deadline=$((SECONDS + 60))   # a busy machine can take long to start a server
while [ "$SECONDS" -lt "$deadline" ]; do
  # read succeeds only on a whole line.
  if IFS= read -r display <"$work_dir/display" && [ -n "$display" ]; then
    break
  fi
  display=""
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb ended before it was ready:" >&2
    cat "$work_dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ -z "$display" ]; then
  echo "Xvfb did not report its display within 60 s" >&2
  cat "$work_dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
export NO_AT_BRIDGE=1

openbox --sm-disable >"$work_dir/openbox.log" 2>&1 &
wm_pid=$!
# Windows mapped before the manager runs would miss their decorations and focus.
deadline=$((SECONDS + 30))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$wm_pid" 2>/dev/null; then
    echo "openbox did not start" >&2
    cat "$work_dir/openbox.log" >&2
    exit 1
  fi
  sleep 0.05
done

# A session bus of its own keeps the desktop's services out of the test. The command runs in
# the background, in a process group of its own (set -m), so that a signal to this script is
# handled at once and the cleanup can end everything the command started.
set -m
if command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$@" &
else
  "$@" &
fi
cmd_pid=$!
set +m
status=0
wait "$cmd_pid" || status=$?
cmd_pid=""
exit "$status"
