#!/usr/bin/env bash
# Side-by-side run over a generated recording of about 1,000,000 records (about 140 MB as JSON
# lines) in all four forms: `plantctl streams cat` of each form, Python's json (loads + dumps per
# line) and msgpack (+ json.dumps), and as floors `xz -dc`, `cat`, simdjson's DOM parser reading
# the lines one by one and msgpack-cxx's unpacker reading the objects, neither building nor
# writing anything (bench/peers/). Prints wall and CPU seconds, peak memory, and the ratios the
# stream readers aim at (wall time). The readers and their floors run once more on one processor
# (taskset), as on a plant PC with other work to do, where the threads cannot help. Also compares
# peak memory on a 10 MB recording with the large one.
#
# Usage: bench/streams_compare.sh [BUILD_DIR]   (default: build-bench)
#   cmake -S . -B build-bench -DPLANTLIB_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-bench --target plantctl simdjson_lines msgpack_unpack
# The data goes to $STREAMS_BENCH_DIR (default: a fresh temporary directory) and is deleted at the
# end unless KEEP=1. RECORDS overrides the record count, RUNS the runs of each command (default 3,
# the fastest counts). BASELINE=/path/to/another/plantctl times that one beside it in the same run
# (an earlier build, for a before-and-after table).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
"$here/../scripts/setup" --bench
build=$(cd "${1:-$here/../build-bench}" && pwd)
plantctl=$build/bin/plantctl
simdjson_lines=$build/bin/simdjson_lines
msgpack_unpack=$build/bin/msgpack_unpack
for f in "$plantctl" "$simdjson_lines" "$msgpack_unpack"; do
  [ -x "$f" ] || { echo "no $f: build plantctl and the peers (Release) first" >&2; exit 2; }
done
py=/usr/bin/python3
records=${RECORDS:-1000000}
dir=${STREAMS_BENCH_DIR:-$(mktemp -d)}
mkdir -p "$dir"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$dir"' EXIT

cd "$dir"
if [ ! -s big.jsons ] || [ ! -s big.msgpack ]; then
  echo "generating $records records in $dir ..." >&2
  "$py" "$here/streams_gen.py" --records "$records" --jsons big.jsons --msgpack big.msgpack
fi
# One xz block each, as the recorder's compressor writes them; xz -dc decodes them on one thread.
[ -s big.jsons.xz ] || xz -T1 -k -6 big.jsons
[ -s big.msgpack.xz ] || xz -T1 -k -6 big.msgpack
small=$((records * 10 / 147))  # about 10 MB of JSON lines
[ -s small.jsons ] || head -n "$small" big.jsons > small.jsons
[ -s small.msgpack ] || "$py" "$here/streams_gen.py" --records "$small" --msgpack small.msgpack
[ -s small.jsons.xz ] || xz -T1 -k -6 small.jsons

declare -A wall cpu mem
runs=${RUNS:-3}
# run NAME INPUT CMD...: wall seconds, user+sys seconds and peak KiB of the fastest of $runs runs,
# output discarded. The machines are shared: one run of a second can take a third longer when a
# neighbour is busy, and the fastest run is the one least disturbed, on both sides of a ratio.
run() {
  local name=$1 input=$2
  shift 2
  local t best=
  for _ in $(seq "$runs"); do
    t=$( { /usr/bin/time -f "%e %U %S %M" "$@" < "$input" > /dev/null; } 2>&1 | tail -n 1)
    if [ -z "$best" ] || awk -v a="${t%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  read -r w u s m <<< "$best"
  wall[$name]=$w
  cpu[$name]=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
  mem[$name]=$m
  printf '%-22s %8s s wall %8s s cpu %8s KiB\n' "$name" "$w" "${cpu[$name]}" "$m"
}

py_json='import sys, json
w = sys.stdout.write
for line in sys.stdin:
    w(json.dumps(json.loads(line)) + "\n")'
py_msgpack='import sys, json, msgpack
w = sys.stdout.write
for o in msgpack.Unpacker(sys.stdin.buffer, raw=False):
    w(json.dumps(o) + "\n")'

ls -l big.* small.* | awk '{ printf "%12d  %s\n", $5, $NF }'
echo "load average at the start: $(cut -d ' ' -f 1-3 /proc/loadavg)"
run cat big.jsons cat
run "xz -dc jsons" big.jsons.xz xz -dc
run "xz -dc msgpack" big.msgpack.xz xz -dc
run "simdjson lines" /dev/null "$simdjson_lines" big.jsons
run "msgpack-cxx unpack" /dev/null "$msgpack_unpack" big.msgpack
run "plantctl jsons" /dev/null "$plantctl" streams cat big.jsons
run "plantctl jsons.xz" /dev/null "$plantctl" streams cat big.jsons.xz
run "plantctl msgpack" /dev/null "$plantctl" streams cat big.msgpack
run "plantctl msgpack.xz" /dev/null "$plantctl" streams cat big.msgpack.xz
if [ -n "${BASELINE:-}" ]; then
  for form in jsons jsons.xz msgpack msgpack.xz; do
    run "baseline $form" /dev/null "$BASELINE" streams cat "big.$form"
  done
fi
# One processor: the first of those this script may run on.
one=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
run "1 core simdjson lines" /dev/null taskset -c "$one" "$simdjson_lines" big.jsons
run "1 core msgpack-cxx" /dev/null taskset -c "$one" "$msgpack_unpack" big.msgpack
run "1 core plantctl jsons" /dev/null taskset -c "$one" "$plantctl" streams cat big.jsons
run "1 core plantctl msgpack" /dev/null taskset -c "$one" "$plantctl" streams cat big.msgpack
if [ -n "${BASELINE:-}" ]; then
  run "1 core baseline jsons" /dev/null taskset -c "$one" "$BASELINE" streams cat big.jsons
  run "1 core baseline msgpack" /dev/null taskset -c "$one" "$BASELINE" streams cat big.msgpack
fi
run "python json" big.jsons "$py" -c "$py_json"
run "python msgpack+json" big.msgpack "$py" -c "$py_msgpack"
run "plantctl small jsons" /dev/null "$plantctl" streams cat small.jsons
run "plantctl small jsons.xz" /dev/null "$plantctl" streams cat small.jsons.xz
run "plantctl small msgpack" /dev/null "$plantctl" streams cat small.msgpack

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
check() {  # LABEL VALUE OP TARGET
  local ok
  ok=$(awk -v v="$2" -v t="$4" -v op="$3" 'BEGIN { print ((op == ">=" ? v >= t : v <= t) ? "met" : "MISSED") }')
  printf '%-46s %7s  (target %s %s)  %s\n' "$1" "$2" "$3" "$4" "$ok"
}
echo
echo "ratios (wall; cpu in brackets)"
# pair LABEL A B OP TARGET: the wall ratio A / B checked, and the CPU ratio beside it
pair() {
  check "$1" "$(ratio "${wall[$2]}" "${wall[$3]}")" "$4" "$5"
  echo "    cpu: $(ratio "${cpu[$2]}" "${cpu[$3]}")"
}
pair "python json / plantctl jsons" "python json" "plantctl jsons" ">=" 15
pair "plantctl jsons / simdjson lines" "plantctl jsons" "simdjson lines" "<=" 2
pair "python msgpack+json / plantctl msgpack" "python msgpack+json" "plantctl msgpack" ">=" 10
pair "plantctl msgpack / msgpack-cxx unpack" "plantctl msgpack" "msgpack-cxx unpack" "<=" 2
pair "plantctl jsons.xz / xz -dc" "plantctl jsons.xz" "xz -dc jsons" "<=" 1.1
pair "plantctl msgpack.xz / xz -dc" "plantctl msgpack.xz" "xz -dc msgpack" "<=" 1.1
pair "1 core: plantctl jsons / simdjson lines" "1 core plantctl jsons" "1 core simdjson lines" "<=" 1.5
pair "1 core: plantctl msgpack / msgpack-cxx" "1 core plantctl msgpack" "1 core msgpack-cxx" "<=" 1.5
# Peak memory depends on how far the reading thread gets ahead of the writing one, which the
# scheduler decides: each side is the highest peak of three runs.
max_peak() {  # FILE: the highest peak KiB of three runs of streams cat FILE
  local top=0 m
  for _ in 1 2 3; do
    m=$( { /usr/bin/time -f "%M" "$plantctl" streams cat "$1" > /dev/null; } 2>&1 | tail -n 1)
    [ "$m" -gt "$top" ] && top=$m
  done
  echo "$top"
}
for form in jsons jsons.xz msgpack; do
  big_kib=$(max_peak "big.$form")
  small_kib=$(max_peak "small.$form")
  check "peak memory $form: big / 10 MB ($big_kib / $small_kib KiB)" "$(ratio "$big_kib" "$small_kib")" "<=" 1.2
done
echo "load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
