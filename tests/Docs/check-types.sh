#!/usr/bin/env bash
# Compiles page scripts against docs/pagelark.d.ts with tsc: a page that uses the functions
# correctly (and the starter script of `pagelark init`) must compile; one that treats text
# as a number or a flag as a boolean must not.
# Usage: check-types.sh SOURCE_DIR PAGELARK_TOOL
set -euo pipefail
src=$1 tool=$2
decl=$src/docs/pagelark.d.ts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tsc_flags=(--noEmit --lib dom,es2017)

tsc "${tsc_flags[@]}" --strict "$decl" "$src/tests/Docs/page.ts"

if tsc "${tsc_flags[@]}" --strict "$decl" "$src/tests/Docs/misuse.ts" >"$work/misuse.txt" 2>&1; then
  echo "misuse.ts compiled: the declarations are too loose" >&2; exit 1
fi
# One error per mistake, on the lines that make them.
for line in 2 3 4 5; do
  grep -q "misuse.ts($line," "$work/misuse.txt" || { echo "no error on line $line of misuse.ts:" >&2; cat "$work/misuse.txt" >&2; exit 1; }
done

"$tool" init "$work/site" >/dev/null
tsc "${tsc_flags[@]}" --allowJs --checkJs "$decl" "$work/site/app.js"
echo "declarations check out"
