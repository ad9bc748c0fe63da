#!/usr/bin/env python3
"""The plant clock's offset from UTC (Europe/Prague) against Python's zoneinfo: random seconds from
1980 to 2100 (past the years a compiled zone file lists), and every second around each change of
the clock in some years."""
import random
import subprocess
import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

tool = sys.argv[1]
zone = ZoneInfo("Europe/Prague")
rng = random.Random(30)
seconds = [rng.randrange(315532800, 4102444800) for _ in range(20000)]
for year in (1996, 2024, 2037, 2038, 2060, 2098):
    for month in (3, 10):
        # Every hour of the last week of the month, and the seconds around 01:00 UTC.
        start = int(datetime(year, month, 24, tzinfo=timezone.utc).timestamp())
        seconds += range(start, start + 8 * 86400, 3600)
        for day in range(25, 32):
            change = int(datetime(year, month, day, 1, tzinfo=timezone.utc).timestamp())
            seconds += range(change - 3, change + 3)

out = subprocess.run([tool, "plant-offsets"], input="".join(f"{s}\n" for s in seconds), check=True,
                     capture_output=True, text=True).stdout.split("\n")
wrong = []
for s, line in zip(seconds, out):
    got = int(line.split()[1])
    expected = int(datetime.fromtimestamp(s, zone).utcoffset().total_seconds())
    if got != expected:
        wrong.append(f"{s} ({datetime.fromtimestamp(s, timezone.utc)}): {got}, Python {expected}")
if len(out) < len(seconds):
    sys.exit(f"the tool answered {len(out)} of {len(seconds)} seconds")
if wrong:
    sys.exit(f"{len(wrong)} of {len(seconds)} offsets differ:\n" + "\n".join(wrong[:40]))
print(f"the plant clock's offset of {len(seconds)} seconds as zoneinfo's")
