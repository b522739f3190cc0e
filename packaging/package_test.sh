#!/usr/bin/env bash
# Builds the packages and checks them: the .deb installs with apt-get and
# its programs, man pages and desktop files work from where it put them; the
# Windows .zip holds both programs and the README.
#
#   package_test.sh <native-build-dir> [<windows-build-dir>]
set -uo pipefail
build=$(cd "$1" && pwd)
windows=${2:-}
failures=0
pass() { printf 'ok    %s\n' "$1"; }
fail() { printf 'FAIL  %s\n' "$1"; [ $# -gt 1 ] && printf '      %s\n' "${@:2}"; failures=$((failures + 1)); }
check() { if [ "$2" == "$3" ]; then pass "$1"; else fail "$1" "expected: $2" "actual:   $3"; fi; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for page in "$build"/../man/*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  check "man page $(basename "$page") reads cleanly" "" "$warnings"
done

(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack builds the .deb"
deb=$(ls "$build"/tapsmith_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { fail "a .deb was made"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in *libc6*libstdc++6*|*libstdc++6*libc6*) pass "the .deb depends on libc6 and libstdc++6 ($depends)";;
  *) fail "the .deb depends on libc6 and libstdc++6" "Depends: $depends";; esac
dpkg-deb -x "$deb" "$work/unpacked"
desktop-file-validate "$work/unpacked/usr/share/applications/tapsmith-convert.desktop" &&
  pass "the packaged desktop entry is valid" || fail "the packaged desktop entry is valid"

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  if apt-get install -y -qq --reinstall "$deb" >"$work/apt.log" 2>&1; then
    pass "apt-get installs the .deb"
    cp "$build/../samples/sample.dmp" "$work/sample.dmp"
    (cd "$work" && /usr/bin/tapsmith -a sample.dmp >/dev/null)
    check "the installed tapsmith converts the sample" 0 $?
    "$build/tapsmith" "$work/sample.dmp" "$work/expected.TAP" >/dev/null
    cmp -s "$work/sample.TAP" "$work/expected.TAP" && pass "the installed tapsmith writes the same image" ||
      fail "the installed tapsmith writes the same image"
    check "man finds the installed page" /usr/share/man/man1/tapsmith.1 "$(man -w tapsmith 2>/dev/null)"
    out=$(cd "$work" && XDG_DATA_HOME=$work/xdg /usr/bin/tapsmith-shell)
    check "the installed tapsmith-shell registers the type" "KR4T Shell Extension was properly installed!" "$out"
    check "it names the installed tapsmith" 'Exec="/usr/bin/tapsmith" -a %f' \
      "$(grep '^Exec=' "$work/xdg/applications/tapsmith-convert.desktop")"
    if command -v gio >/dev/null && command -v update-mime-database >/dev/null; then
      cp "$work/sample.dmp" "$work/SYSTEM.DMP"
      check "the system-wide type is known" application/x-kr4t-dump \
        "$(XDG_DATA_HOME=$work/empty gio info -a standard::content-type "$work/SYSTEM.DMP" | sed -n 's/^ *standard::content-type: //p')"
    fi
    apt-get remove -y -qq tapsmith >/dev/null 2>&1 && pass "apt-get removes it" || fail "apt-get removes it"
    [ ! -e /usr/bin/tapsmith ] && pass "nothing left in /usr/bin" || fail "nothing left in /usr/bin"
  else
    fail "apt-get installs the .deb" "$(tail -n 5 "$work/apt.log")"
  fi
else
  echo "NOT RUN: installing the .deb needs root and apt-get"
fi

if [ -n "$windows" ]; then
  (cd "$windows" && cpack -G ZIP >/dev/null) || fail "cpack builds the .zip"
  zip=$(ls "$windows"/tapsmith-*-win64.zip 2>/dev/null | head -n 1)
  if [ -n "$zip" ]; then
    check "the .zip holds both programs and the README" \
      "README.md tapsmith-shell.exe tapsmith.exe" \
      "$(unzip -Z1 "$zip" | sed 's,.*/,,' | grep . | sort | tr '\n' ' ' | sed 's/ $//')"
  else
    fail "a .zip was made"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "all package checks passed"
