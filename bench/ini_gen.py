#!/usr/bin/env python3
"""Generates a large plant-like INI file in Windows-1250: a DEFAULT section, then sections of
machine settings with numbers, reals, Czech texts, comments, blanks around delimiters, ":" as
delimiter now and then, and multi-line values with an empty line inside. Line ends CR LF, as the
plant's Windows programs write them. With --long-values, fewer sections with long values: every
text value runs over several continuation lines of Czech text, as recipe notes and message
catalogues do.

    bench/ini_gen.py --sections 850 --options 100 --out /tmp/plant.ini                 # about 5 MB
    bench/ini_gen.py --sections 200 --options 104 --long-values --out /tmp/notes.ini   # about 5 MB
"""
import argparse
import random

MACHINES = ["Mixer", "Lift", "Conveyor", "AggregateBin", "CementSilo", "Scale", "Flowmeter", "Probe"]
WORDS = ["Kamenivo", "štěrk", "písek", "cement", "voda", "příměs", "Směs", "č.", "Váha", "dávkování",
         "Šnek", "ventil", "čidlo", "teplota", "vlhkost", "žádný", "Ústí", "ďábel", "kóta", "ořech"]


def text(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def value(rng, i):
    kind = i % 7
    if kind == 0:
        return str(rng.randint(-5000, 100000))
    if kind == 1:
        return repr(rng.uniform(-100, 1000))
    if kind == 2:
        return text(rng, rng.randint(6, 20))
    if kind == 3:
        return "IORSH_DI_%03d" % rng.randint(0, 255)
    if kind == 4:
        return ",".join(str(rng.randint(0, 99)) for _ in range(rng.randint(8, 30)))
    if kind == 5:
        return "%s 100%% ; %s" % (text(rng, 4), text(rng, 8))
    return ""


def long_value(rng, i):
    """Like value(), but texts are long and every third option continues over several lines."""
    if i % 7 in (0, 1, 3):
        return value(rng, i)
    first = text(rng, rng.randint(8, 25))
    if i % 3:
        return first
    rest = ["    " + text(rng, rng.randint(6, 16)) for _ in range(rng.randint(4, 12))]
    return "\r\n".join([first] + rest)


def generate(sections, options, seed, long_values=False):
    rng = random.Random(seed)
    make = long_value if long_values else value
    lines = ["; plant configuration", "# generated for benchmarks", "[DEFAULT]", "Version=5.7",
             "Plant = Závod 2: východ", ""]
    for s in range(sections):
        lines.append("[%s%d]" % (MACHINES[s % len(MACHINES)], s + 1))
        for o in range(options):
            name = "Param_%d_%s" % (o, rng.choice(["Volume", "Time", "Limit", "Ratio", "Text", "Sig"]))
            delim = rng.choice(["=", "=", "=", " = ", ": "])
            lines.append(name + delim + make(rng, o))
            if o % 25 == 24:
                lines.append("  " + text(rng, 4))
                lines.append("")
                lines.append("  " + text(rng, 5))
                lines.append("  ; comment inside a value")
                lines.append("  " + "%d=%d" % (o, o + 1))
            if o % 20 == 10:
                lines.append("; " + text(rng, 6))
        lines.append("")
    return ("\r\n".join(lines) + "\r\n").encode("cp1250")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sections", type=int, default=850)
    ap.add_argument("--options", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1250)
    ap.add_argument("--long-values", action="store_true")
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    with open(a.out, "wb") as f:
        f.write(generate(a.sections, a.options, a.seed, a.long_values))


if __name__ == "__main__":
    main()
