#!/usr/bin/env python3
"""plantctl shm publish against a real broker: Debian's mosquitto started here on a free port with
a configuration of its own, a python3-paho-mqtt subscriber, and every Sparkplug payload the broker
delivers read by `protoc --decode` with the schema (the library's own reader plays no part).

  shm_publish_check.py PLANTCTL PLANTEMU SCHEMA [TESTCASE...]

Programs ending in .exe run under wine (WINEPREFIX set, the working directory the prefix's C:
drive); TESTCASE UnderWine is the Windows build's case. The emulator's table (plantemu --create-only) is what is published; `plantctl shm set` changes it.
A broker outage is the broker stopped and started again on the same port with its persistence, so
the subscriber's session (clean_session off) holds what arrives while the test is reconnecting.
"""
import json
import os
import pwd
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import paho.mqtt.client as mqtt

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from protoc_text import decode  # noqa: E402

PLANTCTL, PLANTEMU, SCHEMA = sys.argv[1:4]
WINE = PLANTCTL.endswith(".exe")
PLANTCTL_CMD = ["wine", PLANTCTL] if WINE else [PLANTCTL]
MESSAGE = "org.eclipse.tahu.protobuf.Payload"
GROUP, NODE = "Works", "Plant 7"
TOPIC = "spBv1.0/%s/%%s/%s" % (GROUP, NODE)
MOSQUITTO = shutil.which("mosquitto", path=os.environ.get("PATH", "") + ":/usr/sbin")
WAIT = 15  # seconds for anything the test waits for; a pass takes far less

# The datatype each cell type code is published as ("L" is C long: 64 bits on Linux, 32 on Windows).
DATATYPES = {"B": 5, "O": 5, "H": 5, "M": 2, "W": 6, "L": 3 if WINE else 4, "D": 10, "$": 12}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(*args, check=True):
    r = subprocess.run(PLANTCTL_CMD + list(args), capture_output=True, text=True, timeout=WAIT)
    if check and r.returncode != 0:
        raise AssertionError("plantctl %s: exit %d: %s" % (" ".join(args), r.returncode, r.stderr))
    return r


def cell(name):
    return json.loads(run("shm", "get", name).stdout)["value"]


def table():
    """{name: (type code, value)} of the whole table, as plantctl shm list prints it."""
    out = {}
    for line in run("shm", "list").stdout.splitlines():
        v = json.loads(line)
        out[v["name"]] = (v["type"], v["value"])
    return out


class Broker:
    """mosquitto on 127.0.0.1:PORT; stop() and start() again keep its port and its saved sessions."""

    def __init__(self, folder, port=None, users=None):
        self.folder, self.port, self.proc = folder, port or free_port(), None
        os.makedirs(folder, exist_ok=True)
        lines = [
            "listener %d 127.0.0.1" % self.port,
            "user " + pwd.getpwuid(os.getuid()).pw_name,
            "persistence true",
            "persistence_location %s/" % folder,
            "queue_qos0_messages true",
            "log_dest file %s/broker.log" % folder,
        ]
        if users:
            path = os.path.join(folder, "passwords")
            for i, (name, password) in enumerate(users.items()):
                subprocess.run(["mosquitto_passwd"] + (["-c"] if i == 0 else []) + ["-b", path, name, password],
                               check=True, capture_output=True)
            lines += ["allow_anonymous false", "password_file " + path]
        else:
            lines.append("allow_anonymous true")
        self.conf = os.path.join(folder, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.start()

    def start(self):
        self.proc = subprocess.Popen([MOSQUITTO, "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + WAIT
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError("mosquitto did not start: " + self.log())
                time.sleep(0.02)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(WAIT)
        self.proc = None

    def log(self):
        try:
            with open(os.path.join(self.folder, "broker.log")) as f:
                return f.read()
        except OSError:
            return ""


class Subscriber:
    """Everything the broker delivers on `topics`, in order, Sparkplug payloads decoded by protoc."""

    def __init__(self, port, topics, client_id="check-subscriber", username=None, password=None):
        self.messages = queue.Queue()
        self.subscribed = queue.Queue()
        self.topics = topics
        self.client = mqtt.Client(client_id=client_id, clean_session=False)
        if username:
            self.client.username_pw_set(username, password)
        self.client.reconnect_delay_set(min_delay=1, max_delay=1)
        self.client.on_connect = lambda c, u, f, rc: c.subscribe([(t, 1) for t in self.topics])
        self.client.on_subscribe = lambda c, u, mid, q: self.subscribed.put(mid)
        self.client.on_message = lambda c, u, m: self.messages.put((m.topic, bytes(m.payload), m.retain))
        self.client.connect("127.0.0.1", port, keepalive=10)
        self.client.loop_start()
        self.subscribed.get(timeout=WAIT)

    def close(self):
        self.client.disconnect()
        self.client.loop_stop()

    def next(self, topic=None, timeout=WAIT):
        """The next message (on `topic`, skipping others): (topic, payload, retained)."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("nothing on %s within %s s" % (topic or "any topic", timeout))
            try:
                m = self.messages.get(timeout=left)
            except queue.Empty:
                continue
            if topic is None or m[0] == topic:
                return m

    def payload(self, kind, timeout=WAIT):
        """The next Sparkplug message of that kind (NBIRTH, NDATA, NDEATH), decoded."""
        return Payload(self.next(TOPIC % kind, timeout)[1])

    def quiet(self, topic, seconds):
        """Nothing arrives on `topic` for that long."""
        try:
            m = self.next(topic, seconds)
        except AssertionError:
            return
        raise AssertionError("unexpected message on %s: %r" % (m[0], m[1]))


class Payload:
    """A Sparkplug payload as protoc reads it: seq, timestamp and the metrics as dicts."""

    def __init__(self, data):
        fields = decode(data, SCHEMA, MESSAGE)
        self.seq = next((int(v) for k, v in fields if k == "seq"), None)
        self.timestamp = next((int(v) for k, v in fields if k == "timestamp"), None)
        self.metrics = [Payload.metric(v) for k, v in fields if k == "metrics"]

    @staticmethod
    def metric(fields):
        m = {"properties": {}}
        for k, v in fields:
            if k == "properties":
                keys = [x.decode() for kk, x in v if kk == "keys"]
                values = [dict(x).get("string_value", b"").decode() for kk, x in v if kk == "values"]
                m["properties"] = dict(zip(keys, values))
            elif k in ("name", "string_value"):
                m[k] = v.decode()
            elif k in ("is_historical", "boolean_value"):
                m[k] = v == "true"
            elif k == "double_value":
                m[k] = float(v)
            else:
                m[k] = int(v)
        return m

    def value(self, m):
        for k in ("int_value", "long_value", "double_value", "boolean_value", "string_value"):
            if k in m:
                v = m[k]
                # Signed integers travel as their two's complement in the field's width.
                if k == "int_value" and m.get("datatype") in (1, 2, 3) and v >= 2**31:
                    v -= 2**32
                if k == "long_value" and m.get("datatype") == 4 and v >= 2**63:
                    v -= 2**64
                return v
        return None

    def by_name(self):
        return {m["name"]: m for m in self.metrics if "name" in m}

    def values(self):
        """[(alias, value, historical)] of the metrics."""
        return [(m.get("alias"), self.value(m), m.get("is_historical", False)) for m in self.metrics]


def command(*metrics):
    """An NCMD payload written by protoc --encode from its text form: metrics as (name, datatype,
    value field, value text)."""
    text = "timestamp: %d\n" % int(time.time() * 1000)
    for name, datatype, field, value in metrics:
        text += 'metrics { name: "%s" datatype: %d %s: %s }\n' % (name, datatype, field, value)
    proto_dir, proto_file = SCHEMA.rsplit("/", 1)
    r = subprocess.run(["protoc", "--proto_path=" + proto_dir, "--encode=" + MESSAGE, proto_file],
                       input=text.encode(), capture_output=True, check=True)
    return r.stdout


class Publisher:
    """plantctl shm publish running; its log (standard error) read back from a file."""

    def __init__(self, folder, port, *args, url=None):
        self.err_path = os.path.join(folder, "publish-%d.err" % time.monotonic_ns())
        self.out_path = self.err_path[:-4] + ".out"
        with open(self.err_path, "w") as err, open(self.out_path, "w") as out:
            self.proc = subprocess.Popen(
                PLANTCTL_CMD + ["shm", "publish", "--broker", url or "mqtt://127.0.0.1:%d" % port, "--group", GROUP,
                 "--node", NODE] + list(args), stdout=out, stderr=err)

    def log(self):
        with open(self.err_path) as f:
            return f.read()

    def output(self):
        with open(self.out_path) as f:
            return f.read()

    def wait_log(self, text, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while text not in self.log():
            if time.monotonic() > deadline:
                raise AssertionError("%r not in the log:\n%s" % (text, self.log()))
            time.sleep(0.02)

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.proc.wait(WAIT)


class PublishTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.folder = self.tmp.name
        os.environ["LIBSH_NAME"] = "/plantlib-publish-%d-%s" % (os.getpid(), self.id().rsplit(".", 1)[-1])
        subprocess.run([PLANTEMU, "--create-only", "--replace"], check=True, capture_output=True)
        self.cleanups = []

    def tearDown(self):
        for c in reversed(self.cleanups):
            c()
        subprocess.run([PLANTEMU, "--remove"], capture_output=True)
        self.tmp.cleanup()

    def broker(self, **kw):
        b = Broker(os.path.join(self.folder, "broker"), **kw)
        self.cleanups.append(b.stop)
        return b

    def subscriber(self, port, topics=("spBv1.0/#",), **kw):
        s = Subscriber(port, list(topics), **kw)
        self.cleanups.append(s.close)
        return s

    def check_birth(self, birth):
        """Every variable of the table with its datatype, value and kind, the node's own metrics:
        the variables' metrics by name and the bdSeq metric."""
        self.assertEqual(birth.seq, 0)
        metrics = birth.by_name()
        bd_seq = metrics.pop("bdSeq")
        self.assertEqual(bd_seq["datatype"], 4)
        rebirth = metrics.pop("Node Control/Rebirth")
        self.assertEqual((rebirth["datatype"], rebirth["boolean_value"]), (11, False))
        cells = table()
        self.assertEqual(set(metrics), set(cells))
        for name, (code, value) in cells.items():
            m = metrics[name]
            self.assertEqual(m["datatype"], DATATYPES[code], name)
            self.assertEqual(birth.value(m), value, name)
            self.assertEqual(m["properties"].get("kind"), {"D": "float", "$": "str"}.get(code, "int"), name)
        aliases = {m["alias"] for m in metrics.values()} | {rebirth["alias"]}
        self.assertEqual(len(aliases), len(metrics) + 1, "aliases are not unique")
        return metrics, bd_seq

    def publisher(self, port, *args, **kw):
        p = Publisher(self.folder, port, *args, **kw)
        self.cleanups.append(lambda: p.stop(signal.SIGKILL))
        return p


class SparkplugNode(PublishTest):
    def test_birth_data_rebirth_refused_command_and_death(self):
        broker = self.broker()
        sub = self.subscriber(broker.port)
        pub = self.publisher(broker.port, "--interval", "20")
        metrics, bd_seq = self.check_birth(sub.payload("NBIRTH"))

        # One write, one NDATA with that metric only, by alias.
        run("shm", "set", "PUMP_SPEED", "2222")
        data = sub.payload("NDATA")
        self.assertEqual(data.seq, 1)
        self.assertEqual(data.values(), [(metrics["PUMP_SPEED"]["alias"], 2222, False)])
        self.assertNotIn("name", data.metrics[0])
        run("shm", "set", "SCALE_TARE", "-7")
        data = sub.payload("NDATA")
        self.assertEqual((data.seq, data.values()), (2, [(metrics["SCALE_TARE"]["alias"], -7, False)]))

        # A host asks for a rebirth: the current values, seq from 0 again, the same bdSeq.
        broker_client = mqtt.Client(client_id="check-host")
        broker_client.connect("127.0.0.1", broker.port)
        broker_client.loop_start()
        self.cleanups.append(broker_client.loop_stop)
        broker_client.publish(TOPIC % "NCMD", command(("Node Control/Rebirth", 11, "boolean_value", "true")), qos=1)
        again = sub.payload("NBIRTH")
        self.assertEqual(again.seq, 0)
        self.assertEqual(again.by_name()["bdSeq"]["long_value"], bd_seq["long_value"])
        self.assertEqual(again.value(again.by_name()["PUMP_SPEED"]), 2222)

        # Without --allow-commands a write is refused, logged, and the table keeps its value.
        broker_client.publish(TOPIC % "NCMD", command(("PUMP_SPEED", 6, "int_value", "17")), qos=1)
        pub.wait_log("NCMD write of PUMP_SPEED refused: commands are off")
        self.assertEqual(cell("PUMP_SPEED"), 2222)

        # Killed: the broker sends the will, the death of the birth's bdSeq.
        pub.stop(signal.SIGKILL)
        death = sub.payload("NDEATH")
        self.assertEqual(death.by_name()["bdSeq"]["long_value"], bd_seq["long_value"])

    def test_deadband_and_commands_allowed(self):
        broker = self.broker()
        sub = self.subscriber(broker.port)
        pub = self.publisher(broker.port, "--interval", "20", "--deadband", "1", "--allow-commands",
                             "--filter", "WATER_SETPOINT|PUMP_SPEED")
        birth = sub.payload("NBIRTH")
        alias = {name: m.get("alias") for name, m in birth.by_name().items()}
        self.assertEqual(set(alias), {"WATER_SETPOINT", "PUMP_SPEED", "bdSeq", "Node Control/Rebirth"})

        # 182.5 published: 183.4 is within the band of it, 183.6 is not.
        for value, sent in (("183.4", None), ("183.6", 183.6), ("182.7", None), ("182.5", 182.5)):
            run("shm", "set", "WATER_SETPOINT", value)
            if sent is None:
                sub.quiet(TOPIC % "NDATA", 0.3)
            else:
                self.assertEqual(sub.payload("NDATA").values(), [(alias["WATER_SETPOINT"], sent, False)])

        # With --allow-commands an NCMD metric is written by the typed-text rules and journaled.
        host = mqtt.Client(client_id="check-host")
        host.connect("127.0.0.1", broker.port)
        host.loop_start()
        self.cleanups.append(host.loop_stop)
        host.publish(TOPIC % "NCMD", command(("PUMP_SPEED", 6, "int_value", "1234")), qos=1)
        self.assertEqual(sub.payload("NDATA").values(), [(alias["PUMP_SPEED"], 1234, False)])
        self.assertEqual(cell("PUMP_SPEED"), 1234)
        pub.wait_log("mqtt: PUMP_SPEED: 1234 written, was 1450")
        # A value the cell cannot hold is refused whole, and said why.
        host.publish(TOPIC % "NCMD", command(("PUMP_SPEED", 6, "int_value", "70000")), qos=1)
        pub.wait_log("70000 is outside 0..65535")
        self.assertEqual(cell("PUMP_SPEED"), 1234)
        self.assertEqual(pub.stop(), 0)

    def test_outage_buffered_and_delivered_historical_in_order(self):
        broker = self.broker()
        sub = self.subscriber(broker.port)
        pub = self.publisher(broker.port, "--interval", "20", "--filter", "BATCH_COUNTER", "--stats", "60")
        birth = sub.payload("NBIRTH")
        alias = birth.by_name()["BATCH_COUNTER"]["alias"]
        bd_seq = birth.by_name()["bdSeq"]["long_value"]
        run("shm", "set", "BATCH_COUNTER", "1")
        self.assertEqual(sub.payload("NDATA").values(), [(alias, 1, False)])

        # The broker away until the publisher has found it unreachable again; the table keeps
        # changing meanwhile, at most once per look. (Longer outages differ only in the backoff.)
        broker.stop()
        pub.wait_log("connection to broker")
        written = list(range(2, 8))
        for v in written[:3]:
            run("shm", "set", "BATCH_COUNTER", str(v))
            time.sleep(0.06)
        pub.wait_log("unreachable")
        for v in written[3:]:
            run("shm", "set", "BATCH_COUNTER", str(v))
            time.sleep(0.06)
        broker.start()

        # A new birth (next bdSeq, the latest value), then every change of the outage in order,
        # flagged historical, seq going on from the birth's 0 without a gap.
        birth = sub.payload("NBIRTH")
        self.assertEqual(birth.seq, 0)
        self.assertEqual(birth.by_name()["bdSeq"]["long_value"], bd_seq + 1)
        self.assertEqual(birth.value(birth.by_name()["BATCH_COUNTER"]), written[-1])
        got, seqs = [], []
        while len(got) < len(written):
            data = sub.payload("NDATA")
            seqs.append(data.seq)
            got += data.values()
        self.assertEqual(got, [(alias, v, True) for v in written])
        self.assertEqual(seqs, list(range(1, len(seqs) + 1)))
        # Live again: the next change is current.
        run("shm", "set", "BATCH_COUNTER", "99")
        data = sub.payload("NDATA")
        self.assertEqual((data.seq, data.values()), (len(seqs) + 1, [(alias, 99, False)]))

        self.assertEqual(pub.stop(), 0)
        stats = json.loads(pub.output().splitlines()[-1])
        self.assertEqual((stats["dropped_messages"], stats["buffered"], stats["reconnects"]), (0, 0, 1))


class JsonForm(PublishTest):
    def test_values_per_message_and_status(self):
        broker = self.broker()
        sub = self.subscriber(broker.port, topics=("%s/#" % GROUP,))
        pub = self.publisher(broker.port, "--interval", "20", "--format", "json")
        topic = "%s/%s" % (GROUP, NODE)
        self.assertEqual(sub.next(topic + "/status")[1], b"online")
        first = json.loads(sub.next(topic)[1])
        self.assertIsInstance(first.pop("t"), float)
        self.assertEqual(first, {name: value for name, (code, value) in table().items()})
        run("shm", "set", "RECIPE_NAME", "Směs č. 5")
        got = json.loads(sub.next(topic)[1])
        del got["t"]
        self.assertEqual(got, {"RECIPE_NAME": "Směs č. 5"})
        pub.stop(signal.SIGKILL)
        self.assertEqual(sub.next(topic + "/status")[1:], (b"offline", False))


class Errors(PublishTest):
    def test_refused_before_connecting(self):
        pw = os.path.join(self.folder, "pw")
        with open(pw, "w") as f:
            f.write("secret\n")
        cases = [
            (["--broker", "http://host"], "--broker 'http://host': not an MQTT URL"),
            (["--broker", "mqtt://host:99999"], "port 99999 outside 1..65535"),
            (["--broker", "mqtt://user@host"], "only a host and a port may follow mqtt://"),
            (["--broker", "mqtt://h", "--password", "secret"], "a password on the command line is refused"),
            (["--broker", "mqtt://h", "--password-file", pw], "--password-file needs --username"),
            (["--broker", "mqtt://h", "--node", "a+"], "--node 'a+'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                full = ["shm", "publish", "--group", GROUP] + (["--node", NODE] if "--node" not in args else []) + args
                r = run(*full, check=False)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("secret", r.stderr)

    def test_no_table_is_an_error_unless_waited_for(self):
        broker = self.broker()
        subprocess.run([PLANTEMU, "--remove"], check=True, capture_output=True)
        r = run("shm", "publish", "--broker", "mqtt://127.0.0.1:%d" % broker.port, "--group", GROUP, "--node", NODE,
                check=False)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("no shared-memory table", r.stderr)
        sub = self.subscriber(broker.port)
        pub = self.publisher(broker.port, "--wait")
        pub.wait_log("waiting for it")
        subprocess.run([PLANTEMU, "--create-only"], check=True, capture_output=True)
        self.assertIn("PUMP_SPEED", sub.payload("NBIRTH").by_name())
        self.assertEqual(pub.stop(), 0)

    def test_credentials_and_a_broker_not_there_yet(self):
        port = free_port()
        pw = os.path.join(self.folder, "pw")
        with open(pw, "w") as f:
            f.write("right\n")
        # Nobody listens: said, and retried until the broker is there.
        pub = self.publisher(port, "--username", "plant", "--password-file", pw)
        pub.wait_log("broker 127.0.0.1:%d unreachable" % port)
        broker = self.broker(port=port, users={"plant": "right", "host": "hostpw"})
        sub = self.subscriber(port, username="host", password="hostpw")
        self.assertIn("PUMP_SPEED", sub.payload("NBIRTH").by_name())
        self.assertEqual(pub.stop(), 0)

        # A wrong password: exit 1 at once, the refusal named.
        with open(pw, "w") as f:
            f.write("wrong\n")
        r = subprocess.run(PLANTCTL_CMD + ["shm", "publish", "--broker", "mqtt://127.0.0.1:%d" % broker.port, "--group",
                            GROUP, "--node", NODE, "--username", "plant", "--password-file", pw],
                           capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("refused the connection as user 'plant'", r.stderr)
        self.assertNotIn("wrong", r.stderr)


@unittest.skipUnless(WINE, "the Windows build's case")
class UnderWine(PublishTest):
    """plantctl.exe under wine publishing the table of plantemu.exe to the broker on this side."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.folder = self.tmp.name
        os.environ["LIBSH_NAME"] = "/plantlib-publish-wine-%d" % os.getpid()
        self.cleanups = []
        # A Windows table lasts while a program holds it: the emulator runs, all but still.
        emu = subprocess.Popen(["wine", PLANTEMU, "--rate", "0.01", "--seed", "1"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        self.cleanups.append(lambda: (emu.kill(), emu.wait()))
        deadline = time.monotonic() + 60
        while run("shm", "get", "PUMP_SPEED", check=False).returncode != 0:
            if emu.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("plantemu.exe made no table")
            time.sleep(0.3)

    def tearDown(self):
        for c in reversed(self.cleanups):
            c()
        self.tmp.cleanup()

    def test_birth_and_data(self):
        broker = self.broker()
        sub = self.subscriber(broker.port)
        self.publisher(broker.port, "--interval", "50")
        metrics, _ = self.check_birth(sub.payload("NBIRTH", timeout=60))
        run("shm", "set", "PUMP_SPEED", "2222")
        data = sub.payload("NDATA", timeout=30)
        self.assertEqual(data.values(), [(metrics["PUMP_SPEED"]["alias"], 2222, False)])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
