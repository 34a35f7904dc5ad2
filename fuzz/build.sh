#!/bin/sh
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp) with AddressSanitizer and UBSan in a clang
# build tree of their own (build-fuzz/, or $PAGELARK_FUZZ_BUILD); the main build stays on g++.
# Usage: fuzz/build.sh   (needs clang and the project's dependencies)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PAGELARK_FUZZ_BUILD:-$root/build-fuzz}
launcher=
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $launcher \
      -DPAGELARK_FUZZ=ON -DPAGELARK_BUILD_GUI=OFF -DPAGELARK_BUILD_BENCH=OFF -DPAGELARK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target ini_fuzz pe_resources_fuzz template_fuzz urldecode_fuzz \
      zip_open_extract_fuzz
