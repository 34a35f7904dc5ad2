#!/usr/bin/env bash
# Builds Pagelark and runs every check CI runs:
#   1. the whole test suite through CTest in the normal (g++) build;
#   2. clang-tidy over the core library (checks in .clang-tidy);
#   3. the core tests again under AddressSanitizer and UndefinedBehaviorSanitizer;
#   4. each fuzz target for a minute under ASan/UBSan, in a clang build tree of its own.
# Usage: scripts/test.sh [--no-sanitize] [--no-tidy] [--no-fuzz]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sanitize=1 tidy=1 fuzz=1
for arg in "$@"; do
  case "$arg" in
    --no-sanitize) sanitize=0 ;;
    --no-tidy) tidy=0 ;;
    --no-fuzz) fuzz=0 ;;
    *) echo "usage: scripts/test.sh [--no-sanitize] [--no-tidy] [--no-fuzz]" >&2; exit 2 ;;
  esac
done
bash scripts/install-deps.sh

jobs=$(nproc)
step() { echo "== $1 ($(date +%T), ${SECONDS}s so far)"; }

step "build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

if [ "$tidy" = 1 ]; then
  step "clang-tidy on the core"
  # The core's own sources, as the build compiles them.
  mapfile -t core < <(python3 -c '
import json, sys
for e in json.load(open("build/compile_commands.json")):
    if "/pagelark_core.dir/" in e["command"]:
        print(e["file"])')
  run-clang-tidy-14 -p build -j "$jobs" -quiet "${core[@]}" >build/clang-tidy.log 2>&1 ||
    { grep -E 'warning:|error:' -A3 build/clang-tidy.log >&2 || cat build/clang-tidy.log >&2; exit 1; }
fi

if [ "$sanitize" = 1 ]; then
  step "core tests under ASan and UBSan"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPAGELARK_SANITIZE=ON \
        -DPAGELARK_BUILD_GUI=OFF -DPAGELARK_BUILD_BENCH=OFF
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 -LE gui
fi

if [ "$fuzz" = 1 ]; then
  step "fuzz targets, 60 s each"
  fuzz/run.sh 60
  cat build-fuzz/summary.txt
fi
step "done"
