#!/usr/bin/env bash
# The packed site read in place: site-object start-up with and without an unused 150 MB entry
# (against the former copy-out, measured in the same run), peak memory of streaming that entry
# through OpenEntry (against extracting it whole), and Skip to its last MiB without and with
# the entry's checkpoints. Usage: bench/entry_stream.sh [RUNS]  (build first: bench_entry_stream)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-11}
bin="$root/build/bench/bench_entry_stream"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"

"$bin" make "$work"
"$bin" open "$work" "$runs"
for mode in stream extract; do
  /usr/bin/time -f "$mode peak RSS: %M KiB" "$bin" "$mode" "$work/big" site/big.bin
done
"$bin" skip "$work/big" site/big.bin "$runs"
