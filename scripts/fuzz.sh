#!/usr/bin/env bash
# Short libFuzzer runs of the frame decoder, the endpoint's dispatch, a
# connection's packet handling and the host's served-name lookup.
# FUZZ_SECONDS sets the time per target (default 20).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DMR417_FUZZ=ON >/dev/null
ninja -C "$dir" fuzz_frame_decoder fuzz_endpoint_dispatch fuzz_connection_packets fuzz_served_name
for target in frame_decoder endpoint_dispatch connection_packets served_name; do
  corpus="$dir/corpus/$target"
  mkdir -p "$corpus"
  "$dir/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/" "$corpus" 2>&1 | tail -n 3
done
