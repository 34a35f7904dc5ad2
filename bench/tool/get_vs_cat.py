#!/usr/bin/env python3
"""`pagelark get` (what the runtime serves, templates expanded) against `pagelark cat` (the
entry's bytes) of the same page, alternating runs in one session; prints medians and ratios.

  a 400 KB page holding 3000 directives, each naming its own small fragment
  a 24 MB page holding one directive
  the same 24 MB as a .txt entry (no expansion: what opening and streaming the entry costs)

Usage: bench/tool/get_vs_cat.py [--runs N] [--build DIR] [--tool PAGELARK]
"""
import argparse
import os
import shutil
import tempfile

from run import ROOT, compare, timed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--tool", help="the pagelark to measure (default: BUILD/src/Tools/pagelark)")
    args = ap.parse_args()
    tool = args.tool or os.path.join(args.build, "src", "Tools", "pagelark")

    with tempfile.TemporaryDirectory() as work:
        site = os.path.join(work, "site")
        os.makedirs(os.path.join(site, "parts"))
        line = b"<p class=\"para\">Lorem ipsum dolor sit amet, consectetur adipiscing.</p>\n"
        many = bytearray()
        for i in range(3000):
            with open(os.path.join(site, "parts", f"p{i}.html"), "wb") as f:
                f.write(f"<span>{i}</span>".encode())
            many += f"<!--template:parts/p{i}.html-->\n".encode()
            many += line
        many = many + line * ((400_000 - len(many)) // len(line))
        with open(os.path.join(site, "many.html"), "wb") as f:
            f.write(many)
        one = line * (24_000_000 // len(line) // 2) + b"<!--template:parts/p1.html-->\n"
        one += line * (24_000_000 // len(line) // 2)
        with open(os.path.join(site, "one.html"), "wb") as f:
            f.write(one)
        with open(os.path.join(site, "one.txt"), "wb") as f:
            f.write(one)
        with open(os.path.join(site, "index.html"), "wb") as f:  # the start page pack asks for
            f.write(b"<p>index</p>")
        runtime = os.path.join(work, "runtime")
        shutil.copy("/bin/true", runtime)
        app = os.path.join(work, "app")
        timed([tool, "pack", site, "-o", app, "--runtime", runtime])
        print(f"pages: many.html {len(many)} bytes, 3000 directives; one.html {len(one)} bytes, 1 directive")
        for page, label in (("many.html", "400 KB / 3000 directives"), ("one.html", "24 MB / 1 directive"),
                            ("one.txt", "24 MB, not a page")):
            compare(f"get vs cat, {label}", args.runs,
                    lambda: timed([tool, "get", app, f"plk://site/{page}"]),
                    lambda: timed([tool, "cat", app, f"site/{page}"]))


if __name__ == "__main__":
    main()
