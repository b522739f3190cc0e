#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each from the seed corpus.
#   converter/fuzz/run.sh [seconds-per-target]   (default 30: the CI smoke run)
# A longer run for humans: converter/fuzz/run.sh 3600. A crash leaves its
# input as crash-* in the working folder; make it a regular test.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-30}
build=$here/build-fuzz
CXX=${FUZZ_CXX:-clang++} cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAPSMITH_FUZZ=ON -DTAPSMITH_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_encoder fuzz_command_line make_corpus >/dev/null

corpus=$build/corpus
mkdir -p "$corpus/encoder" "$corpus/command_line"
"$build/make_corpus" "$corpus/encoder" "$corpus/command_line"
for target in encoder command_line; do
  echo "fuzz_$target: $seconds s"
  "$build/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
    "$corpus/$target" 2>&1 | grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==|SUMMARY)|ERROR|Done' || true
  # libFuzzer exits non-zero on any finding; run it once more to take that status.
  "$build/fuzz_$target" -runs=0 "$corpus/$target" >/dev/null 2>&1
done
echo "fuzzing found nothing"
