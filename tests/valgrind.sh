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

status=0
for test in tapsmith_unit_tests tapsmith_cli_tests tapsmith_shell_tests tapsmith_desktop_tests tapsmith_inspect_tests; do
  echo "valgrind: $test"
  # --trace-children follows into every tapsmith that a test starts (but not
  # into the system's own tools); an error there goes to that run's standard
  # error and makes it exit with 99, so the test that started it fails and
  # shows the report.
  if ! valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
       --errors-for-leak-kinds=all --trace-children=yes --vgdb=no \
       --trace-children-skip='/bin/*,/usr/bin/*,/sbin/*,/usr/sbin/*,*/sh,*/update-*-database' \
       "$build/$test" --gtest_brief=1 >"$logs/$test.out" 2>&1; then
    echo "  FAILED"
    tail -n 60 "$logs/$test.out"
    status=1
  fi
done
[ $status -eq 0 ] && echo "valgrind: no errors, no leaks"
exit $status
