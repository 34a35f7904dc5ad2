#!/usr/bin/env bash
# Whole-process start-up of a packed application whose index page (200 images, 40 scripts,
# 40 style sheets, all from the archive) closes itself on load, against a bare WebKitGTK
# window loading the same files from disk and quitting on load-finished. Both run on one
# private X server, alternating, so they share the machine's noise. A third run serves the
# bare window's files through a custom URI scheme, to tell the engine's cost of any custom
# scheme apart from the runtime's own. Reports medians, the
# ratio, peak memory (maximum resident set of the process tree's main process) and sizes.
# Usage: bench/startup/run.sh [RUNS]   (build first: pagelark, pagelark-runtime)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-11}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$root/bench/startup/make_site.py" "$work/packed-site" --close-on-load
python3 "$root/bench/startup/make_site.py" "$work/bare-site"
printf '[Pagelark]\nRootDirName=packed-site\nIndexPage=packed-site/index.html\nAppTitle=bench\n' >"$work/pl-config"
"$root/build/src/Tools/pagelark" pack "$work/packed-site" -o "$work/app" --config "$work/pl-config" >/dev/null
gcc -O2 -o "$work/bare" "$root/bench/startup/bare_webview.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

export WORK="$work" RUNS="$runs"
"$root/tests/E2E/run-under-x.sh" bash -c '
  set -euo pipefail
  export TMPDIR="$WORK/tmp"; mkdir -p "$TMPDIR"
  export PAGELARK_REGISTRY="$WORK/registry.sqlite3"
  one() {  # label command...: appends "seconds kilobytes" to $WORK/$label
    local label=$1; shift
    /usr/bin/time -f "%e %M" -o "$WORK/t" "$@" >/dev/null 2>&1 || true
    cat "$WORK/t" >>"$WORK/$label"
  }
  one warm "$WORK/app"; one warm "$WORK/bare" "file://$WORK/bare-site/index.html"   # caches
  : >"$WORK/app.times"; : >"$WORK/bare.times"; : >"$WORK/scheme.times"
  for i in $(seq "$RUNS"); do
    one app.times "$WORK/app"
    one bare.times "$WORK/bare" "file://$WORK/bare-site/index.html"
    one scheme.times "$WORK/bare" --scheme "$WORK/bare-site" index.html
  done
' 2>/dev/null || true
python3 - "$work" "$root" <<'PY'
import os, statistics, sys
work, root = sys.argv[1], sys.argv[2]
def load(name):
    rows = [l.split() for l in open(os.path.join(work, name)) if len(l.split()) == 2]
    return [float(r[0]) for r in rows], [int(r[1]) for r in rows]
at, am = load("app.times")
bt, bm = load("bare.times")
ta, tb = statistics.median(at), statistics.median(bt)
ma, mb = statistics.median(am), statistics.median(bm)
st, sm = load("scheme.times")
ts = statistics.median(st)
print(f"runs: {len(at)} packed, {len(bt)} bare, {len(st)} bare through a custom scheme")
print(f"wall time median: packed {ta:.3f} s, bare {tb:.3f} s, ratio {ta / tb:.3f} (goal <= 1.10)")
print(f"bare window through a custom URI scheme: {ts:.3f} s, ratio to bare {ts / tb:.3f}; packed / scheme {ta / ts:.3f}")
print(f"peak RSS median:  packed {ma / 1024:.1f} MiB, bare {mb / 1024:.1f} MiB, ratio {ma / mb:.3f}")
rt = os.path.join(root, "build/src/Runtime/pagelark-runtime")
print(f"runtime size: {os.path.getsize(rt) / 1024:.0f} KiB")
PY
