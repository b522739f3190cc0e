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

status=0
memcheck() { # log-name follow-children test-program [gtest-filter]
  local log=$logs/$1.out
  echo "valgrind: $1"
  # --trace-children follows into every tapsmith that a test starts (but not
  # into the system's own tools); an error there goes to that run's standard
  # error and makes it exit with 99, so the test that started it fails and
  # shows the report.
  if ! valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
       --errors-for-leak-kinds=all --trace-children="$2" --vgdb=no \
       --trace-children-skip='/bin/*,/usr/bin/*,/sbin/*,/usr/sbin/*,*/sh,*/update-*-database' \
       "$build/$3" --gtest_brief=1 --gtest_filter="${4:-*}" >"$log" 2>&1; then
    echo "  FAILED"
    tail -n 60 "$log"
    status=1
  fi
}
for test in tapsmith_unit_tests tapsmith_shell_tests tapsmith_desktop_tests tapsmith_inspect_tests; do
  memcheck "$test" yes "$test"
done
memcheck tapsmith_cli_tests yes tapsmith_cli_tests "-$interrupted"
memcheck tapsmith_cli_tests-interrupted no tapsmith_cli_tests "$interrupted"
[ $status -eq 0 ] && echo "valgrind: no errors, no leaks"
exit $status
