#!/usr/bin/env bash
# install-check.sh BUILD_DIR: installs a built tree into a scratch prefix and
# runs --help of each installed program from there; where dpkg-deb exists,
# also makes the Debian package and checks that it holds the three programs
# and depends on the CPU emulator library.
set -euo pipefail
build=$(cd "${1:?usage: install-check.sh BUILD_DIR}" && pwd)
programs=(mr417-board mr417-host mr417-image)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for p in "${programs[@]}"; do
  exe="$work/prefix/bin/$p"
  [ -x "$exe" ] || fail "$p is not in bin/ of the prefix"
  "$exe" --help >"$work/help.txt" 2>&1 || fail "$p --help failed from the prefix: $(cat "$work/help.txt")"
  grep -q "Usage" "$work/help.txt" || fail "$p --help printed no usage"
done
echo "install check: ${programs[*]} installed to bin/ and run from there"

if ! command -v dpkg-deb >/dev/null 2>&1; then
  echo "install check: Debian package not checked (no dpkg-deb)"
  exit 0
fi
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1) ||
  fail "cpack -G DEB failed: $(cat "$work/cpack.log")"
debs=("$work"/deb/*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no .deb"
contents=$(dpkg-deb -c "${debs[0]}")
for p in "${programs[@]}"; do
  grep -qE "\./usr/bin/$p\$" <<<"$contents" || fail "the package lacks /usr/bin/$p"
done
dpkg-deb -f "${debs[0]}" Depends | grep -q libunicorn || fail "the package does not depend on libunicorn"
echo "install check: $(basename "${debs[0]}") holds ${programs[*]}"
