#!/usr/bin/env bash
# A large recording on the screen beside the plain read of it: the generated recording of
# 1,000,000 records (bench/streams_gen.py, as bench/streams_compare.sh makes it) in each form,
# `plantctl streams cat` of it to /dev/null, and varlens' recording window opening it, reading it
# to its end and drawing its 8 busiest variables (recording_bench, Qt's offscreen platform), then
# the redraws of a look through it: zoom in by halves, pan, cursor moves.
# Targets: open and drawn <= 2x streams cat of the same file; every redraw <= 16 ms; <= 16 bytes a
# sample held.
#
# Usage: bench/recording_compare.sh [BUILD_DIR]   (default: build-bench)
#   cmake -S . -B build-bench -DPLANTLIB_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-bench --target plantctl recording_bench
# The data goes to $STREAMS_BENCH_DIR (default: a fresh temporary directory) and is deleted at the
# end unless KEEP=1. RECORDS overrides the record count, RUNS the runs of each (default 3, the
# fastest counts), FORMS the forms (default: jsons jsons.xz msgpack msgpack.xz).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
"$here/../scripts/setup" --bench
build=$(cd "${1:-$here/../build-bench}" && pwd)
plantctl=$build/bin/plantctl
bench=$build/bin/recording_bench
for f in "$plantctl" "$bench"; do
  [ -x "$f" ] || { echo "no $f: build plantctl and recording_bench (Release) first" >&2; exit 2; }
done
records=${RECORDS:-1000000}
runs=${RUNS:-3}
forms=${FORMS:-jsons jsons.xz msgpack msgpack.xz}
dir=${STREAMS_BENCH_DIR:-$(mktemp -d)}
mkdir -p "$dir"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$dir"' EXIT

cd "$dir"
if [ ! -s big.jsons ] || [ ! -s big.msgpack ]; then
  echo "generating $records records in $dir ..." >&2
  /usr/bin/python3 "$here/streams_gen.py" --records "$records" --jsons big.jsons --msgpack big.msgpack
fi
[ -s big.jsons.xz ] || xz -T1 -k -6 big.jsons
[ -s big.msgpack.xz ] || xz -T1 -k -6 big.msgpack
echo "load average at the start: $(cut -d ' ' -f 1-3 /proc/loadavg)"

ok() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t ? "met" : "MISSED") }'; }
# The fastest of $runs runs, in seconds (the machines are shared: the fastest run is the one least
# disturbed, on both sides of a ratio).
fastest_cat() {
  local best= t
  for _ in $(seq "$runs"); do
    t=$( { /usr/bin/time -f "%e" "$plantctl" streams cat "$1" > /dev/null; } 2>&1 | tail -n 1)
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
# The run of recording_bench with the fastest open; its lines kept in $out.
fastest_open() {
  local best= t lines
  for _ in $(seq "$runs"); do
    lines=$("$bench" "$1" 2>/dev/null)
    t=$(awk '$1 == "open_and_draw_s" { print $2 }' <<< "$lines")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$t
      out=$lines
    fi
  done
}

field() { awk -v k="$1" '$1 == k { print $2 }' <<< "$out"; }

for form in $forms; do
  file=big.$form
  cat_s=$(fastest_cat "$file")
  fastest_open "$file"
  open_s=$(field open_and_draw_s)
  ratio=$(awk -v a="$open_s" -v b="$cat_s" 'BEGIN { printf "%.2f", a / b }')
  echo
  echo "$file ($(stat -c %s "$file") bytes): $(field records) records, $(field samples) samples, $(field variables) variables"
  printf '  %-34s %8s s\n' "plantctl streams cat" "$cat_s"
  printf '  %-34s %8s s  peak %s MiB\n' "opened, read and drawn ($(field lanes) lanes)" "$open_s" "$(field peak_rss_mib)"
  printf '  %-34s %8s    (target <= 2)     %s\n' "open and draw / streams cat" "$ratio" "$(ok "$ratio" 2)"
  printf '  %-34s %8s ms (median %s ms)  (target <= 16)  %s\n' "slowest of $(field redraws) redraws" \
    "$(field redraw_max_ms)" "$(field redraw_median_ms)" "$(ok "$(field redraw_max_ms)" 16)"
  printf '  %-34s %8s    (target <= 16)    %s\n' "bytes per sample held" "$(field bytes_per_sample)" \
    "$(ok "$(field bytes_per_sample)" 16)"
done
echo "load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
