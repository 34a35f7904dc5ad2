#!/bin/sh
# Builds the fuzz targets (fuzz/build.sh) and runs each for SECONDS (default 60) under
# AddressSanitizer and UBSan. Seeds: the odd-archive corpus for the archive target
# ($PAGELARK_ZIP_CORPUS, default ../shared/corpus/zip-regress beside the project), the demo's
# settings for the settings target. New inputs collect in build-fuzz/corpus-<target>/ and
# crashes in build-fuzz/crashes-<target>/; the script fails if any target found one.
# Usage: fuzz/run.sh [SECONDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
build=${PAGELARK_FUZZ_BUILD:-$root/build-fuzz}
zip_seeds=${PAGELARK_ZIP_CORPUS:-$root/../shared/corpus/zip-regress}
[ -d "$zip_seeds" ] || { echo "seed corpus not found: $zip_seeds (set PAGELARK_ZIP_CORPUS)" >&2; exit 1; }
PAGELARK_FUZZ_BUILD=$build "$here/build.sh"

failed=
summary=
for name in ini_fuzz pe_resources_fuzz template_fuzz urldecode_fuzz zip_open_extract_fuzz; do
    case "$name" in
        zip_*) seeds="$zip_seeds" ;;
        ini_*) seeds="$build/seeds-ini"; mkdir -p "$seeds"; cp "$root/demo/pl-config" "$seeds/" ;;
        *) seeds= ;;
    esac
    corpus="$build/corpus-$name"
    crashes="$build/crashes-$name"
    log="$build/$name.log"
    rm -rf "$crashes"
    mkdir -p "$corpus" "$crashes"
    echo "fuzzing $name for ${seconds}s"
    status=0
    # shellcheck disable=SC2086
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/$name" -max_total_time="$seconds" -max_len=1048576 -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" $seeds >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    found=$(find "$crashes" -type f | wc -l)
    line="$name: ${runs:-?} runs, $found finding(s), exit $status"
    echo "$line"
    summary="$summary$line
"
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        failed=1
        tail -n 60 "$log" >&2
    fi
done
printf '%s' "$summary" >"$build/summary.txt"
[ -z "$failed" ]
