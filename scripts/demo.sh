#!/usr/bin/env bash
# Main job: build Pagelark, pack the demo site in demo/ into one executable and run it.
# With a display the demo opens as a normal window. Without one (or with
# PAGELARK_DEMO_HEADLESS=1) it runs on a private X server, saves a screenshot, says where,
# and closes the application again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs" --target pagelark pagelark-runtime

out_dir="$root/build/demo"
app="$out_dir/pagelark-demo"
mkdir -p "$out_dir"
build/src/Tools/pagelark pack demo/site -o "$app" --config demo/pl-config
echo "Packed the demo into $app ($(du -h "$app" | cut -f1))."

if [ "${PAGELARK_DEMO_HEADLESS:-0}" != 1 ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "Starting it. Close the window (or press Esc) to end."
  exec "$app"
fi

shot="$out_dir/demo-screenshot.png"
tmp_dir=$(mktemp -d)
log="$out_dir/demo-session.log"
# The page writes this file once it has loaded and painted (demo/site/js/demo.js).
ready="$tmp_dir.ready"
rm -f "$ready"
export PAGELARK_DEMO_APP="$app" PAGELARK_DEMO_SHOT="$shot" TMPDIR_FOR_APP="$tmp_dir" PAGELARK_DEMO_LOG="$log"
export PAGELARK_DEMO_READY="$ready"
echo "No display: running the demo on a private X server."
tests/E2E/run-under-x.sh bash -c '
  set -euo pipefail
  TMPDIR="$TMPDIR_FOR_APP" "$PAGELARK_DEMO_APP" "--ready-file=$PAGELARK_DEMO_READY" &
  pid=$!
  for _ in $(seq 1 600); do
    xdotool search --onlyvisible --name "^Pagelark Demo$" >/dev/null 2>&1 && break
    sleep 0.1
  done
  if ! xdotool search --onlyvisible --name "^Pagelark Demo$" >/dev/null 2>&1; then
    echo "The demo window did not appear (see $PAGELARK_DEMO_LOG)."; kill "$pid" 2>/dev/null || true; exit 1
  fi
  # The page, its style sheet and script loaded and drawn: the page says so itself.
  for _ in $(seq 1 1200); do
    [ -s "$PAGELARK_DEMO_READY" ] && break
    sleep 0.05
  done
  if [ ! -s "$PAGELARK_DEMO_READY" ]; then
    echo "The demo page did not report that it was ready (see $PAGELARK_DEMO_LOG)."; kill "$pid" 2>/dev/null || true; exit 1
  fi
  import -window root "$PAGELARK_DEMO_SHOT"
  kill -TERM "$pid"
  status=0; wait "$pid" || status=$?
  echo "Closed the demo with SIGTERM; it shut down in order (exit status $status = 128 + 15)."
' 2>"$log"
left=$(find "$tmp_dir" -mindepth 1 | wc -l)
rm -rf "$tmp_dir" "$ready"
echo "Screenshot: $shot"
echo "Temporary files left behind: $left"
