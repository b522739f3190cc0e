#!/usr/bin/env bash
# Converts synthetic dumps of growing size and prints the converter's wall
# time beside cp of the same file, their ratio, and the converter's peak
# memory. A figure, never a pass or fail: the machine may be busy.
#
#   converter/bench/bench.sh [build-dir] [megabytes ...]   (default: 25 50 100)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-bench}
shift || true
[ $# -gt 0 ] && sizes=("$@") || sizes=(25 50 100)
runs=5

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAPSMITH_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target tapsmith make_dump >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median wall time of $runs runs of a command, in seconds; the output file is
# removed before each run so that every run creates it anew.
median_time() {
  local out=$1; shift
  local times=()
  for _ in $(seq $runs); do
    rm -f "$out"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p"
}

printf '%8s %8s %8s %11s %9s %9s %9s %14s\n' "dump MB" "cp s" "dd s" "tapsmith s" "vs cp" "vs dd" "peak MiB" "peak-dump MiB"
for mb in "${sizes[@]}"; do
  dump=$work/bench.dmp
  "$build/make_dump" bench "$dump" "$mb"
  cat "$dump" >/dev/null  # both commands start from a warm cache
  bytes=$(stat -c %s "$dump")
  t_cp=$(median_time "$work/copy.dmp" cp "$dump" "$work/copy.dmp")
  t_dd=$(median_time "$work/copy.dmp" dd if="$dump" of="$work/copy.dmp" bs=1M status=none)
  t_ts=$(median_time "$work/bench.TAP" "$build/tapsmith" "$dump" "$work/bench.TAP")
  peak_kb=$( { /usr/bin/time -f %M "$build/tapsmith" "$dump" "$work/bench.TAP" >/dev/null; } 2>&1 | tail -n 1)
  awk -v mb="$(echo "$bytes / 1000000" | bc -l)" -v cp="$t_cp" -v dd="$t_dd" -v ts="$t_ts" -v kb="$peak_kb" -v b="$bytes" \
    'BEGIN { printf "%8.1f %8.3f %8.3f %11.3f %9.2f %9.2f %9.1f %14.1f\n", mb, cp, dd, ts, ts / cp, ts / dd, kb / 1024, kb / 1024 - b / 1048576 }'
  rm -f "$dump" "$work/copy.dmp" "$work/bench.TAP"
done
echo "(median of $runs runs each; cp copies inside the kernel where it can (copy_file_range), dd reads and"
echo " writes through a 1 MiB buffer, the converter reads the whole dump, encodes it and writes the image)"
