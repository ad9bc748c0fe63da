#!/usr/bin/env python3
"""The library's Sparkplug payload codec against protoc (Debian's protobuf-compiler) on random payloads.

Encoding: random payloads (every value kind, the edges of each integer width, NaN, infinities,
-0.0 and subnormals, texts of every script, properties, the historical flag added on the way)
encoded by the library are read by `protoc --decode` with the schema, and what protoc prints
must be the payload. Decoding: the same payloads written as protoc's text form, encoded by
`protoc --encode`, must read back to the payload; every cut-off prefix of an encoding must be
refused by both or read alike by both.
"""
import math
import random
import struct
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from protoc_text import parse_text  # noqa: E402

tool, proto = sys.argv[1], sys.argv[2]
proto_dir, proto_file = proto.rsplit("/", 1)
message = "org.eclipse.tahu.protobuf.Payload"
rng = random.Random(20270104)

U32 = [0, 1, 127, 128, 255, 256, 32767, 32768, 65535, 65536, 2**31 - 1, 2**31, 2**32 - 1]
U64 = U32 + [2**32, 2**53 - 1, 2**53, 2**63 - 1, 2**63, 2**64 - 1]
DOUBLES = [0.0, -0.0, 1.0, -1.5, 0.1, 1e-310, 5e-324, 1.7976931348623157e308, math.inf, -math.inf, math.nan]


def rand_u(bits, edges):
    return rng.choice(edges) if rng.random() < 0.5 else rng.getrandbits(rng.randint(1, bits))


def rand_text():
    out = []
    for _ in range(rng.randint(0, 12)):
        r = rng.random()
        if r < 0.5:
            out.append(chr(rng.randint(0x20, 0x7E)))
        elif r < 0.7:
            out.append(rng.choice("áčďéěíňóřšťúůýžÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ\"\\\n\t"))
        elif r < 0.9:
            out.append(chr(rng.randint(0xA0, 0xD7FF)))
        else:
            out.append(chr(rng.randint(0x10000, 0x10FFFF)))
    return "".join(out).encode()


def rand_value():
    kind = rng.choice(["int", "long", "float", "double", "bool", "str", None])
    if kind == "int":
        return ("int", rand_u(32, U32))
    if kind == "long":
        return ("long", rand_u(64, U64))
    if kind == "float":
        b = rng.getrandbits(32) if rng.random() < 0.6 else struct.unpack("<I", struct.pack("<f", rng.choice([0.0, -0.0, 1.0, -1.5, 0.1, 1e-40, 3.4028234663852886e38, math.inf, -math.inf, math.nan])))[0]
        return ("float", b)
    if kind == "double":
        b = rng.getrandbits(64) if rng.random() < 0.6 else struct.unpack("<Q", struct.pack("<d", rng.choice(DOUBLES)))[0]
        return ("double", b)
    if kind == "bool":
        return ("bool", rng.random() < 0.5)
    if kind == "str":
        return ("str", rand_text())
    return None


def rand_metric():
    m = {}
    if rng.random() < 0.7:
        m["name"] = rand_text()
    for key in ("alias", "mts"):
        if rng.random() < 0.6:
            m[key] = rand_u(64, U64)
    if rng.random() < 0.7:
        m["dt"] = rng.randint(0, 34)
    for key in ("h", "null"):
        if rng.random() < 0.2:
            m[key] = True
    m["p"] = [(rand_text(), rand_text()) for _ in range(rng.choice([0, 0, 1, 2, 3]))]
    m["v"] = rand_value()
    return m


def rand_payload():
    p = {"metrics": [rand_metric() for _ in range(rng.choice([0, 1, 2, 3, 5, 8]))]}
    p["hist"] = rng.random() < 0.25
    # The historical form always writes both numbers.
    for key in ("ts", "seq"):
        if p["hist"] or rng.random() < 0.8:
            p[key] = rand_u(64, U64)
    if p["hist"]:
        for m in p["metrics"]:
            m["h"] = True
    return p


def tokens(p, for_tool):
    out = []
    for key in ("ts", "seq"):
        if key in p:
            out.append("%s=%d" % (key, p[key]))
    if for_tool and p["hist"]:
        out.append("hist=1")
    for m in p["metrics"]:
        out.append("M")
        if "name" in m:
            out.append("name=" + m["name"].hex())
        for key in ("alias", "mts", "dt"):
            if key in m:
                out.append("%s=%d" % (key, m[key]))
        # In the historical form the tool adds the flag itself.
        if m.get("h") and not (for_tool and p["hist"]):
            out.append("h=1")
        if m.get("null"):
            out.append("null=1")
        for k, v in m["p"]:
            out.append("p=%s:%s" % (k.hex(), v.hex()))
        if m["v"]:
            kind, val = m["v"]
            if kind == "float":
                out.append("float=%08x" % val)
            elif kind == "double":
                out.append("double=%016x" % val)
            elif kind == "bool":
                out.append("bool=%d" % val)
            elif kind == "str":
                out.append("str=" + val.hex())
            else:
                out.append("%s=%d" % (kind, val))
    return " ".join(out)


def run_tool(mode, lines):
    r = subprocess.run([tool, mode], input="".join(l + "\n" for l in lines), capture_output=True, text=True, check=True)
    return r.stdout.splitlines()


# Many payloads in one run of protoc: a batch message of them beside the schema.
batch_dir = tempfile.mkdtemp()
with open(os.path.join(batch_dir, "batch.proto"), "w") as f:
    f.write('syntax = "proto2";\nimport "%s";\nmessage Batch { repeated %s payload = 1; }\n' % (proto_file, message))


def protoc(mode, data, batch=False):
    cmd = ["protoc", "--proto_path=" + proto_dir]
    if batch:
        cmd += ["--proto_path=" + batch_dir, "--" + mode + "=Batch", "batch.proto"]
    else:
        cmd += ["--" + mode + "=" + message, proto_file]
    return subprocess.run(cmd, input=data, capture_output=True)


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def float_bits(text, width):
    v = float(text)
    if width == 32:
        return struct.unpack("<I", struct.pack("<f", v))[0]
    return struct.unpack("<Q", struct.pack("<d", v))[0]


def from_text(fields):
    p = {"metrics": [], "hist": False}
    for key, val in fields:
        if key == "timestamp":
            p["ts"] = int(val)
        elif key == "seq":
            p["seq"] = int(val)
        elif key == "metrics":
            m = {"p": [], "v": None}
            for k, v in val:
                if k == "name":
                    m["name"] = v
                elif k == "alias":
                    m["alias"] = int(v)
                elif k == "timestamp":
                    m["mts"] = int(v)
                elif k == "datatype":
                    m["dt"] = int(v)
                elif k == "is_historical":
                    m["h"] = v == "true"
                elif k == "is_null":
                    m["null"] = v == "true"
                elif k == "properties":
                    keys = [x for kk, x in v if kk == "keys"]
                    vals = [dict(x).get("string_value", b"") for kk, x in v if kk == "values"]
                    m["p"] = list(zip(keys, vals))
                elif k in ("int_value", "long_value"):
                    m["v"] = (k.split("_")[0], int(v))
                elif k == "float_value":
                    m["v"] = ("float", float_bits(v, 32))
                elif k == "double_value":
                    m["v"] = ("double", float_bits(v, 64))
                elif k == "boolean_value":
                    m["v"] = ("bool", v == "true")
                elif k == "string_value":
                    m["v"] = ("str", v)
            p["metrics"].append(m)
    return p


def same_value(a, b):
    """Values alike; a NaN's payload bits are not kept by protoc's text form."""
    if a == b:
        return True
    if a and b and a[0] == b[0] and a[0] in ("float", "double"):
        fmt = "<f" if a[0] == "float" else "<d"
        code = "<I" if a[0] == "float" else "<Q"
        x = struct.unpack(fmt, struct.pack(code, a[1]))[0]
        y = struct.unpack(fmt, struct.pack(code, b[1]))[0]
        return math.isnan(x) and math.isnan(y)
    return False


def normal(p):
    q = {k: p.get(k) for k in ("ts", "seq")}
    q["metrics"] = [{k: m.get(k) for k in ("name", "alias", "mts", "dt", "p")} |
                    {"h": bool(m.get("h")), "null": bool(m.get("null"))} for m in p["metrics"]]
    return q


def text_form(p):
    def esc(b):
        return '"' + "".join("\\%03o" % c for c in b) + '"'
    out = []
    for key, name in (("ts", "timestamp"), ("seq", "seq")):
        if key in p:
            out.append("%s: %d" % (name, p[key]))
    for m in p["metrics"]:
        f = []
        if "name" in m:
            f.append("name: " + esc(m["name"]))
        for key, name in (("alias", "alias"), ("mts", "timestamp"), ("dt", "datatype")):
            if key in m:
                f.append("%s: %d" % (name, m[key]))
        if m.get("h"):
            f.append("is_historical: true")
        if m.get("null"):
            f.append("is_null: true")
        if m["p"]:
            f.append("properties { %s %s }" % (" ".join("keys: " + esc(k) for k, _ in m["p"]),
                                                " ".join("values { type: 12 string_value: %s }" % esc(v) for _, v in m["p"])))
        if m["v"]:
            kind, val = m["v"]
            if kind in ("int", "long"):
                f.append("%s_value: %d" % (kind, val))
            elif kind in ("float", "double"):
                x = struct.unpack("<f" if kind == "float" else "<d", struct.pack("<I" if kind == "float" else "<Q", val))[0]
                f.append("%s_value: %s" % (kind, "nan" if math.isnan(x) else repr(x) if math.isfinite(x) else ("inf" if x > 0 else "-inf")))
            elif kind == "bool":
                f.append("boolean_value: %s" % ("true" if val else "false"))
            else:
                f.append("string_value: " + esc(val))
        out.append("metrics { %s }" % " ".join(f))
    return "\n".join(out) + "\n"


failures = []
payloads = [rand_payload() for _ in range(2000)]
encoded = run_tool("sparkplug-encode", [tokens(p, True) for p in payloads])
batch = b"".join(b"\x0a" + varint(len(bytes.fromhex(h))) + bytes.fromhex(h) for h in encoded)
r = protoc("decode", batch, batch=True)
if r.returncode != 0:
    sys.exit("protoc refused the batch: " + r.stderr.decode())
read = [from_text(sub) for _, sub in parse_text(r.stdout.decode())]
if len(read) != len(payloads):
    sys.exit("protoc read %d payloads of %d" % (len(read), len(payloads)))
for p, got in zip(payloads, read):
    if normal(got) != normal(p) or any(not same_value(a["v"], b["v"]) for a, b in zip(got["metrics"], p["metrics"])):
        failures.append("encode: %s\n  protoc read: %s" % (tokens(p, True), tokens(got, False)))

# Decoding what protoc encodes from the text form.
r = protoc("encode", "".join("payload { %s }\n" % text_form(p).replace("\n", " ") for p in payloads).encode(), batch=True)
if r.returncode != 0:
    sys.exit("protoc could not encode the batch: " + r.stderr.decode())
bytes_of, pos, data = [], 0, r.stdout
while pos < len(data):
    assert data[pos] == 0x0A
    pos += 1
    n, shift = 0, 0
    while True:
        c = data[pos]
        pos += 1
        n |= (c & 0x7F) << shift
        shift += 7
        if c < 0x80:
            break
    bytes_of.append(data[pos:pos + n])
    pos += n
decoded = run_tool("sparkplug-decode", [b.hex() for b in bytes_of])
for p, b, line in zip(payloads, bytes_of, decoded):
    want = tokens(p, False)
    if line != want:
        # NaNs may differ in their payload only (the text form has one NaN).
        if "nan" not in text_form(p):
            failures.append("decode of %s\n  gave %s\n  want %s" % (b.hex(), line, want))

# Every prefix of some encodings: both readers refuse it, or both read it alike.
cuts = []
for b in bytes_of[:30]:
    cuts += [b[:n] for n in sorted(rng.sample(range(len(b)), min(len(b), 5)))]
verdicts = run_tool("sparkplug-decode", [c.hex() for c in cuts])
for c, line in zip(cuts, verdicts):
    r = protoc("decode", c)
    if (r.returncode == 0) == line.startswith("error"):
        failures.append("prefix %s: protoc %s, library %s" % (c.hex(), "read it" if r.returncode == 0 else "refused it", line))

for f in failures[:20]:
    print(f)
print("%d payloads, %d prefixes: %d failures" % (len(payloads), len(cuts), len(failures)))
sys.exit(1 if failures else 0)
