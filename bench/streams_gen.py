#!/usr/bin/env python3
"""Generates a recorded signal stream: records in ascending "t" carrying 5 to 40 I/O signals each,
written as JSON lines and/or MessagePack (the xz forms are made with `xz` from these).

The benchmark uses it for a large recording; the sample plant's recording was made with
    bench/streams_gen.py --records 300 --seed 7 --start 1705305600 \
        --jsons examples/plant/signalsrecorder/signals_20240115.jsons
    bench/streams_gen.py --records 300 --seed 8 --start 1705305615 \
        --msgpack /tmp/signals_20240115_b.msgpack
    xz -T1 -c /tmp/signals_20240115_b.msgpack > examples/plant/signalsrecorder/signals_20240115_b.msgpack.xz
"""
import argparse
import json
import random
import sys

try:
    import msgpack
except ImportError:  # only needed for --msgpack
    msgpack = None

DI = [f"IORSH_DI_{i:03d}" for i in range(64)]
DO = [f"IORSH_DO_{i:03d}" for i in range(48)]
AI = [f"IORSH_AI_{i:02d}" for i in range(16)]
AI_VAL = [f"IORSH_AI_{i:02d}_VAL" for i in range(16)]
AO = [f"IORSH_AO_{i:02d}" for i in range(8)]
NAMES = DI + DO + AI + AI_VAL + AO


def value_for(name, rng):
    if name.startswith(("IORSH_DI_", "IORSH_DO_")):
        return rng.randint(0, 1)
    if name.endswith("_VAL") or name.startswith("IORSH_AO_"):
        return round(rng.uniform(-50.0, 2500.0), rng.choice((1, 2, 3)))
    return rng.randint(0, 32767)


def records(count, seed, start):
    rng = random.Random(seed)
    for i in range(count):
        # Most samples carry a handful of changed signals, a few carry many.
        k = 5
        while k < 40 and rng.random() < 0.25:
            k += rng.randint(1, 6)
        k = min(k, 40)
        rec = {"t": round(start + i * 0.1 + rng.uniform(0, 0.05), 3)}
        for name in rng.sample(NAMES, k):
            rec[name] = value_for(name, rng)
        yield rec


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--records", type=int, default=1_000_000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--start", type=float, default=1_705_305_600.0, help="time of the first record")
    ap.add_argument("--jsons", help="JSON-lines file to write")
    ap.add_argument("--msgpack", help="MessagePack file to write")
    args = ap.parse_args()
    if not args.jsons and not args.msgpack:
        ap.error("give --jsons and/or --msgpack")
    if args.msgpack and msgpack is None:
        sys.exit("streams_gen.py: the msgpack module is missing (Debian: python3-msgpack)")

    fj = open(args.jsons, "w", encoding="ascii", newline="\n") if args.jsons else None
    fm = open(args.msgpack, "wb") if args.msgpack else None
    packer = msgpack.Packer() if fm else None
    for rec in records(args.records, args.seed, args.start):
        if fj:
            fj.write(json.dumps(rec))
            fj.write("\n")
        if fm:
            fm.write(packer.pack(rec))
    for f in (fj, fm):
        if f:
            f.close()


if __name__ == "__main__":
    main()
