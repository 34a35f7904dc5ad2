#!/bin/sh
# Runs every fuzz target for SECONDS (default 60) each, seeded with the ZIP corpus.
# New inputs collect in fuzz/out/corpus-<target>/, crashes in fuzz/out/crashes-<target>/.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
seeds=${PAGELARK_ZIP_CORPUS:-$root/../shared/corpus/zip-regress}
[ -d "$seeds" ] || { echo "seed corpus not found: $seeds (set PAGELARK_ZIP_CORPUS)" >&2; exit 1; }
[ -x "$here/out/zip_open_extract_fuzz" ] || "$here/build.sh"

for bin in "$here"/out/*_fuzz; do
    name=$(basename "$bin")
    corpus="$here/out/corpus-$name"
    crashes="$here/out/crashes-$name"
    mkdir -p "$corpus" "$crashes"
    echo "fuzzing $name for ${seconds}s"
    "$bin" -max_total_time="$seconds" -max_len=1048576 -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$crashes/" "$corpus" "$seeds"
done
