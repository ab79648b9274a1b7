#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds the whole tree,
# or only the targets named in MR417_TARGETS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
# shellcheck disable=SC2086 # a list of target names
ninja -C "$dir" -j "$(nproc)" ${MR417_TARGETS:-}
