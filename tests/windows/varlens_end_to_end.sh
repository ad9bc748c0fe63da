#!/usr/bin/env bash
# plantemu.exe and varlens.exe in one wine session on the X display: the window opens on the
# sample plant's table, a value typed into a value cell (keys sent with xdotool) lands in the
# table, and plantctl.exe reads it back. All of it in a folder whose name holds Czech letters
# (the plant files, the working folder, the log given with --log). varlens.exe is a GUI program
# (no console window of its own) that still answers --version and --help on the console.
#   varlens_end_to_end.sh BIN_DIR SOURCE_DIR [SCREENSHOT.png]
# Runs in the wine prefix's C: drive (WINEPREFIX set), where \kelsys\libsh64.dll is.
set -euo pipefail
bin=$1 src=$2 screenshot=${3:-}
: "${WINEPREFIX:?}" "${DISPLAY:?the windows platform needs an X display}"
export WINEDEBUG=${WINEDEBUG:--all}
export LIBSH_NAME=/varlens-e2e-$$

# A GUI program: the PE header's subsystem is 2 (IMAGE_SUBSYSTEM_WINDOWS_GUI), 3 would open a
# console window beside it.
subsystem=$(python3 - "$bin/varlens.exe" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(4096)
pe = struct.unpack_from("<I", data, 0x3C)[0]
assert data[pe:pe + 4] == b"PE\0\0", "no PE header"
# The optional header follows the 20-byte file header; Subsystem is at its offset 68.
print(struct.unpack_from("<H", data, pe + 24 + 68)[0])
PY
)
[ "$subsystem" = 2 ] || { echo "varlens.exe: subsystem $subsystem, not a GUI program (2)" >&2; exit 1; }
version=$(wine "$bin/varlens.exe" --version 2>&1 | tr -d '\r')
case "$version" in "varlens "[0-9]*) ;; *) echo "varlens.exe --version printed: $version" >&2; exit 1 ;; esac
wine "$bin/varlens.exe" --help 2>&1 | grep -q '^usage: varlens ' \
  || { echo "varlens.exe --help printed no usage" >&2; exit 1; }
echo "varlens.exe: a GUI program; --version: $version"

# The sample plant beside the programs' working directory, where varlens finds its symbolic names
# (../set/structure.hjson, derived from the INI files there), in a folder named in Czech. One
# symbolic name is renamed in this copy, so a row found by it can only come from here.
folder="Údržba závodu $$"
work="$WINEPREFIX/drive_c/$folder"
log_file="$work/zápis.log"
rm -rf "$work"
mkdir -p "$work/bin"
cp -r "$src/examples/plant/set" "$work/set"
sed -i 's/^I_PoweringOff=/I_PoweringOff_Udrzba=/' "$work/set/base.ini"
grep -q '^I_PoweringOff_Udrzba=' "$work/set/base.ini" || { echo "the sample plant has no I_PoweringOff" >&2; exit 1; }
cd "$work/bin"
emu_pid='' viewer_pid=''
cleanup() {
  [ -z "$viewer_pid" ] || kill "$viewer_pid" 2>/dev/null || true
  [ -z "$emu_pid" ] || kill "$emu_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  cd /
  rm -rf "$work"
}
trap cleanup EXIT

# The variable's value as plantctl.exe prints it (JSON), or nothing while there is no table.
get() {
  wine "$bin/plantctl.exe" shm get "$1" 2>/dev/null \
    | python3 -c 'import json, sys; print(json.load(sys.stdin)["value"])' 2>/dev/null || true
}

wine "$bin/plantemu.exe" --base-ini ../set/base.ini >"$work/plantemu.log" 2>&1 &
emu_pid=$!
for _ in $(seq 100); do
  [ -n "$(get WATER_SETPOINT)" ] && break
  kill -0 "$emu_pid" 2>/dev/null || { cat "$work/plantemu.log"; echo "plantemu.exe ended" >&2; exit 1; }
  sleep 0.3
done
before=$(get WATER_SETPOINT)
[ -n "$before" ] || { echo "plantemu.exe made no table" >&2; exit 1; }
echo "table up: WATER_SETPOINT $before"

wine "$bin/varlens.exe" --log "C:\\$folder\\zápis.log" >"$work/varlens.log" 2>&1 &
viewer_pid=$!

# The value to type, not what the emulator started the variable at.
value=77.25
typed=''
for attempt in 1 2 3; do
  sleep 3
  kill -0 "$viewer_pid" 2>/dev/null || { cat "$work/varlens.log"; echo "varlens.exe ended" >&2; exit 1; }
  # The filter (Ctrl+F) down to the one variable, into the table, its value cell, the value.
  xdotool key --delay 50 ctrl+f
  xdotool type --delay 30 WATER_SETPOINT
  xdotool key --delay 100 Tab Home Right
  xdotool type --delay 30 "$value"
  xdotool key Return
  for _ in $(seq 20); do
    now=$(get WATER_SETPOINT)
    if [ "$now" = "$value" ]; then typed=yes; break 2; fi
    sleep 0.25
  done
  echo "attempt $attempt: WATER_SETPOINT is $now, not $value"
done
[ "$typed" = yes ] || { cat "$work/varlens.log"; echo "the typed value did not land in the table" >&2; exit 1; }
echo "typed $value into the window: plantctl.exe shm get WATER_SETPOINT gives $(get WATER_SETPOINT)"

# The plant's own signals are listed under their symbolic names (from ../set): filtered by one,
# the row found is the signal's, as the write journal on standard error names it.
xdotool key --delay 50 ctrl+f Escape
sleep 0.5
xdotool type --delay 30 I_PoweringOff_Udrzba
[ -z "${E2E_DEBUG:-}" ] || import -window root /tmp/e2e-step2.png
xdotool key --delay 100 Tab Home Right
# Not 0 or 1, which it may show already (committing the shown text writes nothing).
xdotool type 7
[ -z "${E2E_DEBUG:-}" ] || import -window root /tmp/e2e-step3.png
xdotool key Return
for _ in $(seq 20); do
  grep -q 'varlens write IORSH_DI_002: ' "$work/varlens.log" && break
  sleep 0.25
done
grep -q 'varlens write IORSH_DI_002: ' "$work/varlens.log" \
  || { cat "$work/varlens.log"; echo "no row of the plant's I_PoweringOff_Udrzba (IORSH_DI_002)" >&2; exit 1; }
echo "the symbolic name I_PoweringOff_Udrzba found IORSH_DI_002: $(grep 'varlens write IORSH_DI_002: ' "$work/varlens.log" | tr -d '\r')"
# The log file named with Czech letters holds the start and the journal.
[ -f "$log_file" ] || { cat "$work/varlens.log"; echo "no log file $log_file" >&2; exit 1; }
grep -q 'varlens [0-9.]*: [1-9][0-9]* variables, [1-9][0-9]* symbolic names' "$log_file" \
  || { cat "$log_file"; echo "$log_file: no start line" >&2; exit 1; }
grep -q 'varlens write IORSH_DI_002: ' "$log_file" || { cat "$log_file"; echo "$log_file: no journal" >&2; exit 1; }
echo "the log C:\\$folder\\zápis.log holds the start and the journal"
if [ -n "$screenshot" ]; then
  # The whole plant in view for the picture.
  xdotool key --delay 50 ctrl+f Escape
  sleep 4
  import -window root -crop 1024x768+0+0 "$screenshot"
fi
