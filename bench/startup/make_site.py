#!/usr/bin/env python3
"""Writes the start-up benchmark site: an index page with 200 images, 40 scripts and 40 style
sheets. With --close-on-load the page closes itself once everything has loaded (packed app);
without it the page just loads (the bare window quits on its own load-finished)."""
import os
import struct
import sys
import zlib


def png(width, height, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1]
    close_on_load = "--close-on-load" in sys.argv
    for sub in ("img", "js", "css"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    for i in range(200):
        with open(os.path.join(out, "img", f"i{i:03}.png"), "wb") as f:
            f.write(png(48, 48, ((i * 37) % 256, (i * 91) % 256, (i * 53) % 256)))
    for i in range(40):
        with open(os.path.join(out, "js", f"s{i:02}.js"), "w") as f:
            f.write(f"var counter{i} = 0;\n" + "".join(
                f"function f{i}_{k}(x) {{ counter{i} += x * {k}; return counter{i}; }}\n" for k in range(60)))
        with open(os.path.join(out, "css", f"c{i:02}.css"), "w") as f:
            f.write("".join(f".c{i}-{k} {{ color: #{(i * 7 + k) % 256:02x}3355; margin: {k % 9}px; }}\n"
                            for k in range(120)))
    head = "".join(f'<link rel="stylesheet" href="css/c{i:02}.css">\n' for i in range(40))
    scripts = "".join(f'<script src="js/s{i:02}.js"></script>\n' for i in range(40))
    images = "".join(f'<img src="img/i{i:03}.png" width="48" height="48">\n' for i in range(200))
    closer = "<script>window.onload = function () { window.close(); };</script>\n" if close_on_load else ""
    with open(os.path.join(out, "index.html"), "w") as f:
        f.write("<!DOCTYPE html><html><head><meta charset='utf-8'><title>bench</title>\n"
                + head + "</head><body>\n" + images + scripts + closer + "</body></html>\n")


main()
