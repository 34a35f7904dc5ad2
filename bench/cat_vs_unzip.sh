#!/bin/sh
# Extracting one 64 MiB deflated, encrypted entry to a pipe: `pagelark cat` against Info-ZIP's
# `unzip -p` on the same archive, alternating runs. Prints each command's median wall time
# and their ratio. Usage: bench/cat_vs_unzip.sh [RUNS] (default 7); needs zip, unzip, python3
# and a built tool (build/src/Tools/pagelark, or PAGELARK_TOOL=path).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${PAGELARK_TOOL:-$root/build/src/Tools/pagelark}
runs=${1:-7}
[ -x "$tool" ] || { echo "tool not built: $tool" >&2; exit 1; }
for t in zip unzip python3; do command -v $t >/dev/null || { echo "$t not installed" >&2; exit 1; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pw=benchPassword0123456789=abcdefghijkl
python3 - "$work/big.js" <<'PY'
import random, sys
random.seed(42)
words = ["function", "var", "return", "document", "window", "<div class=\"", "\">", "</div>\n",
         "if (", ") {\n", "}\n", "getElementById(", "0123456789"]
out, size = [], 0
while size < 64 << 20:
    w = random.choice(words) + chr(97 + random.randrange(26)) + chr(97 + random.randrange(26)) + " "
    out.append(w); size += len(w)
open(sys.argv[1], "w").write("".join(out)[: 64 << 20])
PY
(cd "$work" && zip -q -P "$pw" big.zip big.js)

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
: > "$work/tool.txt"; : > "$work/unzip.txt"
i=0
while [ $i -lt "$runs" ]; do
    t0=$(now); "$tool" cat "$work/big.zip" big.js --password "$pw" > /dev/null; t1=$(now)
    echo $(( (t1 - t0) / 1000000 )) >> "$work/tool.txt"
    t0=$(now); unzip -p -P "$pw" "$work/big.zip" big.js > /dev/null; t1=$(now)
    echo $(( (t1 - t0) / 1000000 )) >> "$work/unzip.txt"
    i=$((i + 1))
done
# Both must produce the same bytes.
"$tool" cat "$work/big.zip" big.js --password "$pw" | cmp - "$work/big.js"
a=$(median < "$work/tool.txt"); b=$(median < "$work/unzip.txt")
echo "pagelark cat: median ${a} ms"
echo "unzip -p:     median ${b} ms"
awk -v a="$a" -v b="$b" 'BEGIN { printf "ratio pagelark/unzip: %.2f\n", a / b }'
