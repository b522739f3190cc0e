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
sizes=("${@:-25 50 100}")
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

printf '%8s %10s %10s %7s %12s %12s\n' "dump MB" "cp s" "tapsmith s" "ratio" "peak MiB" "peak-dump MiB"
for mb in "${sizes[@]}"; do
  dump=$work/bench.dmp
  "$build/make_dump" bench "$dump" "$mb"
  cat "$dump" >/dev/null  # both commands start from a warm cache
  bytes=$(stat -c %s "$dump")
  t_cp=$(median_time "$work/copy.dmp" cp "$dump" "$work/copy.dmp")
  t_ts=$(median_time "$work/bench.TAP" "$build/tapsmith" "$dump" "$work/bench.TAP")
  peak_kb=$( { /usr/bin/time -f %M "$build/tapsmith" "$dump" "$work/bench.TAP" >/dev/null; } 2>&1 | tail -n 1)
  awk -v mb="$(echo "$bytes / 1000000" | bc -l)" -v cp="$t_cp" -v ts="$t_ts" -v kb="$peak_kb" -v b="$bytes" \
    'BEGIN { printf "%8.1f %10.3f %10.3f %7.2f %12.1f %12.1f\n", mb, cp, ts, ts / cp, kb / 1024, kb / 1024 - b / 1048576 }'
  rm -f "$dump" "$work/copy.dmp" "$work/bench.TAP"
done
echo "(median of $runs runs each; cp may copy inside the kernel, the converter reads, encodes and writes)"
