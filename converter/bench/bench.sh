#!/usr/bin/env bash
# Sets the converter beside the I/O floor (io_floor: read the dump in 1 MiB
# blocks, write half as many bytes) on synthetic dumps: full waves, half
# waves (a version-2 image) and half waves with -f. Prints the median of
# paired runs (floor, then converter, on a warm cache), the median ratio of
# each pair, and the converter's peak memory; then tapsmith-inspect on the
# same dump, its time beside the conversion's and its peak memory. Figures,
# never a pass or fail: the machine may be busy.
#
#   converter/bench/bench.sh [build-dir] [megabytes ...]   (default: 105 1074, i.e. 100 MiB and 1 GiB)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-bench}
shift || true
[ $# -gt 0 ] && sizes=("$@") || sizes=(105 1074)
runs=${RUNS:-5}

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAPSMITH_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target tapsmith tapsmith-inspect make_dump io_floor >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() { # command... : wall time of one run
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(( end - start ))e-9"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-12s %8s %9s %12s %7s %10s %11s %9s %10s\n' "dump" "MiB" "floor s" "tapsmith s" "ratio" "peak MiB" \
  "inspect s" "/convert" "peak MiB"
for mb in "${sizes[@]}"; do
  for kind in "full 00" "half 20" "half-f 20"; do
    set -- $kind
    name=$1 event=$2
    options=()
    [ "$name" = half-f ] && options=(-f)
    dump=$work/bench.dmp
    [ "$name" = half-f ] || "$build/make_dump" bench "$dump" "$mb" "$event"
    cat "$dump" >/dev/null
    floor_times=() ts_times=() ratios=() inspect_times=()
    for _ in $(seq "$runs"); do
      rm -f "$work/floor.out" "$work/bench.TAP"
      f=$(seconds "$build/io_floor" "$dump" "$work/floor.out")
      rm -f "$work/floor.out"
      t=$(seconds "$build/tapsmith" "${options[@]}" "$dump" "$work/bench.TAP")
      i=$(seconds "$build/tapsmith-inspect" "$dump")
      floor_times+=("$f") ts_times+=("$t") inspect_times+=("$i")
      ratios+=("$(awk -v t="$t" -v f="$f" 'BEGIN { print t / f }')")
    done
    peak_kb=$( { /usr/bin/time -f %M "$build/tapsmith" "${options[@]}" "$dump" "$work/bench.TAP" >/dev/null; } 2>&1 | tail -n 1)
    inspect_kb=$( { /usr/bin/time -f %M "$build/tapsmith-inspect" "$dump" >/dev/null; } 2>&1 | tail -n 1)
    awk -v name="$name" -v mib="$(stat -c %s "$dump")" \
        -v f="$(printf '%s\n' "${floor_times[@]}" | median)" -v t="$(printf '%s\n' "${ts_times[@]}" | median)" \
        -v r="$(printf '%s\n' "${ratios[@]}" | median)" -v kb="$peak_kb" \
        -v i="$(printf '%s\n' "${inspect_times[@]}" | median)" -v ikb="$inspect_kb" \
        'BEGIN { printf "%-12s %8.0f %9.3f %12.3f %7.2f %10.1f %11.3f %9.2f %10.1f\n", name, mib / 1048576, f, t, r, kb / 1024, i, i / t, ikb / 1024 }'
  done
  rm -f "$work"/*
done
echo "(median of $runs paired runs; ratio: the median of tapsmith / floor over the pairs)"
