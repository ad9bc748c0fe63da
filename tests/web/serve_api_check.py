#!/usr/bin/python3
"""plantctl shm serve's HTTP API end to end, against plantemu on the sample plant, with Python's
own HTTP client and JSON reader as the other side:

    serve_api_check.py BIN_DIR SOURCE_DIR [--wine]

The snapshot against `plantctl shm list`; events after `plantctl shm set`; resuming with
Last-Event-ID; the three refusals of a write and a write that lands; every bad input; 100 event
clients at once and the one beyond; a client that never reads; the table gone and back. With
--wine the programs are the .exe of the Windows build, run under wine (WINEPREFIX set, the
stand-in libsh64.dll in the prefix's C:\\kelsys), and this script stays on the Linux side.
"""
import http.client
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

BIN, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
WINE = "--wine" in sys.argv[3:]
EXE = ".exe" if WINE else ""
os.environ["LIBSH_NAME"] = f"/serve-api-{os.getpid()}"
os.environ.setdefault("WINEDEBUG", "-all")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def program(name):
    return ([os.environ.get("WINE", "wine")] if WINE else []) + [os.path.join(BIN, name + EXE)]


# The programs run in a copy of the sample plant's set/ beside their working folder comm/, where
# the server finds the symbolic names; under wine inside the prefix's C: drive, whose root holds
# \kelsys\libsh64.dll. Paths given to the programs are relative to comm/, which both systems read.
WORK = tempfile.mkdtemp(prefix="serve-api-", dir=os.path.join(os.environ["WINEPREFIX"], "drive_c") if WINE else None)
COMM = os.path.join(WORK, "comm")
shutil.copytree(os.path.join(SOURCE, "examples", "plant", "set"), os.path.join(WORK, "set"))
os.makedirs(COMM)


def plantctl(*args):
    r = subprocess.run(program("plantctl") + list(args), capture_output=True, text=True, timeout=120, cwd=COMM)
    return r.returncode, r.stdout, r.stderr


class Emulator:
    """plantemu on the sample plant, nearly still (one random write every 100 s), so that what a
    test writes is what changes."""

    def __init__(self):
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(program("plantemu") + ["--base-ini", "../set/base.ini", "--rate", "0.01",
                                                            "--seed", "7"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=COMM)
        for _ in range(300):
            if plantctl("shm", "get", "SYS_MODE")[0] == 0:
                return
            time.sleep(0.1)
        raise SystemExit("plantemu made no table")

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=60)
            self.proc = None


class Server:
    def __init__(self, *args):
        self.proc = subprocess.Popen(program("plantctl") + ["shm", "serve", "--listen", "127.0.0.1:0"] + list(args),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=COMM)
        line = self.proc.stdout.readline()
        if not line:
            raise SystemExit("shm serve did not start: " + self.proc.stderr.read())
        self.url = json.loads(line)["url"]
        u = urllib.parse.urlsplit(self.url)
        self.host, self.port = u.hostname, u.port
        self.log = []
        threading.Thread(target=self._read_log, daemon=True).start()

    def _read_log(self):
        for line in self.proc.stderr:
            self.log.append(line)

    def request(self, method, path, body=None, headers=None):
        c = http.client.HTTPConnection(self.host, self.port, timeout=20)
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, dict((k.lower(), v) for k, v in r.getheaders()), data

    def json(self, method, path, body=None, headers=None):
        status, headers, data = self.request(method, path, body, headers)
        return status, headers, json.loads(data) if data else None

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=60)


class Events:
    """One event stream, read on a thread of its own into a list of (event, id, data)."""

    def __init__(self, server, last_event_id=None, read=True):
        self.sock = socket.create_connection((server.host, server.port), timeout=30)
        head = f"GET /api/events HTTP/1.1\r\nHost: {server.host}\r\nAccept: text/event-stream\r\n"
        if last_event_id is not None:
            head += f"Last-Event-ID: {last_event_id}\r\n"
        self.sock.sendall((head + "\r\n").encode())
        self.events = []
        self.status = None
        self.closed = False
        self.cond = threading.Condition()
        if read:
            threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        f = self.sock.makefile("rb")
        try:
            status_line = f.readline().decode()
            self.status = int(status_line.split()[1])
            chunked = False
            while True:
                h = f.readline().decode().strip()
                if not h:
                    break
                if h.lower() == "transfer-encoding: chunked":
                    chunked = True
            if not chunked:
                return
            buf = b""
            while True:
                size = int(f.readline().strip() or b"0", 16)
                if size == 0:
                    return
                buf += f.read(size)
                f.readline()
                while b"\n\n" in buf:
                    frame, buf = buf.split(b"\n\n", 1)
                    ev, eid, data = "message", None, []
                    for line in frame.decode().split("\n"):
                        if line.startswith("event: "):
                            ev = line[7:]
                        elif line.startswith("id: "):
                            eid = int(line[4:])
                        elif line.startswith("data: "):
                            data.append(line[6:])
                    if data:
                        with self.cond:
                            self.events.append((ev, eid, json.loads("\n".join(data))))
                            self.cond.notify_all()
        except (OSError, ValueError):
            pass
        finally:
            with self.cond:
                self.closed = True
                self.cond.notify_all()

    def wait_for(self, pred, timeout=10):
        """The first event after the ones seen so far (or any, with start=0) that pred accepts."""
        deadline = time.time() + timeout
        with self.cond:
            while True:
                for e in self.events:
                    if pred(e):
                        return e
                left = deadline - time.time()
                if left <= 0 or self.closed:
                    return None
                self.cond.wait(left)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def raw_status(sock):
    """The status of the one answer to what was sent on `sock`, read to its end by its length, not
    to the connection's end (which keep-alive would put off), or 0 for none."""
    f = sock.makefile("rb")
    try:
        line = f.readline()
        if not line.startswith(b"HTTP/1.1 "):
            return 0
        length = 0
        while True:
            h = f.readline().strip()
            if not h:
                break
            k, _, v = h.partition(b":")
            if k.strip().lower() == b"content-length":
                length = int(v)
        f.read(length)
        return int(line.split()[1])
    except OSError:
        return 0


def changed(name, value=None):
    return lambda e: e[0] == "change" and name in e[2]["values"] and (value is None or e[2]["values"][name] == value)


def value_text(v):
    # The number text of the library is Python's repr of a float; integers and texts as they are.
    if isinstance(v, float):
        return repr(v)
    return str(v)


def main():
    emu = Emulator()
    emu.start()
    servers = []
    try:
        # ---- read-only server: page, snapshot, events, resume, refusals
        ro = Server()
        servers.append(ro)
        status, headers, body = ro.request("GET", "/")
        check(status == 200 and headers["content-type"].startswith("text/html"), "GET / serves the page")
        check("default-src 'none'" in headers.get("content-security-policy", ""), "the page has a CSP")
        check(headers.get("x-content-type-options") == "nosniff", "nosniff")
        check("set-cookie" not in headers and "access-control-allow-origin" not in headers, "no cookie, no CORS")
        for asset, kind in (("/app.js", "text/javascript"), ("/app.css", "text/css")):
            status, headers, body = ro.request("GET", asset)
            check(status == 200 and headers["content-type"].startswith(kind) and body, f"GET {asset}")

        status, _, snap = ro.json("GET", "/api/variables")
        check(status == 200, "snapshot 200")
        names = [v["name"] for v in snap["variables"]]
        check(names == sorted(names, key=lambda n: [ord(c) for c in n]), "snapshot in code-point order")
        check(snap["writes"] is False, "a server without --allow-writes says so")
        listed = {}
        _, out, _ = plantctl("shm", "list")
        for line in out.splitlines():
            v = json.loads(line)
            listed[v["name"]] = v
        check(set(names) == set(listed), "the snapshot holds what shm list lists")
        kinds = {"int": int, "float": float, "str": str}
        for v in snap["variables"]:
            lv = listed.get(v["name"])
            if lv is None:
                continue
            check(v["type"] == lv["type"], f"{v['name']}: type code")
            check(isinstance(lv["value"], kinds[v["kind"]]), f"{v['name']}: kind {v['kind']}")
            check(v["value"] == value_text(lv["value"]), f"{v['name']}: value text {v['value']!r} vs {lv['value']!r}")
            check(v["range"] != "", f"{v['name']}: range")
        with_symbolic = [v for v in snap["variables"] if v["symbolic"]]
        check(len(with_symbolic) > 0, "symbolic names from the sample plant")

        ev = Events(ro)
        first = ev.wait_for(lambda e: e[0] == "snapshot")
        check(first is not None, "an event stream starts with a snapshot")
        code, out, err = plantctl("shm", "set", "SYS_MODE", "4")
        check(code == 0, "shm set: " + err)
        e = ev.wait_for(changed("SYS_MODE", "4"), timeout=5)
        check(e is not None, "shm set is an event")
        check(e is not None and e[1] == e[2]["generation"] and e[1] > first[1], "event id is the generation")
        check(e is not None and set(e[2]["values"]) == {"SYS_MODE"}, "an event carries only the changed values")
        # Heartbeats while nothing changes.
        check(ev.wait_for(lambda e: e[0] == "heartbeat", timeout=4) is not None, "heartbeat")

        # Resume: a client that saw the snapshot gets the changes since, not a new snapshot.
        plantctl("shm", "set", "SYS_MODE", "5")
        ev.wait_for(changed("SYS_MODE", "5"))
        resumed = Events(ro, last_event_id=first[1])
        got = resumed.wait_for(changed("SYS_MODE", "5"), timeout=5)
        check(got is not None, "resume by Last-Event-ID gives the events missed")
        check(not any(x[0] == "snapshot" for x in resumed.events), "resume sends no snapshot")
        for stale in ("1", "abc", "99999999999999999999"):
            s = Events(ro, last_event_id=stale)
            check(s.wait_for(lambda e: e[0] == "snapshot", timeout=5) is not None, f"Last-Event-ID {stale}: snapshot")
            s.close()
        resumed.close()

        status, headers, body = ro.json("POST", "/api/variables/SYS_MODE", json.dumps({"value": "1"}),
                                        {"Content-Type": "application/json", "Authorization": "Bearer " + "x" * 32})
        check(status == 403 and "writes are off" in body["error"], "read-only server: 403")

        # ---- bad input, each a 4xx with a JSON error, the server serving on
        bad = [
            ("GET", "/nothing-here", None, {}, 404),
            ("GET", "/api/variables/../../etc/passwd", None, {}, 404),
            ("DELETE", "/api/variables", None, {}, 404),
            ("POST", "/api/variables/SYS_MODE", "x" * 40000, {"Content-Type": "application/json"}, 413),
        ]
        for method, path, body, headers, want in bad:
            status, h, data = ro.request(method, path, body, headers)
            ok = status == want
            try:
                ok = ok and "error" in json.loads(data)
            except ValueError:
                ok = False
            check(ok and h.get("content-type", "").startswith("application/json"),
                  f"{method} {path[:40]}: {status} with a JSON error, wanted {want}")
        # A client that sends half a request and stops is cut off after the read timeout; it is
        # looked at again after the next part, which runs meanwhile.
        slow = socket.create_connection((ro.host, ro.port), timeout=20)
        slow.sendall(b"GET /api/variables HTTP/1.1\r\nHost: x\r\n")
        slow_since = time.time()
        for raw in (b"GARBAGE\r\n\r\n", b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 10000 + b"\r\n\r\n",
                    b"GET /" + b"a" * 10000 + b" HTTP/1.1\r\n\r\n", b"\x00\xff\xfe\r\n\r\n"):
            s = socket.create_connection((ro.host, ro.port), timeout=10)
            s.sendall(raw)
            code = raw_status(s)
            s.close()
            check(400 <= code < 500, f"malformed request {raw[:20]!r}: {code}")
        status, _, _ = ro.request("GET", "/api/variables")
        check(status == 200, "a slow client does not hold the others up")

        # ---- 100 event clients at once, and the one beyond
        many = Server("--max-clients", "100")
        servers.append(many)
        clients = [Events(many) for _ in range(100)]
        check(all(c.wait_for(lambda e: e[0] == "snapshot", timeout=30) for c in clients), "100 clients get a snapshot")
        beyond = Events(many)
        deadline = time.time() + 10
        while beyond.status is None and time.time() < deadline:
            time.sleep(0.05)
        check(beyond.status == 503, f"the 101st event client: 503 (got {beyond.status})")
        t_set = time.time()
        plantctl("shm", "set", "SYS_MODE", "6")
        check(all(c.wait_for(changed("SYS_MODE", "6"), timeout=10) for c in clients), "100 clients get the change")
        print(f"100 clients had the change {time.time() - t_set:.2f} s after shm set returned")
        for c in clients:
            c.close()
        beyond.close()
        slow.settimeout(max(1.0, 15 - (time.time() - slow_since)))
        try:
            # Cut off: the connection ends, with or without an answer saying why.
            said = slow.recv(100)
            cut = said == b"" or said.startswith(b"HTTP/1.1 4")
        except socket.timeout:
            cut = False
        except OSError:
            cut = True
        check(cut, "a slow client is cut off")
        slow.close()

        # ---- one client that never reads, beside one that does: changes keep coming to the
        # reader, and the server drops the other instead of waiting for it.
        big = Server("--max-clients", "4")
        servers.append(big)
        stuck = Events(big, read=False)
        stuck.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        reader = Events(big)
        reader.wait_for(lambda e: e[0] == "snapshot")
        for i in range(16):
            text = "T%02d" % i + "x" * 60
            plantctl("shm", "set", "RECIPE_NAME", text[:60])
            check(reader.wait_for(changed("RECIPE_NAME", text[:60]), timeout=5) is not None,
                  f"the reader gets change {i} while another client never reads")
        status, _, _ = big.request("GET", "/api/variables")
        check(status == 200, "the snapshot is served while a client never reads")
        stuck.close()

        # ---- the table gone and back
        emu.stop()
        t_gone = time.time()
        gone = None
        while time.time() - t_gone < 10:
            status, _, body = ro.json("GET", "/api/variables")
            if status == 503:
                gone = body
                break
            time.sleep(0.2)
        check(gone is not None and "error" in gone, "no table: 503 with a JSON error")
        check(ev.wait_for(lambda e: e[0] == "status" and e[2]["table"] == "absent", timeout=5) is not None,
              "no table: the event stream says so")
        status, _, _ = ro.json("POST", "/api/variables/SYS_MODE", json.dumps({"value": "1"}),
                               {"Content-Type": "application/json"})
        check(status == 403, "still no writes on a read-only server without a table")
        emu.start()
        back = False
        deadline = time.time() + 15
        while time.time() < deadline:
            status, _, _ = ro.json("GET", "/api/variables")
            if status == 200:
                back = True
                break
            time.sleep(0.2)
        check(back, "the table picked up again")
        check(ev.wait_for(lambda e: e[0] == "status" and e[2]["table"] == "live", timeout=5) is not None
              or ev.wait_for(lambda e: e[0] == "snapshot" and e[1] > first[1], timeout=1) is not None,
              "the event stream says the table is back")
        plantctl("shm", "set", "SYS_MODE", "7")
        check(ev.wait_for(changed("SYS_MODE", "7"), timeout=5) is not None, "events flow again")
        ev.close()

        # ---- writes
        token = "plant-token-0123456789abcdef"
        os.makedirs(os.path.join(WORK, "tokens"))

        def token_file(name, text, mode):
            """A token file, named as the programs in comm/ reach it."""
            path = os.path.join(WORK, "tokens", name)
            with open(path, "w") as f:
                f.write(text + "\n")
            os.chmod(path, mode)
            return "../tokens/" + name

        good = token_file("token", token, 0o600)
        short = token_file("short", "abc", 0o600)
        start_refusals = [(["--allow-writes"], "--token-file"), (["--allow-writes", "--token-file", short], "too short"),
                          (["--token-file", good], "--allow-writes")]
        if not WINE:
            open_to_all = token_file("open", token, 0o644)
            start_refusals.append((["--allow-writes", "--token-file", open_to_all], "readable by others"))
        for args, why in start_refusals:
            code, out, err = plantctl("shm", "serve", "--listen", "127.0.0.1:0", *args)
            check(code == 1 and why in err and out == "", f"shm serve {' '.join(args)}: refused ({err.strip()})")

        rw = Server("--allow-writes", "--token-file", good)
        servers.append(rw)
        check(rw.json("GET", "/api/variables")[2]["writes"] is True, "a writing server says so")
        jh = {"Content-Type": "application/json"}
        auth = dict(jh, Authorization="Bearer " + token)
        body = json.dumps({"value": "9"})
        status, h, data = rw.json("POST", "/api/variables/SYS_MODE", body, jh)
        check(status == 401 and "www-authenticate" in h, "no token: 401")
        status, _, data = rw.json("POST", "/api/variables/SYS_MODE", body, dict(jh, Authorization="Bearer " + token[:-1] + "X"))
        check(status == 403, "wrong token: 403")
        status, _, data = rw.json("POST", "/api/variables/SYS_MODE", body, dict(jh, Authorization="Basic " + token))
        check(status == 401, "another scheme: 401")
        before = json.loads(plantctl("shm", "get", "SYS_MODE")[1])["value"]
        status, _, data = rw.json("POST", "/api/variables/SYS_MODE", body, auth)
        check(status == 200 and data["outcome"] == f"SYS_MODE: 9 written, was {before}", f"a write lands: {data}")
        check(json.loads(plantctl("shm", "get", "SYS_MODE")[1])["value"] == 9, "shm get reads the write back")
        time.sleep(0.3)
        check(any("SYS_MODE" in line and "127.0.0.1" in line and "-> 9" in line for line in rw.log),
              "the write is in the log with the client")

        bad_writes = [
            ("/api/variables/SYS_MODE", json.dumps({"value": "300"}), auth, 422, "outside"),
            ("/api/variables/SYS_MODE", json.dumps({"value": "1.5"}), auth, 422, "conversion of 1.5 to int failed"),
            ("/api/variables/WATER_SETPOINT", json.dumps({"value": "160,5"}), auth, 422, "decimal point"),
            ("/api/variables/NO_SUCH_VARIABLE", body, auth, 404, "no variable"),
            ("/api/variables/SYS%00MODE", body, auth, 400, "NUL"),
            ("/api/variables/SYS%FFMODE", body, auth, 400, "UTF-8"),
            ("/api/variables/SYS_MODE", "{not json", auth, 400, "not JSON"),
            ("/api/variables/SYS_MODE", json.dumps({"val": "1"}), auth, 400, "value"),
            ("/api/variables/SYS_MODE", json.dumps({"value": 1}), auth, 400, "value"),
            ("/api/variables/SYS_MODE", body, {"Authorization": "Bearer " + token, "Content-Type": "text/plain"}, 415, "JSON"),
        ]
        for path, b, h, want, why in bad_writes:
            status, _, data = rw.json("POST", path, b, h)
            check(status == want and why in data.get("error", ""), f"POST {path} {b[:30]}: {status} {data}")
        check(json.loads(plantctl("shm", "get", "SYS_MODE")[1])["value"] == 9, "refused writes wrote nothing")
    finally:
        for s in servers:
            s.stop()
        emu.stop()
        shutil.rmtree(WORK, ignore_errors=True)
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("serve API: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
