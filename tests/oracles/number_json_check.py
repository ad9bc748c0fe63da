#!/usr/bin/env python3
"""The library's number text and JSON strings against Python's repr(float) and json.dumps.

Reals: random 64-bit patterns (every exponent, subnormals, NaN payloads), integers and halves
near 2**53, the powers of ten where the notation changes and their neighbours. Number text must
be repr's, the JSON text json.dumps's (NaN, Infinity, -Infinity), and the text must read back
to the same bits. Strings: random code points of every range and every ASCII control, escaped
as json.dumps(ensure_ascii=True) escapes them.
"""
import json
import math
import random
import struct
import subprocess
import sys

tool = sys.argv[1]
rng = random.Random(20240115)


def bits(d):
    return struct.unpack("<Q", struct.pack("<d", d))[0]


def real(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


patterns = [rng.getrandbits(64) for _ in range(40000)]
patterns += [bits(float(n)) for n in range(-1000, 1000)]
for e in range(-330, 310):
    for m in (1.0, 1.5, 9.999999999999999, 5.0):
        try:
            d = m * 10.0 ** e
        except OverflowError:
            continue
        for b in (bits(d) - 1, bits(d), bits(d) + 1):
            patterns += [b & 0xFFFFFFFFFFFFFFFF, (b | 1 << 63) & 0xFFFFFFFFFFFFFFFF]
for k in range(-64, 64):
    patterns.append(bits(2.0 ** 53 + k))
    patterns.append(bits(2.0 ** 52 + k + 0.5))
patterns += [0, 1, 1 << 63, 0x7FF0000000000000, 0xFFF0000000000000, 0x7FEFFFFFFFFFFFFF, 0x000FFFFFFFFFFFFF]

out = subprocess.run([tool, "reals"], input="".join("%016X\n" % b for b in patterns),
                     check=True, capture_output=True, text=True).stdout.splitlines()
if len(out) != len(patterns):
    sys.exit("reals: %d lines for %d inputs" % (len(out), len(patterns)))
wrong = []
for b, line in zip(patterns, out):
    d = real(b)
    text, json_text, back = line.split(" ")
    if text != repr(d):
        wrong.append("%016X: number text %s, repr %s" % (b, text, repr(d)))
    if json_text != json.dumps(d):
        wrong.append("%016X: JSON %s, json.dumps %s" % (b, json_text, json.dumps(d)))
    if not math.isnan(d) and int(back, 16) != b:
        wrong.append("%016X: %s reads back as %s" % (b, text, back))
if wrong:
    sys.exit("%d differences:\n%s" % (len(wrong), "\n".join(wrong[:40])))

ranges = [(0, 0x80), (0x80, 0x800), (0x800, 0xD800), (0xE000, 0x10000), (0x10000, 0x110000)]
texts = ["".join(chr(c) for c in range(0x20)) + "\x7f\"\\/", "\u2028\u2029\ufeff", ""]
for _ in range(3000):
    n = rng.randrange(1, 12)
    texts.append("".join(chr(rng.randrange(*rng.choice(ranges))) for _ in range(n)))
out = subprocess.run([tool, "strings"], input="".join(t.encode().hex() + "\n" for t in texts),
                     check=True, capture_output=True, text=True).stdout.splitlines()
if len(out) != len(texts):
    sys.exit("strings: %d lines for %d inputs" % (len(out), len(texts)))
wrong = ["%r: %s, json.dumps %s" % (t, got, json.dumps(t)) for t, got in zip(texts, out) if got != json.dumps(t)]
if wrong:
    sys.exit("%d strings differ:\n%s" % (len(wrong), "\n".join(wrong[:40])))
print("%d reals and %d strings as Python writes them" % (len(patterns), len(texts)))
