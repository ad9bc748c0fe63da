#!/usr/bin/env python3
"""The library's lower case against Python's str.lower, every code point alone."""
import subprocess
import sys

tool = sys.argv[1]
ours = {}
for line in subprocess.run([tool, "lower"], check=True, capture_output=True, text=True).stdout.splitlines():
    cp, *utf8 = line.split()
    ours[int(cp, 16)] = bytes(int(b, 16) for b in utf8).decode("utf-8")

wrong = []
for c in range(0x110000):
    if 0xD800 <= c <= 0xDFFF:
        continue
    expected = chr(c).lower()
    got = ours.get(c, chr(c))
    if got != expected:
        wrong.append("U+%04X: %r, Python %r" % (c, got, expected))
if wrong:
    sys.exit("%d code points differ:\n%s" % (len(wrong), "\n".join(wrong[:40])))
print("lower case of %d code points as Python's" % len(ours))
