#!/usr/bin/python3
"""The page of plantctl shm serve in Chromium at 20,000 variables, 1% of them changing ten times a
second, by the page's own timing (window.plantweb.timing):

    page_bench.py BIN_DIR SOURCE_DIR [--seconds S]

BIN_DIR holds plantctl and serve_load_writer (the Release build of bench/). Prints the time from
the start of the navigation to the first paint of the rows, and the time each change event took
to apply (median, 99th percentile, largest)."""
import os
import subprocess
import sys
import time

SOURCE = os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests", "web"))
import browser  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
args = sys.argv[3:]
SECONDS = float(args[args.index("--seconds") + 1]) if "--seconds" in args else 20.0
os.environ["LIBSH_NAME"] = f"/page-bench-{os.getpid()}"


def main():
    writer = subprocess.Popen([os.path.join(BIN, "serve_load_writer")], stdout=subprocess.PIPE, text=True)
    writer.stdout.readline()
    server = browser.Server(BIN, SOURCE)
    d = browser.chromium()
    try:
        d.get(server.url)
        browser.wait("first paint", lambda: d.execute_script("return window.plantweb.timing.firstPaintMs"), timeout=30)
        time.sleep(SECONDS)
        t = d.execute_script("return window.plantweb.timing")
        rows = d.execute_script("return document.querySelectorAll('#rows .row').length")
        ev = sorted(t["events"])
        print(f"first paint of 20000 rows {t['firstPaintMs']:.0f} ms after the navigation began"
              f" (the page's script ran at {t['start']:.0f} ms, the snapshot arrived at {t['snapshotArrivedMs']:.0f} ms,"
              f" its handling took {t['snapshotMs']:.1f} ms; {rows} row elements in the page)")
        if ev:
            print(f"change events applied: {len(ev)}, median {ev[len(ev) // 2]:.2f} ms, 99th percentile"
                  f" {ev[min(len(ev) - 1, int(0.99 * len(ev)))]:.2f} ms, max {ev[-1]:.2f} ms")
    finally:
        browser.close(d)
        server.stop()
        writer.terminate()
        writer.wait()


if __name__ == "__main__":
    main()
