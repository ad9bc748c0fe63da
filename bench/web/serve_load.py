#!/usr/bin/python3
"""plantctl shm serve under the load the web view is sized for: 20,000 variables, 1% of them
changing per look, ten looks a second, 50 event clients on the loopback.

    serve_load.py BIN_DIR [--seconds S] [--clients N]

BIN_DIR holds plantctl and serve_load_writer (the Release build of bench/). The writer sets each
changed variable to the wall-clock time of its write, so a client's latency is its arrival time
minus the value. Prints the server's CPU (share of one core, from /proc), its resident memory at
the start and the end of the measured part and its largest, the latency percentiles over every
value every client received, and the snapshot's time as a client sees it."""
import http.client
import json
import multiprocessing
import os
import socket
import subprocess
import sys
import threading
import time

BIN = os.path.abspath(sys.argv[1])
args = sys.argv[2:]
SECONDS = float(args[args.index("--seconds") + 1]) if "--seconds" in args else 60.0
CLIENTS = int(args[args.index("--clients") + 1]) if "--clients" in args else 50
os.environ["LIBSH_NAME"] = f"/serve-load-{os.getpid()}"
TICK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def rss_mib(pid):
    return int(open(f"/proc/{pid}/statm").read().split()[1]) * PAGE / 2**20


class Client(threading.Thread):
    def __init__(self, host, port, measuring):
        super().__init__(daemon=True)
        self.host, self.port, self.measuring = host, port, measuring
        self.latencies = {}  # milliseconds (whole) -> how many values took that long
        self.events = 0

    def run(self):
        s = socket.create_connection((self.host, self.port))
        s.sendall(f"GET /api/events HTTP/1.1\r\nHost: {self.host}\r\n\r\n".encode())
        f = s.makefile("rb")
        while f.readline().strip():
            pass
        buf = b""
        while True:
            size = int(f.readline().strip() or b"0", 16)
            if size == 0:
                return
            buf += f.read(size)
            f.readline()
            while b"\n\n" in buf:
                frame, buf = buf.split(b"\n\n", 1)
                now = time.time()
                if b"event: change" not in frame:
                    continue
                self.events += 1
                if self.measuring.is_set():
                    values = json.loads(frame[frame.index(b"data: ") + 6:])["values"]
                    for v in values.values():
                        ms = int(1000 * (now - float(v)))
                        self.latencies[ms] = self.latencies.get(ms, 0) + 1


def client_process(host, port, n, measuring, stop, results):
    """n clients in one process: Python's lock would make one process of 50 readers the slowest
    part of the measurement."""
    clients = [Client(host, port, measuring) for _ in range(n)]
    for c in clients:
        c.start()
    stop.wait()
    histogram = {}
    for c in clients:
        for ms, n in c.latencies.items():
            histogram[ms] = histogram.get(ms, 0) + n
    results.put((sum(c.events for c in clients), histogram))


def quantile(histogram, total, q):
    seen = 0
    for ms in sorted(histogram):
        seen += histogram[ms]
        if seen >= q * total:
            return ms
    return max(histogram)


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(p / 100 * len(sorted_values)))]


def main():
    writer = subprocess.Popen([os.path.join(BIN, "serve_load_writer")], stdout=subprocess.PIPE, text=True)
    writer.stdout.readline()
    server = subprocess.Popen([os.path.join(BIN, "plantctl"), "shm", "serve", "--listen", "127.0.0.1:0",
                               "--max-clients", str(CLIENTS + 10)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        url = json.loads(server.stdout.readline())["url"]
        host, port = url.split("//")[1].strip("/").rsplit(":", 1)
        port = int(port)
        snapshot_ms = []
        for _ in range(20):
            c = http.client.HTTPConnection(host, port)
            t0 = time.perf_counter()
            c.request("GET", "/api/variables")
            body = c.getresponse().read()
            snapshot_ms.append((time.perf_counter() - t0) * 1000)
            c.close()
        n = len(json.loads(body)["variables"])
        measuring, stop, results = multiprocessing.Event(), multiprocessing.Event(), multiprocessing.Queue()
        per = 5
        procs = [multiprocessing.Process(target=client_process,
                                         args=(host, port, min(per, CLIENTS - i), measuring, stop, results))
                 for i in range(0, CLIENTS, per)]
        for p in procs:
            p.start()
        time.sleep(3)  # every client connected and past its first snapshot
        measuring.set()
        cpu0, t0, rss0 = cpu_seconds(server.pid), time.time(), rss_mib(server.pid)
        rss_max = rss0
        samples = []
        while time.time() - t0 < SECONDS:
            time.sleep(1)
            r = rss_mib(server.pid)
            rss_max = max(rss_max, r)
            samples.append(r)
        cpu1, t1, rss1 = cpu_seconds(server.pid), time.time(), rss_mib(server.pid)
        measuring.clear()
        stop.set()
        events, histogram = 0, {}
        for _ in procs:
            e, h = results.get()
            events += e
            for ms, k in h.items():
                histogram[ms] = histogram.get(ms, 0) + k
        for p in procs:
            p.join()
        print(f"variables {n}, clients {CLIENTS}, measured {t1 - t0:.0f} s, events received {events}")
        print(f"server CPU {100 * (cpu1 - cpu0) / (t1 - t0):.1f}% of one core")
        print(f"server memory {rss0:.1f} MiB at the start, {rss1:.1f} MiB at the end, {rss_max:.1f} MiB at most"
              f" (first half's mean {sum(samples[:len(samples) // 2]) / max(1, len(samples) // 2):.1f},"
              f" second half's {sum(samples[len(samples) // 2:]) / max(1, len(samples) - len(samples) // 2):.1f})")
        total = sum(histogram.values())
        if total:
            print(f"write to client: median {quantile(histogram, total, 0.5)} ms, 99th percentile"
                  f" {quantile(histogram, total, 0.99)} ms, max {max(histogram)} ms over {total} values"
                  " (whole milliseconds)")
        snapshot_ms.sort()
        print(f"snapshot of {n} variables over HTTP ({len(body)} bytes): median {percentile(snapshot_ms, 50):.1f} ms,"
              f" max {snapshot_ms[-1]:.1f} ms")
    finally:
        server.terminate()
        server.wait()
        writer.terminate()
        writer.wait()


if __name__ == "__main__":
    main()
