#!/usr/bin/env python3
"""Authoring tool against its peers, alternating runs in one session so both share the
machine's noise; prints medians and ratios.

  pack: `pagelark pack` of a ~70 MiB site of 2000 files  vs  `zip -r -q -P PW`
  cat:  `pagelark cat` of a 64 MiB deflated, encrypted entry  vs  `unzip -p -P PW`
  big:  `pagelark pack` of one 64 MiB text file and 2000 small pages  vs  `zip -r -q -P PW`,
        with each one's peak memory, then `pagelark cat` of the 64 MiB entry  vs  `unzip -p`

Ratios are medians of the per-round ratios (each round runs every command once, in turn).
--baseline TOOL adds an older build of the tool to the rounds, for before/after figures.

Usage: bench/tool/run.py [--runs N] [--build DIR] [--baseline TOOL] [--only big]
"""
import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WORDS = ("page style script archive window folder runtime table header section value "
         "browser scheme request template fragment image sound video document").split()


def make_site(path, files=2000, total=70 * 1024 * 1024, seed=1):
    """Four text files (HTML, CSS, JS: compressible) for every binary one (pictures:
    incompressible), sized so the site totals about `total` bytes."""
    rng = random.Random(seed)
    per_file = total // files
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "index.html"), "w") as f:  # pack requires its start page
        f.write("<!doctype html><h1>Bench</h1>\n")
    for i in range(files):
        folder = os.path.join(path, f"section{i % 40:02d}", f"part{i % 7}")
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(per_file // 2, per_file * 3 // 2)
        if i % 5 == 4:
            name, data = f"img{i}.jpg", rng.randbytes(size)
        else:
            text = []
            n = 0
            while n < size:
                line = " ".join(rng.choice(WORDS) for _ in range(12)) + f" {rng.randint(0, 99999)}\n"
                text.append(line)
                n += len(line)
            name, data = f"page{i}.html", "".join(text).encode()[:size]
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def timed(cmd, **kw):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.perf_counter() - start


def compare(label, runs, ours, peer):
    a, b = [], []
    ours(); peer()  # warm the page cache for both
    for _ in range(runs):
        a.append(ours())
        b.append(peer())
    ma, mb = statistics.median(a), statistics.median(b)
    print(f"{label}: pagelark median {ma:.3f} s, peer median {mb:.3f} s, ratio {ma / mb:.2f} "
          f"({runs} runs each, alternating)")


def make_big_site(path, seed=3):
    """One 64 MiB text file (lines drawn from a pool, so it deflates about as real text does)
    and 2000 small pages of 1-8 KiB."""
    rng = random.Random(seed)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "index.html"), "w") as f:
        f.write("<!doctype html><h1>Bench</h1>\n")
    pool = [(" ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 16))) + f" {rng.randint(0, 99999)}\n").encode()
            for _ in range(20000)]
    with open(os.path.join(path, "big.txt"), "wb") as f:
        left = 64 * 1024 * 1024
        while left > 0:
            chunk = b"".join(rng.choice(pool) for _ in range(20000))[:left]
            f.write(chunk)
            left -= len(chunk)
    for i in range(2000):
        folder = os.path.join(path, f"pages{i % 20:02d}")
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(1024, 8192)
        with open(os.path.join(folder, f"page{i}.html"), "wb") as f:
            f.write(b"".join(rng.choice(pool) for _ in range(size // 40 + 1))[:size])


def peak_kib(cmd, **kw):
    """Maximum resident set size of one run, as /usr/bin/time -v reports it."""
    r = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True, check=True, **kw)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr).group(1))


def rounds(label, runs, commands):
    """commands: [(name, fn)], the first being ours, the last the peer. Prints each median and,
    for every command but the peer, the median of its per-round ratios to the peer."""
    times = {name: [] for name, _ in commands}
    for _, fn in commands:
        fn()  # warm the page cache
    for _ in range(runs):
        for name, fn in commands:
            times[name].append(fn())
    peer = commands[-1][0]
    print(f"{label} ({runs} rounds):")
    for name, _ in commands:
        line = f"  {name:18s} median {statistics.median(times[name]):.3f} s"
        if name != peer:
            ratios = [a / b for a, b in zip(times[name], times[peer])]
            line += f", median ratio to {peer} {statistics.median(ratios):.2f}"
        print(line)


def bench_big(args, tool, password, work):
    site = os.path.join(work, "bigsite")
    make_big_site(site)
    runtime = os.path.join(work, "runtime")
    shutil.copy("/bin/true", runtime)
    out, zipped = os.path.join(work, "bigapp"), os.path.join(work, "bigsite.zip")
    tools = [("pagelark", tool)] + ([("pagelark-baseline", args.baseline)] if args.baseline else [])

    def pack_with(t):
        return lambda: timed([t, "pack", site, "-o", out, "--runtime", runtime])

    def zip_peer():
        if os.path.exists(zipped):
            os.unlink(zipped)
        return timed(["zip", "-r", "-q", "-P", password, zipped, "."], cwd=site)

    print(f"big site: one 64 MiB text file and 2000 pages of 1-8 KiB; {os.cpu_count()} cores")
    rounds("pack 64 MiB file + 2000 pages vs zip -r -P", args.runs,
           [(n, pack_with(t)) for n, t in tools] + [("zip -r -P", zip_peer)])
    for n, t in tools:
        kib = peak_kib([t, "pack", site, "-o", out, "--runtime", runtime])
        print(f"  peak memory {n}: {kib / 1024:.1f} MiB; archive {os.path.getsize(out) - os.path.getsize(runtime)} bytes")
    if os.path.exists(zipped):
        os.unlink(zipped)
    kib = peak_kib(["zip", "-r", "-q", "-P", password, zipped, "."], cwd=site)
    print(f"  peak memory zip: {kib / 1024:.1f} MiB; archive {os.path.getsize(zipped)} bytes")

    # The 64 MiB entry of Info-ZIP's archive, deflated and encrypted, to a pipe.
    def cat_with(t):
        return lambda: timed([t, "cat", zipped, "big.txt"])
    rounds("cat 64 MiB entry vs unzip -p", args.runs,
           [(n, cat_with(t)) for n, t in tools] +
           [("unzip -p", lambda: timed(["unzip", "-p", "-P", password, zipped, "big.txt"]))])
    for n, t in tools:
        kib = peak_kib([t, "cat", zipped, "big.txt"])
        print(f"  peak memory {n} cat: {kib / 1024:.1f} MiB")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--baseline", help="an older pagelark binary to measure in the same rounds")
    ap.add_argument("--only", choices=["big"], help="run only the big-file site")
    args = ap.parse_args()
    tool = os.path.join(args.build, "src", "Tools", "pagelark")
    config = open(os.path.join(args.build, "generated", "BuildConfig.h")).read()
    password = re.search(r'kArchivePassword\[\] = "([^"]*)"', config).group(1)

    with tempfile.TemporaryDirectory() as work:
        if args.only == "big":
            bench_big(args, tool, password, work)
            return
        site = os.path.join(work, "site")
        make_site(site)
        runtime = os.path.join(work, "runtime")
        shutil.copy("/bin/true", runtime)
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(site) for f in fs)
        print(f"site: 2000 files, {size / 1048576:.1f} MiB; {os.cpu_count()} cores")

        out, zipped = os.path.join(work, "app"), os.path.join(work, "site.zip")

        def pack():
            return timed([tool, "pack", site, "-o", out, "--runtime", runtime])

        def zip_peer():
            if os.path.exists(zipped):
                os.unlink(zipped)
            return timed(["zip", "-r", "-q", "-P", password, zipped, "."], cwd=site)

        compare("pack 70 MiB / 2000 files vs zip -r -P", args.runs, pack, zip_peer)
        print(f"  sizes: pagelark {os.path.getsize(out) - os.path.getsize(runtime)} bytes of archive, "
              f"zip {os.path.getsize(zipped)} bytes")

        # One 64 MiB entry, half text and half random, deflated and encrypted by Info-ZIP.
        big = os.path.join(work, "big")
        os.makedirs(big)
        rng = random.Random(2)
        with open(os.path.join(big, "movie.bin"), "wb") as f:
            for _ in range(64):
                f.write(rng.randbytes(512 * 1024))
                f.write((" ".join(rng.choice(WORDS) for _ in range(80000)).encode() * 2)[:512 * 1024])
        bigzip = os.path.join(work, "big.zip")
        subprocess.run(["zip", "-q", "-P", password, bigzip, "movie.bin"], cwd=big, check=True)
        compare("cat 64 MiB deflated encrypted entry vs unzip -p", args.runs,
                lambda: timed([tool, "cat", bigzip, "movie.bin"]),
                lambda: timed(["unzip", "-p", "-P", password, bigzip, "movie.bin"]))
        bench_big(args, tool, password, work)


if __name__ == "__main__":
    main()
