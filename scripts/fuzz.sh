#!/usr/bin/env bash
# Short libFuzzer runs of every target: the frame decoder, the endpoint's
# dispatch, a connection's packet handling, the host tool's session, its
# request serving and sending against a hostile board, and its served-name
# lookup, LOADER.CFG, the launcher's PE header walk, the text search, and
# the board's debugger server. Seeds come read-only from tests/fuzz/corpus/<target> when there are
# any; what a run finds goes to a scratch corpus in the build tree.
# FUZZ_SECONDS sets the time per target (default 10).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-10}
targets=(frame_decoder endpoint_dispatch connection_packets served_name host_session host_serving boot_config
         pe_headers text_search)
# The debugger's packet reader and session, fed what a client may send.
targets+=(gdb_packets)
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DMR417_FUZZ=ON >/dev/null
ninja -C "$dir" "${targets[@]/#/fuzz_}"
for target in "${targets[@]}"; do
  corpus="$dir/corpus/$target"
  seeds="$root/tests/fuzz/corpus/$target"
  mkdir -p "$corpus"
  inputs=("$corpus")
  [[ -d "$seeds" ]] && inputs+=("$seeds")
  # The text search reads through an 8 KiB window: inputs must be able to cross it.
  extra=()
  [[ "$target" == text_search ]] && extra=(-max_len=20000)
  "$dir/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 "${extra[@]}" \
    -artifact_prefix="$dir/" "${inputs[@]}" 2>&1 | tail -n 3
done
