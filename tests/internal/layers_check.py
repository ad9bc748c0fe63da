#!/usr/bin/env python3
"""The library's folders stand in layers: each uses only the folders before it in the list of
plantlib/CMakeLists.txt (foreach(dir ...)). Checks every include of every source of src/ and of
every public header: an internal header names its folder ("io/file.hpp"), a public header
belongs to the folder whose sources include it first (those that implement it), or else to the
folder of its own name (streams.hpp); a header-only one (errors.hpp) to none. Prints each include
that reaches up or sideways and exits 1 when there is one.

    tests/internal/layers_check.py [PLANTLIB_DIR]
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "plantlib")
order = re.search(r"foreach\(dir ([^)]*)\)", (root / "CMakeLists.txt").read_text()).group(1).split()
rank = {d: i for i, d in enumerate(order)}
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
any_include = re.compile(r'^\s*#\s*include\s+["<]([^">]+)[">]', re.M)

sources = {d: sorted(p for p in (root / "src" / d).iterdir() if p.suffix in (".cpp", ".hpp", ".inc")) for d in order}
missing = [p.name for p in (root / "src").iterdir() if p.is_dir() and p.name not in rank]
implements = {}
for d, files in sources.items():
    for f in files:
        if f.suffix != ".cpp":
            continue
        found = any_include.findall(f.read_text(encoding="utf-8"))
        if found and found[0].startswith("plantlib/"):
            implements.setdefault(found[0], d)
headers = sorted((root / "include" / "plantlib").glob("*.hpp"))
for h in headers:
    if h.stem in rank:
        implements.setdefault("plantlib/" + h.name, h.stem)

bad = [f"src/{d}: a folder not in the list" for d in missing]
for d, files in sources.items():
    for f in files:
        for name in include.findall(f.read_text(encoding="utf-8")):
            used = implements.get(name) if name.startswith("plantlib/") else name.split("/")[0]
            if used is None or used == d or "/" not in name:
                continue
            if used not in rank:
                bad.append(f"{f.relative_to(root)}: includes {name} of no folder in the list")
            elif rank[used] > rank[d]:
                bad.append(f"{f.relative_to(root)}: includes {name} of {used}/, which stands after {d}/")
for h in headers:
    d = implements.get("plantlib/" + h.name)
    for name in include.findall(h.read_text(encoding="utf-8")):
        used = implements.get(name)
        if d and used and rank[used] > rank[d]:
            bad.append(f"include/plantlib/{h.name} ({d}/): includes {name} of {used}/, which stands after {d}/")
for line in bad:
    print(line)
if not bad:
    print("layers: " + " < ".join(order))
sys.exit(1 if bad else 0)
