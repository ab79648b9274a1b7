#!/usr/bin/env bash
# build.sh OUT_DIR [MR417_IMAGE]: builds the C firmware example and seals it.
#   OUT_DIR/firmware.exe  the linked image
#   OUT_DIR/RiZezu1.bin   the sealed image, ready for drive C: of the board
# MR417_IMAGE is the image tool (default: mr417-image from PATH); CC the
# compiler (default: i686-w64-mingw32-gcc, Debian package gcc-mingw-w64-i686).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build.sh OUT_DIR [MR417_IMAGE]}
image_tool=${2:-mr417-image}
cc=${CC:-i686-w64-mingw32-gcc}
mkdir -p "$out"

# Freestanding: no runtime library, no start-up code, no unwind tables.
# Zero-initialised data goes to .data, so no section without file data sits
# before another.
cflags=(-std=c11 -O2 -Wall -Wextra -Werror -ffreestanding -fno-asynchronous-unwind-tables
        -fno-zero-initialized-in-bss -fno-common -fno-stack-check -fno-stack-protector)
# Linked for the load address; equal section and file alignment keep each
# section's file offset equal to its relative address, as the loader places
# the file without moving sections. No relocation section: nothing applies it.
ldflags=(-nostdlib -s -Wl,--image-base,0x110000 -Wl,--section-alignment,0x200
         -Wl,--file-alignment,0x200 -Wl,--entry,_firmware_start -Wl,--disable-dynamicbase
         -Wl,--disable-reloc-section)

"$cc" "${cflags[@]}" "${ldflags[@]}" -o "$out/firmware.exe" "$here/firmware.c" -lgcc
"$image_tool" seal "$out/firmware.exe" "$out/RiZezu1.bin"
