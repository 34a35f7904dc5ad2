#!/bin/sh
# Builds every fuzz/*_fuzz.cpp with libFuzzer, AddressSanitizer and UBSan into fuzz/out/.
# Usage: fuzz/build.sh   (needs clang++ and the project's dependencies)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out="$here/out"
mkdir -p "$out/generated"

# The generated build header, with the default password of the build.
password=$(sed -n 's/^set(PAGELARK_ARCHIVE_PASSWORD "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")
sed -e "s/@PAGELARK_ARCHIVE_PASSWORD@/$password/" -e "s/@PROJECT_VERSION@/fuzz/" \
    -e "s|@CMAKE_SOURCE_DIR@|$root|" -e "s|@CMAKE_BINARY_DIR@|$out|" \
    "$root/cmake/BuildConfig.h.in" > "$out/generated/BuildConfig.h"

CXX=${CXX:-clang++}
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root/src -I$out/generated"

# Project sources each target needs.
sources_for() {
    case "$1" in
        zip_open_extract_fuzz)
            echo "$root/src/Archive/AbZipKit.cpp $root/src/Archive/PkCipher.cpp $root/src/Shared/CodePages.cpp $root/src/Shared/Utf.cpp $root/src/Shared/Streams.cpp" ;;
        urldecode_fuzz)
            echo "$root/src/Shared/StrUtils.cpp" ;;
        ini_fuzz)
            echo "$root/src/Shared/IniFile.cpp $root/src/Shared/CodePages.cpp $root/src/Shared/Utf.cpp" ;;
        template_fuzz)
            echo "$root/src/Runtime/RequestResolver.cpp $root/src/Shared/Messages.cpp $root/src/Shared/StrUtils.cpp $root/src/Shared/CodePages.cpp $root/src/Shared/Utf.cpp $root/src/Shared/Streams.cpp" ;;
        pe_resources_fuzz)
            echo "$root/src/ExeUtils/PeResources.cpp" ;;
        *) echo "no source list for $1: add one to fuzz/build.sh" >&2; exit 1 ;;
    esac
}

for target in "$here"/*_fuzz.cpp; do
    name=$(basename "$target" .cpp)
    echo "building $name"
    # shellcheck disable=SC2046
    $CXX $flags "$target" $(sources_for "$name") $(pkg-config --cflags --libs glib-2.0 libpcre2-8) -lz -o "$out/$name"
done
