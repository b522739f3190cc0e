#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each from the seed corpus.
#   tests/fuzz.sh [seconds-per-target]   (default 30: the CI smoke run)
#   tests/fuzz.sh --self-test            targets broken on purpose must fail
# A longer run for humans: tests/fuzz.sh 3600. The run fails when a
# target crashes, leaks or hangs; the input that did it is kept under
# build-fuzz/findings/ (turn it into a regular test).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-fuzz
self_test=0
if [ "${1:-}" = --self-test ]; then self_test=1; seconds=20; else seconds=${1:-30}; fi

CXX=${FUZZ_CXX:-clang++} cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAPSMITH_FUZZ=ON -DTAPSMITH_TESTS=OFF >/dev/null
if [ $self_test = 1 ]; then targets=(broken_crash broken_leak broken_hang); else targets=(fuzz_encoder fuzz_command_line fuzz_inspect); fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" make_corpus >/dev/null

corpus=$build/corpus
findings=$build/findings
mkdir -p "$corpus/encoder" "$corpus/command_line" "$corpus/inspect" "$findings"
"$build/make_corpus" "$corpus/encoder" "$corpus/command_line" "$corpus/inspect"

# Runs one target; 0 only when libFuzzer ended cleanly and left no finding.
fuzz() { # target seconds corpus-folder
  local target=$1 log=$build/$1.log status=0
  rm -f "$findings/$target"-*
  "$build/$target" -max_total_time="$2" -max_len=65536 -timeout=5 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "$3" >"$log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|SUMMARY)|ERROR' "$log" | sed 's/^/  /' || true
  if [ $status -ne 0 ] || compgen -G "$findings/$target-*" >/dev/null; then
    echo "  $target: FAILED (libFuzzer status $status; findings: $(cd "$findings" && ls "$target"-* 2>/dev/null | tr '\n' ' '))"
    return 1
  fi
}

if [ $self_test = 1 ]; then
  seeds=$build/self-test-seeds
  status=0
  for target in "${targets[@]}"; do
    rm -rf "$seeds" && mkdir -p "$seeds" && printf 'seed' >"$seeds/seed"
    echo "$target (must fail):"
    if fuzz "$target" "$seconds" "$seeds" >/dev/null; then
      echo "  it passed: the runner cannot see a ${target#broken_}"
      status=1
    else
      echo "  failed as it must"
    fi
    rm -f "$findings/$target"-*
  done
  exit $status
fi

status=0
for target in "${targets[@]}"; do
  echo "$target: $seconds s"
  fuzz "$target" "$seconds" "$corpus/${target#fuzz_}" || status=1
done
[ $status -eq 0 ] && echo "fuzzing found nothing"
exit $status
