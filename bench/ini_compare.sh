#!/usr/bin/env bash
# Side by side, in one run: our INI reader and `plantctl ini dump` against Python's standard
# configparser set up as the plant dialect (delimiters = and :, full-line comments # and ;, no
# inline comments, strict, empty lines in values, no interpolation, names as written, cp1250),
# with json.dumps of the result for the command, and against inih's bare parse (bench/peers/,
# every option handed to a handler that only counts it). Two generated plant-like files of about
# 5 MB: many sections of short values, and 200 sections of long multi-line Czech texts. Prints
# times, ratios and peak memory, and checks the targets on each file: the command at least 20
# times faster than configparser in wall time and no slower than inih, peak memory at most 3
# times the file size; plantctl starting in under 10 ms.
#
#   cmake -S . -B build-bench -DPLANTLIB_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-bench --target plantctl ini_bench inih_parse
#   bench/ini_compare.sh [build-bench] [sections]
#
# Times are the best of several runs, CPU seconds (user + system) and wall seconds each on its
# own, so that a busy machine disturbs both sides alike; the output of the timed runs is
# discarded. Peak memory is
# the maximum resident set size reported by /usr/bin/time -v.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/../scripts/setup" --bench
build=${1:-build-bench}
sections=${2:-850}
runs=${RUNS:-5}
plantctl="$build/bin/plantctl"
ini_bench="$build/bin/ini_bench"
inih_parse="$build/bin/inih_parse"
for f in "$plantctl" "$ini_bench" "$inih_parse"; do
  [ -x "$f" ] || { echo "ini_compare: $f not built" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "ini_compare: /usr/bin/time (package time) is needed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/ini_gen.py" --sections "$sections" --options 100 --out "$work/plant.ini"
python3 "$here/ini_gen.py" --sections 200 --options 104 --long-values --out "$work/notes.ini"

cat > "$work/py_ini.py" <<'PY'
import configparser, json, sys, time

def parser():
    p = configparser.ConfigParser(delimiters=("=", ":"), comment_prefixes=("#", ";"),
                                  inline_comment_prefixes=None, strict=True,
                                  empty_lines_in_values=True, interpolation=None)
    p.optionxform = str
    return p

def read(fn):
    p = parser()
    with open(fn, encoding="cp1250") as f:
        p.read_file(f)
    return p

mode, fn = sys.argv[1], sys.argv[2]
if mode == "read":
    # CPU seconds of the best of n readings (the file is in the page cache after the first)
    n = int(sys.argv[3])
    times = []
    for _ in range(n):
        t0 = time.process_time()
        read(fn)
        times.append(time.process_time() - t0)
    print(f"{min(times):.6f}")
else:
    p = read(fn)
    d = {}
    if p.defaults():
        d["DEFAULT"] = dict(p.defaults())
    for s in p.sections():
        d[s] = dict(p._sections[s])   # the section's own options only
    sys.stdout.write(json.dumps(d) + "\n")
PY

# ---- the command: the least CPU time (children's rusage) and, apart, the least wall time of
# several runs, their output discarded as bench/streams_compare.sh discards it: a command with
# threads spends more CPU in its fastest runs, and where 7 MB of output go (the page cache of a
# file costs a few milliseconds) is the sink's time, not the reader's. One more run writes the
# output, for the comparison, under /usr/bin/time -v for the peak memory.
cat > "$work/run.py" <<'PY'
import resource, subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
cpus, walls = [], []
for _ in range(runs):
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    w0 = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    walls.append(time.perf_counter() - w0)
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpus.append((r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime))
print("%.6f %.4f" % (min(cpus), min(walls)))
PY
measure() {  # measure OUT CMD...: prints "cpu wall peak_kb"
  local out=$1; shift
  local cpu wall kb
  read -r cpu wall < <(python3 "$work/run.py" "$runs" "$@")
  /usr/bin/time -v -o "$work/time.txt" "$@" > "$out"
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  echo "$cpu $wall $kb"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "inf" }'; }
ms() { awk -v a="$1" 'BEGIN { printf "%.1f", a * 1000 }'; }
check() {  # LABEL VALUE OP TARGET
  local ok
  ok=$(awk -v v="$2" -v t="$4" -v op="$3" 'BEGIN { print ((op == ">=" ? v >= t : v <= t) ? "met" : "MISSED") }')
  printf '%-46s %7s  (target %s %s)  %s\n' "$1" "$2" "$3" "$4" "$ok"
}

best_cpu='
import json, sys
runs = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"]
print("%.6f" % (min(b["cpu_time"] for b in runs) / 1000.0))'
echo "load average at the start: $(cut -d ' ' -f 1-3 /proc/loadavg)"
# compare NAME DESCRIPTION: one file of $work side by side
compare() {
  local ini="$work/$1" size ours_read py_read same
  size=$(stat -c %s "$ini")
  ours_read=$(PLANTLIB_INI_BENCH_FILE="$ini" "$ini_bench" --benchmark_filter='BM_IniReadFile$' \
    --benchmark_repetitions="$runs" --benchmark_format=json 2>/dev/null | python3 -c "$best_cpu")
  py_read=$(python3 "$work/py_ini.py" read "$ini" "$runs")
  local ours_cpu ours_wall ours_kb py_cpu py_wall py_kb inih_cpu inih_wall inih_kb
  read -r ours_cpu ours_wall ours_kb < <(measure "$work/ours.json" "$plantctl" ini dump "$ini")
  read -r py_cpu py_wall py_kb < <(measure "$work/py.json" python3 "$work/py_ini.py" dump "$ini")
  read -r inih_cpu inih_wall inih_kb < <(measure /dev/null "$inih_parse" "$ini")
  same=no
  cmp -s "$work/ours.json" "$work/py.json" && same=yes

  echo
  echo "$1: $(awk -v a="$size" 'BEGIN { printf "%.2f", a / 1e6 }') MB, $2 (Windows-1250, CR LF)"
  printf '%-36s %12s %14s %10s %8s\n' "" "ours" "configparser" "inih" "ratio"
  printf '%-36s %10sms %12sms %10s %7sx\n' "read (CPU, best of $runs)" "$(ms "$ours_read")" "$(ms "$py_read")" "" \
    "$(ratio "$py_read" "$ours_read")"
  printf '%-36s %10sms %12sms %8sms %7sx\n' "ini dump command (CPU, best of $runs)" "$(ms "$ours_cpu")" "$(ms "$py_cpu")" \
    "$(ms "$inih_cpu")" "$(ratio "$py_cpu" "$ours_cpu")"
  printf '%-36s %11ss %13ss %9ss\n' "ini dump command (wall, best of $runs)" "$ours_wall" "$py_wall" "$inih_wall"
  printf '%-36s %10sMB %12sMB %8sMB\n' "peak memory (max RSS)" "$(awk -v k="$ours_kb" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$(awk -v k="$py_kb" 'BEGIN { printf "%.1f", k / 1024 }')" "$(awk -v k="$inih_kb" 'BEGIN { printf "%.1f", k / 1024 }')"
  printf '%-36s %11sx %13sx\n' "peak memory / file size" "$(ratio "$((ours_kb * 1024))" "$size")" \
    "$(ratio "$((py_kb * 1024))" "$size")"
  echo "identical JSON output: $same"
  check "$1: configparser / ini dump (wall)" "$(ratio "$py_wall" "$ours_wall")" ">=" 20
  echo "    cpu: $(ratio "$py_cpu" "$ours_cpu")"
  check "$1: ini dump / inih parse (wall)" "$(awk -v a="$ours_wall" -v b="$inih_wall" 'BEGIN { printf "%.2f", a / b }')" "<=" 1
  echo "    cpu: $(awk -v a="$ours_cpu" -v b="$inih_cpu" 'BEGIN { printf "%.2f", a / b }')"
  check "$1: ini dump peak memory / file size" "$(ratio "$((ours_kb * 1024))" "$size")" "<=" 3
}
compare plant.ini "$sections sections of 100 options"
compare notes.ini "200 sections of 104 options, long multi-line texts"

read -r _ start_wall < <(python3 "$work/run.py" "$runs" "$plantctl" --version)
echo
check "plantctl --version (ms wall)" "$(ms "$start_wall")" "<=" 10
echo "load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
