#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb) with a window manager (openbox), so window
# tests get real windows, focus and close buttons. The server and the manager end with it.
# Usage: run-under-x.sh COMMAND [ARGS...]
set -euo pipefail
fifo_dir=$(mktemp -d)
trap 'rm -rf "$fifo_dir"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo_dir/display" >"$fifo_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 1 300); do   # up to 30 s on a busy machine
  display=$(tr -d '[:space:]' <"$fifo_dir/display")
  [ -n "$display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$fifo_dir/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
if [ -z "$display" ]; then echo "Xvfb did not start" >&2; kill "$xvfb_pid"; exit 1; fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
export NO_AT_BRIDGE=1
openbox --sm-disable >"$fifo_dir/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 1 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
status=0
# A session bus of its own keeps the desktop's services out of the test.
if command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$@" || status=$?
else
  "$@" || status=$?
fi
kill "$wm_pid" 2>/dev/null || true
kill "$xvfb_pid" 2>/dev/null || true
wait "$wm_pid" "$xvfb_pid" 2>/dev/null || true
exit "$status"
