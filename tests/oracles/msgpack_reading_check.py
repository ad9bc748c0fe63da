#!/usr/bin/env python3
"""MessagePack recordings read by `plantctl streams cat` and by python3-msgpack, compared line by line.

Every value is encoded in a randomly chosen legal form, most often not the shortest one (an integer
0 as uint64, an empty list as array32, a short text as str16, ...): writers differ in the forms they
pick, and a reader must take all of them. Each case is a plain .msgpack file, its .msgpack.xz twin,
or two recordings merged by time. The reference output is python3-msgpack's reading, written with
json.dumps (the recording's JSON text: ", " and ": ", ASCII with \\u escapes, NaN and Infinity).

  msgpack_reading_check.py PLANTCTL [--cases N] [--seed S]
"""
import argparse
import heapq
import io
import json
import lzma
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

import msgpack

LINE_END = "\r\n" if os.name == "nt" else "\n"


class Enc:
    """A MessagePack encoder that picks one of the legal forms of each value at random."""

    def __init__(self, rng):
        self.rng = rng

    def pick(self, forms):
        return self.rng.choice(forms)

    def uint_forms(self, v):
        forms = []
        if v <= 0x7F:
            forms.append(bytes([v]))
        for tag, fmt, top in ((0xCC, ">B", 0xFF), (0xCD, ">H", 0xFFFF), (0xCE, ">I", 0xFFFFFFFF),
                              (0xCF, ">Q", 0xFFFFFFFFFFFFFFFF)):
            if v <= top:
                forms.append(bytes([tag]) + struct.pack(fmt, v))
        return forms

    def int(self, v):
        forms = []
        if v >= 0:
            forms += self.uint_forms(v)
        if -32 <= v < 0:
            forms.append(struct.pack(">b", v))
        for tag, fmt, lo, hi in ((0xD0, ">b", -2**7, 2**7 - 1), (0xD1, ">h", -2**15, 2**15 - 1),
                                 (0xD2, ">i", -2**31, 2**31 - 1), (0xD3, ">q", -2**63, 2**63 - 1)):
            if lo <= v <= hi:
                forms.append(bytes([tag]) + struct.pack(fmt, v))
        return self.pick(forms)

    def float(self, v):
        forms = [b"\xcb" + struct.pack(">d", v)]
        single = struct.pack(">f", v) if math.isnan(v) or abs(v) <= 3.4e38 or math.isinf(v) else None
        if single is not None and (math.isnan(v) or struct.unpack(">f", single)[0] == v):
            forms.append(b"\xca" + single)
        return self.pick(forms)

    def sized(self, n, fix_base, fix_limit, tags):
        """Header of a str/bin/array/map/ext of n elements: a fix form when allowed, else 8/16/32."""
        forms = []
        if fix_base is not None and n < fix_limit:
            forms.append(bytes([fix_base | n]))
        for tag, fmt, top in tags:
            if tag is not None and n <= top:
                forms.append(bytes([tag]) + struct.pack(fmt, n))
        return self.pick(forms)

    def str(self, s):
        b = s.encode("utf-8")
        return self.sized(len(b), 0xA0, 32, ((0xD9, ">B", 0xFF), (0xDA, ">H", 0xFFFF), (0xDB, ">I", 2**32 - 1))) + b

    def bin(self, b):
        return self.sized(len(b), None, 0, ((0xC4, ">B", 0xFF), (0xC5, ">H", 0xFFFF), (0xC6, ">I", 2**32 - 1))) + b

    def array_header(self, n):
        return self.sized(n, 0x90, 16, ((None, "", 0), (0xDC, ">H", 0xFFFF), (0xDD, ">I", 2**32 - 1)))

    def map_header(self, n):
        return self.sized(n, 0x80, 16, ((None, "", 0), (0xDE, ">H", 0xFFFF), (0xDF, ">I", 2**32 - 1)))

    def ext(self, code, data):
        forms = []
        fixed = {1: 0xD4, 2: 0xD5, 4: 0xD6, 8: 0xD7, 16: 0xD8}
        if len(data) in fixed:
            forms.append(bytes([fixed[len(data)]]))
        for tag, fmt in ((0xC7, ">B"), (0xC8, ">H"), (0xC9, ">I")):
            if len(data) < 2 ** (8 * struct.calcsize(fmt)):
                forms.append(bytes([tag]) + struct.pack(fmt, len(data)))
        return self.pick(forms) + struct.pack(">b", code) + data

    def timestamp(self, seconds, nanoseconds):
        forms = [struct.pack(">Iq", nanoseconds, seconds)]
        if 0 <= seconds < 2**34:
            forms.append(struct.pack(">Q", (nanoseconds << 34) | seconds))
        if nanoseconds == 0 and 0 <= seconds < 2**32:
            forms.append(struct.pack(">I", seconds))
        return self.ext(-1, self.pick(forms))


class Gen:
    """Random values in random encodings."""

    def __init__(self, rng, enc):
        self.rng = rng
        self.enc = enc
        self.budget = 0  # values a record may still hold, so that nesting stays small

    def count(self):
        """An element count: the edges of the fix, 16- and 32-bit forms, mostly small."""
        r = self.rng
        if self.budget <= 0:
            return 0
        n = r.choice([0, 0, 1, 2, 15, 16, 17]) if r.random() < 0.9 else r.randrange(40)
        return min(n, self.budget)

    def text(self):
        r = self.rng
        pools = ["abcXYZ_019", " \"\\/\b\f\n\r\t\x00\x1f\x7f", "éčřžůÁ€", "\u4e2d\u6587", "\U0001F600\U00010348",
                 "\ud7ff\ue000\uffff"]
        n = r.choice([0, 1, 2, 5, 31, 32, 40]) if r.random() < 0.8 else r.randrange(0, 300)
        return "".join(r.choice(r.choice(pools)) for _ in range(n))

    def number(self):
        r = self.rng
        k = r.randrange(10)
        if k == 0:
            return r.choice([0, 1, -1, 127, 128, -32, -33, 255, 256, -128, -129, 65535, 65536, -32768, -32769,
                             2**32 - 1, 2**32, -2**31, -2**31 - 1, 2**63 - 1, -2**63])
        if k < 4:
            return r.randrange(-2**63, 2**63)
        if k < 6:
            return r.randrange(-300, 300)
        if k == 6:
            return r.choice([0.0, -0.0, 0.5, 1e-05, 1e16, 1.5e-07, 123456.789, float("nan"), float("inf"),
                             float("-inf"), 5e-324, 1.7976931348623157e308, 0.1])
        if k == 7:
            return struct.unpack(">f", struct.pack(">f", r.uniform(-1e6, 1e6)))[0]  # fits a float32 exactly
        return struct.unpack(">d", struct.pack(">Q", r.getrandbits(64)))[0]

    def value(self, depth, allow_bytes):
        r = self.rng
        self.budget -= 1
        k = r.randrange(12 if depth < 4 else 8)
        if k == 0:
            return b"\xc0"
        if k == 1:
            return r.choice([b"\xc2", b"\xc3"])
        if k in (2, 3):
            v = self.number()
            return self.enc.int(v) if isinstance(v, int) else self.enc.float(v)
        if k in (4, 5):
            return self.enc.str(self.text())
        if k == 6:
            seconds = r.choice([0, 1, 2**32 - 1, 2**32, 2**34 - 1, 2**34, -1, -2**40, r.randrange(-2**62, 2**62)])
            ns = r.choice([0, 1, 999999999, r.randrange(10**9)])
            return self.enc.timestamp(seconds, ns)
        if k == 7:
            if not allow_bytes:
                return self.value(depth, allow_bytes)
            data = bytes(r.getrandbits(8) for _ in range(r.choice([0, 1, 3, 300])))
            if r.random() < 0.5:
                return self.enc.bin(data)
            return self.enc.ext(r.randrange(0, 128), data)  # python3-msgpack takes application types only
        if k in (8, 9):
            n = self.count()
            return self.enc.array_header(n) + b"".join(self.value(depth + 1, allow_bytes) for _ in range(n))
        return self.map(depth + 1, allow_bytes, None)

    def key(self, allow_bytes):
        """(encoding, key): text mostly, a byte string now and then."""
        r = self.rng
        if allow_bytes and r.random() < 0.3:
            b = self.text().encode("utf-8") if r.random() < 0.5 else bytes(r.getrandbits(8) for _ in range(3))
            return self.enc.bin(b), b
        s = r.choice(["a", "b", "t1", "IORSH_DI_005", "ÚČ", ""]) if r.random() < 0.5 else self.text()
        return self.enc.str(s), s

    def map(self, depth, allow_bytes, t):
        """A map, with "t" first when t is given; repeated keys happen."""
        n = self.count()
        parts = []
        if t is not None:
            parts.append(self.enc.str("t") + (self.enc.int(t) if isinstance(t, int) else self.enc.float(t)))
        for _ in range(n):
            ke, kv = self.key(allow_bytes)
            if kv == "t" and t is not None:
                continue
            parts.append(ke + self.value(depth, allow_bytes))
        return self.enc.map_header(len(parts)) + b"".join(parts)

    def recording(self, allow_bytes):
        """A recording in non-decreasing time; now and then a record holds a byte string."""
        r = self.rng
        t = r.randrange(0, 5)
        data = io.BytesIO()
        for _ in range(r.randrange(0, 25)):
            t += r.choice([0, 0, 1, 2])
            tv = float(t) + 0.5 if r.random() < 0.2 else t
            self.budget = 60
            data.write(self.map(0, allow_bytes and r.random() < 0.05, tv))
        return data.getvalue()


def reference_text(obj):
    """JSON text of one record as python3-msgpack reads it; ValueError for what JSON cannot hold."""

    def conv(v):
        if isinstance(v, dict):
            out = {}
            for k, x in v.items():
                if isinstance(k, bytes):
                    raise ValueError("a byte-string key")
                out[k] = conv(x)
            return out
        if isinstance(v, list):
            return [conv(x) for x in v]
        if isinstance(v, (bytes, msgpack.ExtType)):
            raise ValueError("a byte string")
        if isinstance(v, msgpack.Timestamp):
            return {"ext_type": -1, "seconds": v.seconds, "nanoseconds": v.nanoseconds}
        return v

    return json.dumps(conv(obj))


def decode_all(data):
    """python3-msgpack's reading of a recording."""
    unpacker = msgpack.Unpacker(raw=False, timestamp=0, strict_map_key=True, max_buffer_size=2**31 - 1)
    unpacker.feed(data)
    return list(unpacker)


def expected_output(recordings):
    """The lines plantctl must print for these recordings merged by time, and whether it fails."""
    streams = [decode_all(d) for d in recordings]
    lines = []
    merged = heapq.merge(*streams, key=lambda rec: rec.get("t", 0))
    for rec in merged:
        try:
            lines.append(reference_text(rec) + LINE_END)
        except ValueError:
            return "".join(lines), True
    return "".join(lines), False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("plantctl")
    ap.add_argument("--cases", type=int, default=int(os.environ.get("DIFF_CASES", "300")))
    ap.add_argument("--seed", type=int, default=int(os.environ.get("DIFF_SEED", "20261215")))
    args = ap.parse_args()
    rng = random.Random(args.seed)
    gen = Gen(rng, Enc(rng))
    failures = 0
    with tempfile.TemporaryDirectory(prefix="msgpack-diff-") as tmp:
        for case in range(args.cases):
            kind = rng.choice(["plain", "xz", "merge"])
            count = 2 if kind == "merge" else 1
            recordings = [gen.recording(allow_bytes=True) for _ in range(count)]
            paths = []
            for i, data in enumerate(recordings):
                xz = kind == "xz" or (kind == "merge" and i == 1)
                path = os.path.join(tmp, f"case{case}_{i}.msgpack" + (".xz" if xz else ""))
                with open(path, "wb") as f:
                    f.write(lzma.compress(data, format=lzma.FORMAT_XZ) if xz else data)
                paths.append(path)
            want, want_error = expected_output(recordings)
            run = subprocess.run([args.plantctl, "streams", "cat", *paths], capture_output=True)
            got = run.stdout.decode("ascii", errors="replace")
            ok = got == want and (run.returncode == 1 if want_error else run.returncode == 0)
            if not ok:
                failures += 1
                keep = os.path.join(tempfile.gettempdir(), f"msgpack-diff-seed{args.seed}-case{case}")
                os.makedirs(keep, exist_ok=True)
                for p in paths:
                    with open(p, "rb") as src, open(os.path.join(keep, os.path.basename(p)), "wb") as dst:
                        dst.write(src.read())
                print(f"case {case} ({kind}, seed {args.seed}): status {run.returncode}, expected "
                      f"{'an error' if want_error else 'success'}; files kept in {keep}", file=sys.stderr)
                for n, (a, b) in enumerate(zip(got.splitlines(), want.splitlines())):
                    if a != b:
                        print(f"  first difference at record {n + 1}:\n    got      {a[:300]}\n    expected {b[:300]}",
                              file=sys.stderr)
                        break
                else:
                    print(f"  got {len(got.splitlines())} records, expected {len(want.splitlines())}; "
                          f"stderr: {run.stderr.decode(errors='replace').strip()[:300]}", file=sys.stderr)
                if failures >= 5:
                    break
    print(f"{args.cases} cases, seed {args.seed}: {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
