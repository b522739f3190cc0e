#!/usr/bin/env bash
# Figures, never a pass or fail: the machine may be busy.
#
# The converter beside the I/O floor (io_floor: read the dump in 1 MiB
# blocks, write half as many bytes) on synthetic dumps: full waves, half
# waves (a version-2 image) and half waves with -f. Then tapsmith-inspect
# beside the read floor (read_floor: read the input in 1 MiB blocks and add
# up every byte) on the same dumps and on their version-1 and version-2
# images, then on a turbo tape of the first size (Turbo Tape 64 files) and
# its version-1 image, and where its time goes, stage by stage
# (inspect_stages). Each
# figure is the median of paired runs on a warm cache, the ratio the median
# of the pairs' ratios; peak memory is the maximum resident size.
#
#   converter/bench/bench.sh [build-dir] [megabytes ...]   (default: 105 1074, i.e. 100 MiB and 1 GiB)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-bench}
shift || true
[ $# -gt 0 ] && sizes=("$@") || sizes=(105 1074)
runs=${RUNS:-5}

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAPSMITH_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target tapsmith tapsmith-inspect make_dump make_turbo io_floor read_floor inspect_stages >/dev/null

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
peak_mib() { { /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'; }

# paired FLOOR-COMMAND -- COMMAND: prints "floor-median command-median ratio-median"
paired() {
  local floor=() cmd=() f t
  while [ "$1" != -- ]; do floor+=("$1"); shift; done
  shift
  local floor_times=() times=() ratios=()
  for _ in $(seq "$runs"); do
    rm -f "$work/floor.out" "$work/out.TAP"
    f=$(seconds "${floor[@]}")
    rm -f "$work/floor.out"
    t=$(seconds "$@")
    floor_times+=("$f") times+=("$t")
    ratios+=("$(awk -v t="$t" -v f="$f" 'BEGIN { print t / f }')")
  done
  echo "$(printf '%s\n' "${floor_times[@]}" | median) $(printf '%s\n' "${times[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
}

echo "tapsmith against the I/O floor"
printf '%-12s %8s %9s %12s %7s %10s\n' "dump" "MiB" "floor s" "tapsmith s" "ratio" "peak MiB"
for mb in "${sizes[@]}"; do
  for kind in "full 00" "half 20" "half-f 20"; do
    set -- $kind
    name=$1 event=$2
    options=()
    [ "$name" = half-f ] && options=(-f)
    dump=$work/bench.dmp
    [ "$name" = half-f ] || "$build/make_dump" bench "$dump" "$mb" "$event"
    cat "$dump" >/dev/null
    read -r f t r < <(paired "$build/io_floor" "$dump" "$work/floor.out" -- \
      "$build/tapsmith" "${options[@]}" "$dump" "$work/out.TAP")
    printf '%-12s %8.0f %9.3f %12.3f %7.2f %10s\n' "$name" "$(( $(stat -c %s "$dump") / 1048576 ))" "$f" "$t" "$r" \
      "$(peak_mib "$build/tapsmith" "${options[@]}" "$dump" "$work/out.TAP")"
  done
  rm -f "$work"/*
done

# inspect_row INPUT: tapsmith-inspect beside the read floor on $work/INPUT,
# as a row of the table; a dump's floor is kept for the images after it.
# An image holds the same waves as its dump in a half or a quarter of the
# bytes: its time over the floor of the dump it came from is the ratio for
# the same tape.
dump_floor=
inspect_row() {
  local input=$1 f t r per_dump
  cat "$work/$input" >/dev/null
  read -r f t r < <(paired "$build/read_floor" "$work/$input" -- "$build/tapsmith-inspect" "$work/$input")
  case $input in
    *.dmp) dump_floor=$f per_dump=- ;;
    *) per_dump=$(awk -v t="$t" -v f="$dump_floor" 'BEGIN { printf "%.2f", t / f }') ;;
  esac
  printf '%-12s %8.0f %9.3f %11.3f %7.2f %10s %14s\n' "$input" "$(( $(stat -c %s "$work/$input") / 1048576 ))" \
    "$f" "$t" "$r" "$(peak_mib "$build/tapsmith-inspect" "$work/$input")" "$per_dump"
}

echo
echo "tapsmith-inspect against the read floor"
printf '%-12s %8s %9s %11s %7s %10s %14s\n' "input" "MiB" "floor s" "inspect s" "ratio" "peak MiB" "to dump floor"
stages=()
for mb in "${sizes[@]}"; do
  "$build/make_dump" bench "$work/full.dmp" "$mb" 00
  "$build/tapsmith" "$work/full.dmp" "$work/full-v1.tap" >/dev/null
  "$build/make_dump" bench "$work/half.dmp" "$mb" 20
  "$build/tapsmith" "$work/half.dmp" "$work/half-v2.tap" >/dev/null
  "$build/tapsmith" -f "$work/half.dmp" "$work/half-v1.tap" >/dev/null
  for input in full.dmp full-v1.tap half.dmp half-v2.tap half-v1.tap; do
    inspect_row "$input"
    [ "$mb" = "${sizes[0]}" ] && stages+=("$("$build/inspect_stages" "$work/$input" "$runs")")
  done
  rm -f "$work"/*
done
echo "(median of $runs paired runs; ratio: the median of command / floor over the pairs)"

# A turbo tape of about the first size: Turbo Tape 64 files of 20000 bytes
# (about 0.35 MiB of dump each) behind nothing, the widths spread over the
# saver's range, as a dump of full waves and its v1 image.
echo
echo "tapsmith-inspect on a turbo tape against the read floor"
printf '%-12s %8s %9s %11s %7s %10s %14s\n' "input" "MiB" "floor s" "inspect s" "ratio" "peak MiB" "to dump floor"
"$build/make_turbo" tt64 "$work/turbo.dmp" --files $(( sizes[0] * 29 / 10 )) --bytes 20000 --spread >/dev/null
"$build/tapsmith" "$work/turbo.dmp" "$work/turbo-v1.tap" >/dev/null
for input in turbo.dmp turbo-v1.tap; do
  inspect_row "$input"
  stages+=("$("$build/inspect_stages" "$work/$input" "$runs")")
done
rm -f "$work"/*
echo
echo "where tapsmith-inspect's time goes, on the first size and the turbo tape (one thread; the program decodes on a second)"
printf '%s\n' "${stages[@]}"
