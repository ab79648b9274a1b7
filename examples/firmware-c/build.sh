#!/usr/bin/env bash
# build.sh OUT_DIR [MR417_IMAGE]: builds the C firmware example and seals it.
#   OUT_DIR/firmware.exe  the linked image with its debug information, for the debugger
#   OUT_DIR/RiZezu1.bin   the sealed image without it, ready for drive C: of the board
# MR417_IMAGE is the image tool (default: mr417-image from PATH); CC the
# compiler (default: i686-w64-mingw32-gcc, Debian package gcc-mingw-w64-i686).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build.sh OUT_DIR [MR417_IMAGE]}
image_tool=${2:-mr417-image}
cc=${CC:-i686-w64-mingw32-gcc}
strip=${STRIP:-${cc%gcc}strip}
mkdir -p "$out"

# Freestanding: no runtime library, no start-up code, no unwind tables.
# Zero-initialised data goes to .data, so no section without file data sits
# before another.
# DWARF for the debugger, and code it can follow line by line.
cflags=(-std=c11 -Og -g -Wall -Wextra -Werror -ffreestanding -fno-asynchronous-unwind-tables
        -fno-zero-initialized-in-bss -fno-common -fno-stack-check -fno-stack-protector)
# Linked for the load address; equal section and file alignment keep each
# section's file offset equal to its relative address, as the loader places
# the file without moving sections. No relocation section: nothing applies it.
ldflags=(-nostdlib -Wl,--image-base,0x110000 -Wl,--section-alignment,0x200
         -Wl,--file-alignment,0x200 -Wl,--entry,_firmware_start -Wl,--disable-dynamicbase
         -Wl,--disable-reloc-section)

"$cc" "${cflags[@]}" "${ldflags[@]}" -o "$out/firmware.exe" "$here/firmware.c" -lgcc
# The debug sections and the symbols come after the loaded sections; the board
# needs none of them.
"$strip" --strip-all -o "$out/firmware-stripped.exe" "$out/firmware.exe"
"$image_tool" seal "$out/firmware-stripped.exe" "$out/RiZezu1.bin"
rm -f "$out/firmware-stripped.exe"
