#!/usr/bin/env bash
# loader_modes.sh BUILD-DIR [TIME-SCALE]: the loader run on the board's
# processor (image mode) beside the loader run on the host's threads (native
# mode), one run of each in turn, on the same drive contents:
#   boot      a power-on whose first slot fails its CRC and falls back to the second
#   menu      a session on COM1: ESC, the version query, X, the firmware boots
#   update    a 2 MB firmware sent over COM1 and booted; goodput against 11,520 B/s of board time
#   idle      host CPU of a board sitting in the menu, over IDLE_SECONDS (default 10) of host time
# Wall time and host CPU (user + system, the board's processes and the tool's)
# of each run, side by side. Run by hand on a quiet machine: nothing here is a test.
set -euo pipefail
build=${1:?usage: loader_modes.sh BUILD-DIR [TIME-SCALE]}
scale=${2:-10}
idle_seconds=${IDLE_SECONDS:-10}
board="$build/board/mr417-board"
host="$build/host/mr417-host"
tool="$build/tools/mr417-image"
loader="$build/loader-image/Loader.exe"
line_bytes_per_second=11520   # 115,200 baud, 8N1
update_bytes=$((2 * 1024 * 1024))
for needed in "$board" "$host" "$tool" "$loader"; do
  [ -e "$needed" ] || { echo "missing $needed (build the default targets first)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A firmware of exactly `bytes` bytes: the test firmware, zeros after it, sealed again.
padded_firmware() {
  local out=$1 bytes=$2
  "$tool" make-test-firmware --banner "Updated firmware running" "$work/small.bin" >/dev/null
  head -c -2 "$work/small.bin" >"$work/unsealed.bin"
  truncate -s $((bytes - 2)) "$work/unsealed.bin"
  "$tool" seal "$work/unsealed.bin" "$out" >/dev/null
}

fresh_drive() {
  local drive=$1 mode=$2
  rm -rf "$drive"
  mkdir -p "$drive"
  "$tool" make-test-firmware --bad-crc "$drive/RIZEZU1.BIN" >/dev/null
  "$tool" make-test-firmware --banner "Slot 2 running" "$drive/RIZEZU2.BIN" >/dev/null
  printf 'FW1=C:\\RiZezu1.bin\r\nFW2=C:\\RiZezu2.bin\r\n' >"$drive/LOADER.CFG"
  if [ "$mode" = image ]; then cp "$loader" "$drive/LOADER.EXE"; fi
}

# Prints "WALL CPU" (seconds) of the command's whole process tree.
measure() {
  local out="$work/time.txt"
  /usr/bin/time -f "%e %U %S" -o "$out" "$@" >/dev/null 2>&1 || true
  # A command that failed has its exit status on a line before the figures.
  tail -1 "$out" | awk '{printf "%.2f %.2f", $1, $2 + $3}'
}

padded_firmware "$work/NEW.BIN" "$update_bytes"
declare -A result
for mode in image native; do
  drive="$work/drive-$mode"
  fresh_drive "$drive" "$mode"
  result[boot-$mode]=$(measure "$board" --drive "$drive" --loader "$mode" --nic none --time-scale "$scale" --boots 1)
  fresh_drive "$drive" "$mode"
  result[menu-$mode]=$(measure "$host" --quiet --spawn-board --board-program "$board" --timeout 60 \
    --expect 'Starting loader' --send '\e' --expect 'Choose ?' --send 4 --expect 'Choose ?' --send x --goodbye \
    -- --drive "$drive" --loader "$mode" --nic none --time-scale "$scale" --boots 1)
  fresh_drive "$drive" "$mode"
  log="$work/update-$mode.txt"
  result[update-$mode]=$(measure sh -c "'$host' --spawn-board --board-program '$board' --update-firmware '$work/NEW.BIN' --boot \
    -- --drive '$drive' --loader $mode --nic none --time-scale $scale --boots 1 >'$log' 2>&1")
  # "*** sent NEW.BIN: N bytes in S s, ..." in host time; board time is S x scale.
  seconds=$(grep 'sent NEW.BIN: ' "$log" | grep -o 'bytes in [0-9.]* s' | head -1 | awk '{print $3}' || true)
  [ -n "$seconds" ] || { echo "update in $mode mode failed:" >&2; tail -5 "$log" >&2; }
  result[goodput-$mode]=$(awk -v b="$update_bytes" -v s="${seconds:-0}" -v k="$scale" -v l="$line_bytes_per_second" \
    'BEGIN { if (s > 0) printf "%.2f %%", 100 * b / (s * k) / l; else print "failed" }')
  # Idle: a board in the menu with the tool attached, its CPU over idle_seconds.
  fresh_drive "$drive" "$mode"
  "$host" --quiet --spawn-board --board-program "$board" --board-runs-on $((idle_seconds + 30)) --timeout 60 \
    --expect 'Starting loader' --send '\e' --expect 'Choose ?' \
    -- --drive "$drive" --loader "$mode" --nic none --time-scale 1 --boots 1 >/dev/null 2>&1 &
  tool_pid=$!
  sleep 8  # the greeting and the menu, at time scale 1
  before=0; after=0
  for pid in $(pgrep -f -- "--drive $drive"); do before=$((before + $(awk '{print $14 + $15}' /proc/$pid/stat))); done
  sleep "$idle_seconds"
  for pid in $(pgrep -f -- "--drive $drive"); do after=$((after + $(awk '{print $14 + $15}' /proc/$pid/stat))); done
  kill "$tool_pid" 2>/dev/null || true
  wait "$tool_pid" 2>/dev/null || true
  result[idle-$mode]=$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$idle_seconds" \
    'BEGIN { printf "%.2f %% of a core", 100 * t / hz / s }')
done

printf "loader modes, time scale %s (wall s / host CPU s)\n" "$scale"
printf "  %-8s %22s %22s\n" run image native
for run in boot menu update; do
  read -r wi ci <<<"${result[$run-image]}"
  read -r wn cn <<<"${result[$run-native]}"
  printf "  %-8s %10s / %-9s %10s / %-9s\n" "$run" "$wi" "$ci" "$wn" "$cn"
done
printf "  %-8s %22s %22s\n" goodput "${result[goodput-image]}" "${result[goodput-native]}"
printf "  %-8s %22s %22s\n" idle "${result[idle-image]}" "${result[idle-native]}"
