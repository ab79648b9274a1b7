#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libunicorn-dev libcli11-dev
          binutils socat clang libclang-rt-14-dev libbenchmark-dev lrzsz)
# The board's 32-bit target: the loader's compile check and the C firmware example.
packages+=(gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix)
# The debugger a firmware developer uses against the board (--gdb), and its tests.
packages+=(gdb)
# The Windows programs (MinGW-w64) and their check under Wine: wanted, not
# required; run-tests skips that step, saying so, when they cannot be had.
optional=(g++-mingw-w64-x86-64-posix wine64)
optional_missing=()
for p in "${optional[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || optional_missing+=("$p")
done
if [ ${#optional_missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${optional_missing[@]}"; } ||
      echo "could not install ${optional_missing[*]}: the Windows step will be skipped" >&2
  else
    echo "not installed: ${optional_missing[*]} (run as root to install them; the Windows step is skipped)" >&2
  fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
