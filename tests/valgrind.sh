#!/usr/bin/env bash
# Runs every test program under valgrind memcheck, following into the
# tapsmith processes that the tests start: any memory error or leak, in the
# tests or in the program, fails the run.
#   tests/valgrind.sh [build-dir]   (default: build, a normal build with tests)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
cmake -S "$here" -B "$build" -DTAPSMITH_TESTS=ON -DTAPSMITH_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# A tapsmith that a test interrupts ends at once in its signal handler, with
# its buffers still in use, which memcheck would count as leaks: those tests
# run under valgrind themselves, but the programs they start do not.
interrupted='Faults.Interrupted*'

# Each program runs under memcheck on a core of its own, the slowest first;
# a run's log is shown only when it fails.
memcheck() { # log-name follow-children program [argument...]
  local name=$1 log=$logs/$1.out follow=$2 program=$3
  shift 3
  # --trace-children follows into every tapsmith that a test starts (but not
  # into the system's own tools); an error there goes to that run's standard
  # error and makes it exit with 99, so the test that started it fails and
  # shows the report.
  if valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
       --errors-for-leak-kinds=all --trace-children="$follow" --vgdb=no \
       --trace-children-skip='/bin/*,/usr/bin/*,/sbin/*,/usr/sbin/*,*/sh,*/update-*-database' \
       "$build/$program" "$@" >"$log" 2>&1; then
    echo "valgrind: $name passed"
  else
    echo "valgrind: $name FAILED"
    tail -n 60 "$log"
    return 1
  fi
}
# The sweep of faults over every pilot tone runs the same code in every
# turbo format: under memcheck, three formats stand for the three kinds of
# pilot (bytes, bits 0, bits 1), so that the run stays short.
pilot_sweep=Generated/EachFormat.AFaultInThePilotCostsNothing
most_pilots=$(for f in freeload freeload64 usgold rasterload microload rainbowarts novaload_special ocean ocean_aa ar_super; do
  printf '%s/%s:' "$pilot_sweep" "$f"; done)
brief=--gtest_brief=1
runs=(
  "tapsmith_inspect_tests yes tapsmith_inspect_tests $brief"
  "tapsmith_tool_tests no tapsmith_tool_tests $brief --gtest_filter=-${most_pilots%:}"
  "tapsmith_cli_tests yes tapsmith_cli_tests $brief --gtest_filter=-$interrupted"
  "fuzz_inspect_replay no fuzz_inspect_replay $here/inspect/fuzz/corpus"
  "tapsmith_unit_tests yes tapsmith_unit_tests $brief"
  "tapsmith_shell_tests yes tapsmith_shell_tests $brief"
  "tapsmith_desktop_tests yes tapsmith_desktop_tests $brief"
  "tapsmith_cli_tests-interrupted no tapsmith_cli_tests $brief --gtest_filter=$interrupted"
)
slots=$(nproc 2>/dev/null || echo 2)
status=0
running=0
for run in "${runs[@]}"; do
  if [ "$running" -ge "$slots" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  # shellcheck disable=SC2086  # each run is its words
  memcheck $run &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
[ $status -eq 0 ] && echo "valgrind: no errors, no leaks"
exit $status
