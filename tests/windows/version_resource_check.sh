#!/usr/bin/env bash
# The version resource of a built .exe as Debian's resource reader (wrestool, icoutils) extracts
# it: the string table names the product, the company and the version.
#   version_resource_check.sh EXE VERSION PRODUCT COMPANY
set -euo pipefail
exe=$1 version=$2 product=$3 company=$4
command -v wrestool >/dev/null || { echo "wrestool (icoutils) is not installed" >&2; exit 1; }
wrestool -x --raw --type=16 "$exe" >"${TMPDIR:-/tmp}/version-resource.$$" || { echo "$exe: no version resource" >&2; exit 1; }
trap 'rm -f "${TMPDIR:-/tmp}/version-resource.$$"' EXIT
python3 - "${TMPDIR:-/tmp}/version-resource.$$" "$version" "$product" "$company" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
version, product, company = sys.argv[2:5]
import struct
# VS_VERSIONINFO: nested blocks of (length, value length, type, NUL-terminated UTF-16 key, value,
# children), each part aligned to 32 bits; type 1 marks a text value (its length in characters).
strings = {}
def block(off, end):
    length, value_len, kind = struct.unpack_from("<HHH", data, off)
    stop = min(off + length, end)
    k = off + 6
    key_end = k
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[k:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    if kind == 1 and value_len:
        strings[key] = data[pos:pos + 2 * value_len].decode("utf-16-le").rstrip("\0")
        pos += 2 * value_len
    elif value_len:
        pos += value_len
    pos = (pos + 3) & ~3
    while pos + 6 <= stop:
        child_len = struct.unpack_from("<H", data, pos)[0]
        if child_len == 0:
            break
        block(pos, stop)
        pos = (pos + child_len + 3) & ~3
block(0, len(data))
def value(key):
    if key not in strings:
        sys.exit(f"no {key} in the version resource: {strings}")
    return strings[key]
expected = {"ProductName": product, "CompanyName": company, "OriginalFilename": product + ".exe"}
for key, want in expected.items():
    got = value(key)
    if got != want:
        sys.exit(f"{key}: {got!r}, expected {want!r}")
for key in ("FileVersion", "ProductVersion"):
    got = value(key)
    # The four numbers, as in the fixed part: major, minor, patch, build stamp.
    want = version.replace(".", ",") + ","
    if not got.startswith(want):
        sys.exit(f"{key}: {got!r}, expected {want}*")
print("version resource:", {k: value(k) for k in ("ProductName", "CompanyName", "ProductVersion")})
PY
