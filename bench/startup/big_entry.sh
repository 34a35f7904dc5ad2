#!/usr/bin/env bash
# Whole-process start-up of the packed benchmark app (see run.sh) with and without an extra
# 150 MB entry that the app never uses, alternating on one private X server. The runtime reads
# its archive in place, so the extra entry should cost nothing (goal: ratio <= 1.04).
# Usage: bench/startup/big_entry.sh [RUNS]   (build first: pagelark, pagelark-runtime)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-11}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$root/bench/startup/make_site.py" "$work/packed-site" --close-on-load
printf '[Pagelark]\nRootDirName=packed-site\nIndexPage=packed-site/index.html\nAppTitle=bench\n' >"$work/pl-config"
"$root/build/src/Tools/pagelark" pack "$work/packed-site" -o "$work/small" --config "$work/pl-config" >/dev/null
# Incompressible, as a video is.
head -c 150000000 /dev/urandom >"$work/packed-site/video.mp4"
"$root/build/src/Tools/pagelark" pack "$work/packed-site" -o "$work/big" --config "$work/pl-config" >/dev/null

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
  one warm "$WORK/small"; one warm "$WORK/big"   # caches
  : >"$WORK/small.times"; : >"$WORK/big.times"
  for i in $(seq "$RUNS"); do
    one small.times "$WORK/small"
    one big.times "$WORK/big"
  done
' 2>/dev/null || true
python3 - "$work" <<'PY'
import os, statistics, sys
work = sys.argv[1]
def load(name):
    rows = [l.split() for l in open(os.path.join(work, name)) if len(l.split()) == 2]
    return [float(r[0]) for r in rows], [int(r[1]) for r in rows]
st, sm = load("small.times")
bt, bm = load("big.times")
ts, tb = statistics.median(st), statistics.median(bt)
print(f"runs: {len(st)} each; sizes: {os.path.getsize(os.path.join(work, 'small')) / 1e6:.1f} MB, "
      f"{os.path.getsize(os.path.join(work, 'big')) / 1e6:.1f} MB")
print(f"wall time median: without the entry {ts:.3f} s, with it {tb:.3f} s, ratio {tb / ts:.3f} (goal <= 1.04)")
print(f"peak RSS median: without {statistics.median(sm) / 1024:.1f} MiB, with {statistics.median(bm) / 1024:.1f} MiB")
PY
