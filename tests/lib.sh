# Sourced by the test scripts: one line a check, and the tally at the end.
#   pass NAME | fail NAME [DETAIL...] | check NAME EXPECTED ACTUAL | finish WHAT
project=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The sample that ships with the project and the image it must become.
sample_dump=$project/samples/sample.dmp
sample_image=$project/samples/sample.TAP
failures=0
pass() { printf 'ok    %s\n' "$1"; }
fail() { printf 'FAIL  %s\n' "$1"; [ $# -gt 1 ] && printf '      %s\n' "${@:2}"; failures=$((failures + 1)); }
check() { if [ "$2" == "$3" ]; then pass "$1"; else fail "$1" "expected: $2" "actual:   $3"; fi; }
# Ends the script: status 1 when a check failed.
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures $1 check(s) failed"
    exit 1
  fi
  echo "all $1 checks passed"
}
