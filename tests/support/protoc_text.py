"""protoc's text form of a message read into nested lists, for the tests that let protoc read what
the library wrote (tests/oracles/sparkplug_check.py, tests/shm/shm_publish_check.py)."""
import subprocess


def unescape(s):
    """The bytes of a quoted string of the text form (without its quotes)."""
    out, i = bytearray(), 0
    while i < len(s):
        c = s[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        n = s[i + 1]
        if n in "01234567":
            j = i + 1
            while j < len(s) and j < i + 4 and s[j] in "01234567":
                j += 1
            out.append(int(s[i + 1:j], 8))
            i = j
        elif n == "x":
            j = i + 2
            while j < len(s) and s[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(s[i + 2:j], 16))
            i = j
        else:
            out += {"n": b"\n", "t": b"\t", "r": b"\r", "\\": b"\\", "'": b"'", '"': b'"'}[n]
            i += 2
    return bytes(out)


def parse_text(text):
    """[(field, value)], a value being the bytes of a string, the text of a scalar, or such a list."""
    stack = [[]]
    for line in text.splitlines():
        line = line.strip()
        if not line:
            continue
        if line == "}":
            stack.pop()
        elif line.endswith(" {"):
            sub = []
            stack[-1].append((line[:-2], sub))
            stack.append(sub)
        else:
            key, val = line.split(": ", 1)
            stack[-1].append((key, unescape(val[1:-1]) if val.startswith('"') else val))
    return stack[0]


def decode(data, proto, message="org.eclipse.tahu.protobuf.Payload", extra_dirs=()):
    """protoc --decode of `data` with the schema file `proto`: the parsed text form."""
    proto_dir, proto_file = proto.rsplit("/", 1)
    cmd = ["protoc", "--proto_path=" + proto_dir] + ["--proto_path=" + d for d in extra_dirs]
    r = subprocess.run(cmd + ["--decode=" + message, proto_file], input=data, capture_output=True)
    if r.returncode != 0:
        raise ValueError("protoc could not read %s: %s" % (data.hex(), r.stderr.decode()))
    return parse_text(r.stdout.decode())
