#!/usr/bin/env python3
"""The library's stream writers against independent decoders: random records go in as JSON lines,
each of the four forms comes out, and Python's json, python3-msgpack and xz -dc read them back.
A growing xz recording, cut off anywhere after a flush (as a crash leaves it), must decompress with
Python's lzma to every record before that flush."""
import json
import math
import os
import random
import subprocess
import sys
import tempfile

import msgpack

tool = sys.argv[1]
rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 15)


def text():
    alphabet = "aZ _\"\\\t\n\x01\x7f\u00e9\u010d\u017d\u20ac\u3042\U0001F600\U00010400"
    return "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 12)))


def real():
    return rng.choice([
        rng.uniform(-1e6, 1e6), rng.uniform(-1, 1) * 10 ** rng.randrange(-320, 308), 0.0, -0.0,
        1e16, 1e-05, 0.0001, 5e-324, float("inf"), float("-inf"), float("nan"), 2.0 ** 53,
    ])


def integer():
    return rng.choice([rng.randrange(-2 ** 63, 2 ** 63), rng.randrange(-40000, 40000), 0, -1, 127, 128, -32,
                       -33, 255, 256, 65535, 65536, 2 ** 32, -2 ** 31 - 1, 2 ** 63 - 1, -2 ** 63])


def value(depth=0):
    kinds = ["int", "real", "text", "null", "bool"] + (["list", "map"] if depth < 3 else [])
    k = rng.choice(kinds)
    if k == "int":
        return integer()
    if k == "real":
        return real()
    if k == "text":
        return text()
    if k == "null":
        return None
    if k == "bool":
        return rng.random() < 0.5
    if k == "list":
        return [value(depth + 1) for _ in range(rng.randrange(0, 4))]
    return {text(): value(depth + 1) for _ in range(rng.randrange(0, 4))}


def record(i):
    r = {"t": 1700000000 + i * 0.1}
    for _ in range(rng.randrange(0, 20)):
        r["V" + text()] = value()
    return r


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


records = [record(i) for i in range(3000)]
# Python's JSON text of a record is exactly the library's: ", " and ": ", ASCII with lower-case
# \u escapes, shortest reals ("1e-05", "1e+16"), NaN and Infinity.
expected_lines = "".join(json.dumps(r) + "\n" for r in records)

failures = []
with tempfile.TemporaryDirectory() as d:
    def write(name):
        path = os.path.join(d, name)
        subprocess.run([tool, "write", path], input=expected_lines.encode(), check=True)
        return path

    got = open(write("r.jsons"), "rb").read().decode("ascii")
    if got != expected_lines:
        failures.append(".jsons differs from Python's json.dumps")
    got = subprocess.run(["xz", "-dc", write("r.jsons.xz")], check=True, capture_output=True).stdout.decode("ascii")
    if got != expected_lines:
        failures.append(".jsons.xz, decompressed by xz, differs from Python's json.dumps")

    packed = open(write("r.msgpack"), "rb").read()
    unpacked = subprocess.run(["xz", "-dc", write("r.msgpack.xz")], check=True, capture_output=True).stdout
    if unpacked != packed:
        failures.append(".msgpack.xz, decompressed by xz, differs from .msgpack")
    back = list(msgpack.Unpacker(__import__("io").BytesIO(packed), raw=False, strict_map_key=False))
    if len(back) != len(records):
        failures.append("%d MessagePack objects for %d records" % (len(back), len(records)))
    for i, (a, b) in enumerate(zip(records, back)):
        if not same(a, b):
            failures.append("record %d: MessagePack gives %r for %r" % (i, b, a))
            break
    # The smallest form of every number, as python3-msgpack packs it.
    if packed != b"".join(msgpack.packb(r, use_bin_type=True) for r in records):
        failures.append(".msgpack bytes differ from python3-msgpack's packing")

    # Growing recordings, flushed every few records: every cut after a flush point gives at least
    # the records before it, and never anything but the stream's beginning.
    import itertools
    import lzma
    for name, encode in (("g.jsons.xz", lambda r: (json.dumps(r) + "\n").encode()),
                         ("g.msgpack.xz", lambda r: msgpack.packb(r, use_bin_type=True))):
        pieces = [encode(r) for r in records]
        whole = b"".join(pieces)
        ends = [0] + list(itertools.accumulate(len(p) for p in pieces))  # ends[n]: bytes of n records
        path = os.path.join(d, name)
        every = rng.randrange(1, 40)
        run = subprocess.run([tool, "grow", path, str(every)], input=expected_lines.encode(), check=True,
                             capture_output=True)
        points = [tuple(map(int, line.split())) for line in run.stdout.decode().split("\n") if line]
        data = open(path, "rb").read()
        if lzma.decompress(data) != whole:
            failures.append("%s: the finished file differs from the whole stream" % name)
        if len(points) != len(records) // every:
            failures.append("%s: %d flushes for %d records flushed every %d" % (name, len(points), len(records), every))
        for count, size in points:
            cut = data[:rng.randrange(size, min(len(data), size + 200) + 1)]
            got = lzma.LZMADecompressor().decompress(cut)
            if not (got.startswith(whole[:ends[count]]) and whole.startswith(got)):
                failures.append("%s cut at %d bytes, after the flush of %d records: %d bytes decoded, %d expected"
                                % (name, len(cut), count, len(got), ends[count]))
                break

if failures:
    sys.exit("\n".join(failures))
print("%d random records written in four forms, read back by json, msgpack and xz; growing xz files cut "
      "after every flush decoded by lzma" % len(records))
