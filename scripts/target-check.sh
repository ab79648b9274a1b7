#!/usr/bin/env bash
# target-check.sh: compiles every source file of the loader's folders for the
# board's 32-bit target (i686 MinGW-w64) against ports/target32/platform, the
# declaration-only platform headers a port to the real kernel fills in. Nothing
# is linked: the check is that the loader holds no 64-bit, Linux or
# compiler-specific assumption. Skips with a message when the compiler cannot
# be had.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${TARGET_CXX:-i686-w64-mingw32-g++}
loader_dirs=(app storage image link serial framework)

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "target check skipped: $cxx not found (Debian package g++-mingw-w64-i686-posix)"
  exit 0
fi

# Only the loader's folders and the port's platform headers are visible, so a
# loader file that reaches for a platform header the port lacks fails here
# instead of quietly finding the simulated board's.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/include"
for d in "${loader_dirs[@]}"; do
  ln -s "$root/$d" "$work/include/$d"
done

# -Wconversion: a value cut to 32 bits here (a pointer, a size, a long) is
# the fault that the 64-bit build cannot show.
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Wconversion -Werror -O2
       -I "$root/ports/target32" -I "$work/include")

failed=0
count=0
for d in "${loader_dirs[@]}"; do
  for src in "$root/$d"/*.cpp; do
    count=$((count + 1))
    if ! "$cxx" "${flags[@]}" -c "$src" -o "$work/unit.o"; then
      echo "target check: $d/$(basename "$src") does not compile for the 32-bit target" >&2
      failed=$((failed + 1))
    fi
  done
done

if [ "$failed" -ne 0 ]; then
  echo "target check: $failed of $count loader files failed" >&2
  exit 1
fi
echo "target check: $count loader files compile for the 32-bit target ($cxx)"
