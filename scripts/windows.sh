#!/usr/bin/env bash
# Cross-builds mr417-host.exe and mr417-image.exe for 64-bit Windows in
# build-win, packs them into a zip, and checks them under Wine against the
# Linux board: --help of both, verify and seal on real files, and one
# firmware update over TCP that must end with the new image in slot 1.
# Usage: scripts/windows.sh [LINUX_BUILD_DIR]
#   LINUX_BUILD_DIR (default: build) holds the Linux mr417-board and mr417-image.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux_build=$(cd "${1:-$root/build}" && pwd)
win_build=$root/build-win
board=$linux_build/board/mr417-board
image_tool=$linux_build/tools/mr417-image
time_scale=8  # board time runs this much faster: the update's waits stay short

echo "-- building the Windows programs in $win_build"
cmake -S "$root" -B "$win_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
ninja -C "$win_build" mr417-host mr417-image
(cd "$win_build" && cpack -G ZIP >/dev/null)
echo "-- packed: $(ls "$win_build"/mr417-tools-*.zip)"

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX=$win_build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
board_pid=
# No board and no Wine process outlives the run, whichever way it ends.
finish() {
  [ -z "$board_pid" ] || stop_board
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
win() { "$wine" "$@"; }
# A Linux board on drive folder $1 (screen to $2), listening on a free port: $port.
start_board() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$board" --com1 "tcp:127.0.0.1:$port,server" --drive "$work/$1" --time-scale "$time_scale" >"$work/$2" 2>&1 &
  board_pid=$!
  for _ in $(seq 100); do
    ss -ltn | grep -q "127.0.0.1:$port " && return 0
    kill -0 "$board_pid" 2>/dev/null || fail "the board ended: $(cat "$work/$2")"
    sleep 0.1
  done
  fail "the board does not listen on $port"
}
stop_board() {
  kill "$board_pid" 2>/dev/null || true
  wait "$board_pid" 2>/dev/null || true
  board_pid=
}
host_exe=$win_build/host/mr417-host.exe
image_exe=$win_build/tools/mr417-image.exe

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "-- making the Wine prefix (once)"
  "$wine" wineboot -i >/dev/null 2>&1 || true
fi

echo "-- --help of both programs"
win "$host_exe" --help >"$work/host-help.txt" || fail "mr417-host.exe --help"
grep -q "tcp:HOST:PORT" "$work/host-help.txt" || fail "mr417-host.exe --help does not name tcp: lines"
win "$image_exe" --help >"$work/image-help.txt" || fail "mr417-image.exe --help"
grep -q "verify" "$work/image-help.txt" || fail "mr417-image.exe --help does not name verify"
set +e
win "$host_exe" unix:/tmp/board.sock 2>"$work/unix.txt"; unix_code=$?
win "$host_exe" --spawn-board 2>"$work/spawn.txt"; spawn_code=$?
set -e
[ "$unix_code" -eq 3 ] && grep -q "Linux only" "$work/unix.txt" || fail "unix: line not refused: $(cat "$work/unix.txt")"
[ "$spawn_code" -eq 3 ] && grep -q "Linux only" "$work/spawn.txt" || fail "--spawn-board not refused: $(cat "$work/spawn.txt")"

echo "-- verify and seal on real files"
cd "$work"
"$image_tool" make-test-firmware --banner "New firmware running" --date "2026-12-15 windows" NEW.BIN >/dev/null
win "$image_exe" verify NEW.BIN >verify.txt || fail "verify of a good image: $(cat verify.txt)"
"$image_tool" make-test-firmware --bad-crc BAD.BIN >/dev/null
set +e
win "$image_exe" verify BAD.BIN >bad.txt 2>&1; bad_code=$?
set -e
[ "$bad_code" -eq 1 ] || fail "verify of an image with a wrong CRC-16 exited $bad_code"
head -c -2 NEW.BIN >UNSEALED.BIN  # the image without its CRC-16 trailer
win "$image_exe" seal UNSEALED.BIN RESEALED.BIN >/dev/null || fail "seal"
cmp -s NEW.BIN RESEALED.BIN || fail "seal under Windows does not give the image back byte for byte"
win "$image_exe" make-test-firmware --banner "New firmware running" --date "2026-12-15 windows" WIN.BIN >/dev/null
cmp -s NEW.BIN WIN.BIN || fail "make-test-firmware under Windows differs from Linux"

echo "-- a link in the served folder that leads outside is refused before the line is opened"
# Wine shows a Unix link as the file it names, not as a reparse point, so this
# reaches the check of where the opened file lies; the line named does not
# exist, and reaching it would say so with exit 3.
mkdir served outside
cp NEW.BIN served/NEW.BIN
cp NEW.BIN outside/secret.bin
ln -s ../outside/secret.bin served/LINK.BIN
set +e
(cd served && win "$host_exe" tcp:127.0.0.1:1 --update-firmware LINK.BIN) >link.txt 2>&1; link_code=$?
set -e
[ "$link_code" -eq 7 ] && grep -q "outside the served folder" link.txt ||
  fail "a link leading outside was not refused (exit $link_code): $(cat link.txt)"

echo "-- the terminal: Ctrl-A q from the keyboard ends the session and closes the line"
# A peer that holds the line until the tool leaves it.
python3 - >peer-port.txt <<'PEER' &
import socket
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
server.settimeout(60)
client, _ = server.accept()
client.settimeout(60)
while client.recv(4096):
    pass
PEER
peer_pid=$!
for _ in $(seq 100); do
  [ -s peer-port.txt ] && break
  sleep 0.1
done
{ sleep 1; printf '\001q'; } | win "$host_exe" "tcp:127.0.0.1:$(cat peer-port.txt)" >terminal.txt 2>&1 ||
  fail "Ctrl-A q did not end the session with 0: $(cat terminal.txt)"
wait "$peer_pid" || fail "the peer did not see the tool leave the line"

echo "-- a firmware update over TCP against the Linux board"
mkdir drive
"$image_tool" make-test-firmware --banner "Old firmware running" --date "2024-01-01 old" drive/RIZEZU1.BIN >/dev/null
start_board drive board-screen.txt
start=$(date +%s)
set +e
win "$host_exe" "tcp:127.0.0.1:$port" --log update-log.txt --update-firmware NEW.BIN >update.txt 2>&1
update_code=$?
set -e
echo "   mr417-host.exe exited $update_code after $(( $(date +%s) - start )) s"
[ "$update_code" -eq 0 ] || fail "the update exited $update_code: $(cat update.txt; tail -20 update-log.txt)"
grep -q "Update firmware successfully" update.txt || fail "the loader's verdict was not on the screen"
grep -q "Update firmware successfully" update-log.txt || fail "no verdict in the session log"
slot1=$(find drive -maxdepth 1 -iname 'rizezu1.bin' | head -1)
[ -n "$slot1" ] && cmp -s NEW.BIN "$slot1" || fail "slot 1 does not hold the new image"
echo "-- Windows programs: all checks passed"
