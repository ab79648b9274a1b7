#!/usr/bin/env bash
# build-image.sh OUT IMAGE_BASE ENTRY SOURCE...: links the board's 32-bit
# kernel and a program (SOURCE..., C++ or assembler) into one PE image for
# the board's processor. ENTRY is the program's C entry (a cdecl symbol, so
# the linker sees it with a leading underscore). CXX picks the compiler
# (default i686-w64-mingw32-g++, Debian package g++-mingw-w64-i686-posix).
#
# The kernel is compiled with _KERNEL32_ so that the Win32 headers declare
# its services as its own; the program is compiled as any Win32 program is
# and reaches them through the import pointers the kernel supplies.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:?usage: build-image.sh OUT IMAGE_BASE ENTRY SOURCE...}
base=${2:?image base}
entry=${3:?entry symbol}
shift 3
cxx=${CXX:-i686-w64-mingw32-g++}

# Freestanding: no runtime library, no exceptions or RTTI, no unwind
# tables, no stack probes (they call the runtime's ___chkstk_ms), no guards
# around local statics (nothing runs before the kernel does). The warnings
# are the loader's target check's: a value cut to 32 bits shows here too.
flags=(-std=c++20 -O2 -Wall -Wextra -Wpedantic -Wconversion -Werror -ffreestanding -fno-exceptions -fno-rtti
       -fno-asynchronous-unwind-tables -fno-threadsafe-statics -mno-stack-arg-probe
       -fno-stack-protector -I "$root/ports/target32" -I "$root")
# Linked for its address; nothing relocates it.
ldflags=(-nostdlib "-Wl,--image-base,$base" "-Wl,--entry,_$entry" -Wl,--disable-dynamicbase
         -Wl,--disable-reloc-section)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
objects=()
compile() {
  local source=$1
  shift
  local object
  object="$work/${#objects[@]}-$(basename "$source").o"
  "$cxx" "${flags[@]}" "$@" -c "$source" -o "$object"
  objects+=("$object")
}
for source in "$here"/*.cpp "$here"/*.S; do compile "$source" -D_KERNEL32_; done
for source in "$@"; do compile "$source"; done
"$cxx" "${ldflags[@]}" -o "$out" "${objects[@]}" -lgcc
