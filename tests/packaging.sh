#!/usr/bin/env bash
# Builds the packages and checks them without installing anything: the .deb
# is unpacked into a temporary folder, its control fields read, lintian run
# on it, and the programs, man pages and desktop files it would install are
# run and checked from there; the Windows .zip holds the three programs, the
# README and the licence.
#
#   tests/packaging.sh <native-build-dir> [<windows-build-dir>]
set -uo pipefail
build=$(cd "$1" && pwd)
windows=${2:-}
. "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for page in "$project"/man/*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  check "man page $(basename "$page") reads cleanly" "" "$warnings"
done

rm -f "$build"/tapsmith_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || fail "cpack builds the .deb" "$(tail -n 5 "$work/cpack.log")"
deb=$(ls "$build"/tapsmith_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { fail "a .deb was made"; exit 1; }
check "package name" tapsmith "$(dpkg-deb -f "$deb" Package)"
check "package version" 3.1.0 "$(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in *libc6*libstdc++6*|*libstdc++6*libc6*) pass "the .deb depends on libc6 and libstdc++6 ($depends)";;
  *) fail "the .deb depends on libc6 and libstdc++6" "Depends: $depends";; esac

check "the project is the maintainer" "the tapsmith developers <tapsmith@example.org>" "$(dpkg-deb -f "$deb" Maintainer)"

# Debian's own checker: errors fail, warnings are shown.
lintian_report=$(lintian "$deb" 2>&1 | grep -v '^running with root privileges')
check "lintian finds no error in the .deb" "" "$(grep '^E:' <<<"$lintian_report")"
[ -z "$lintian_report" ] || printf '      lintian: %s\n' "$lintian_report"

# The unpacked tree stands in for an installed package.
root=$work/root
dpkg-deb -x "$deb" "$root"
check "the files it installs" \
  "usr/bin/tapsmith usr/bin/tapsmith-inspect usr/bin/tapsmith-shell usr/share/applications/tapsmith-convert.desktop usr/share/doc/tapsmith/changelog.gz usr/share/doc/tapsmith/copyright usr/share/man/man1/tapsmith-inspect.1.gz usr/share/man/man1/tapsmith-shell.1.gz usr/share/man/man1/tapsmith.1.gz usr/share/mime/packages/tapsmith-kr4t.xml" \
  "$(cd "$root" && find . -type f ! -path '*/icons/*' | sed 's,^\./,,' | sort | tr '\n' ' ' | sed 's/ $//')"
doc=$root/usr/share/doc/tapsmith
check "the copyright file is machine-readable, MIT (Expat) for every file" \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/|Files: *|License: Expat" \
  "$(grep -E '^(Format|Files|License):' "$doc/copyright" | head -n 3 | paste -sd '|')"
check "the copyright file carries the licence's text" "" \
  "$(diff <(sed -n '/^Permission is hereby granted/,$p' "$project/LICENSE" | grep .) \
          <(sed -n '/^ Permission is hereby granted/,$p' "$doc/copyright" | sed 's/^ //' | grep -v '^\.$'))"
check "the changelog is the package's version, by the maintainer" \
  "3.1.0|the tapsmith developers <tapsmith@example.org>" \
  "$(gzip -dc "$doc/changelog.gz" >"$work/changelog" && dpkg-parsechangelog -l "$work/changelog" -S Version)|$(dpkg-parsechangelog -l "$work/changelog" -S Maintainer)"
[ -n "$(cd "$root" && find usr/share/icons -name 'application-x-kr4t-dump.png')" ] &&
  pass "the package holds the type's icons" || fail "the package holds the type's icons"
desktop-file-validate "$root/usr/share/applications/tapsmith-convert.desktop" &&
  pass "the packaged desktop entry is valid" || fail "the packaged desktop entry is valid"

mkdir -p "$work/tapes"
cp "$sample_dump" "$work/tapes/sample.dmp"
(cd "$work/tapes" && "$root/usr/bin/tapsmith" -a sample.dmp >/dev/null)
check "the packaged tapsmith converts the sample" 0 $?
cmp -s "$work/tapes/sample.TAP" "$sample_image" && pass "the packaged tapsmith writes the sample's image" ||
  fail "the packaged tapsmith writes the sample's image"
check "man finds the packaged page" "$root/usr/share/man/man1/tapsmith.1.gz" \
  "$(MANPATH=$root/usr/share/man man -w tapsmith 2>/dev/null)"
out=$("$root/usr/bin/tapsmith-inspect" "$work/tapes/sample.dmp" "$work/tapes/sample.TAP")
check "the packaged tapsmith-inspect finds the sample's program in the dump and the image" "0 2" \
  "$? $(grep -c '1. program "TAPSMITH" $0801-$0828: both copies good' <<<"$out")"

out=$(cd "$work" && PATH="$root/usr/bin:$PATH" XDG_DATA_HOME=$work/xdg "$root/usr/bin/tapsmith-shell")
check "the packaged tapsmith-shell registers the type" "KR4T Shell Extension was properly installed!" "$out"
check "it names the packaged tapsmith" "Exec=\"$root/usr/bin/tapsmith\" -a %f" \
  "$(grep '^Exec=' "$work/xdg/applications/tapsmith-convert.desktop")"

# The system-wide type as the package's trigger would make it: the mime
# database of the unpacked tree, ahead of the system's own.
update-mime-database "$root/usr/share/mime" >/dev/null 2>&1
cp "$work/tapes/sample.dmp" "$work/tapes/SYSTEM.DMP"
check "the packaged type is known system-wide" application/x-kr4t-dump \
  "$(XDG_DATA_HOME=$work/empty XDG_DATA_DIRS=$root/usr/share:/usr/share \
     gio info -a standard::content-type "$work/tapes/SYSTEM.DMP" | sed -n 's/^ *standard::content-type: //p')"

if [ -n "$windows" ]; then
  rm -f "$windows"/tapsmith-*-win64.zip
  (cd "$windows" && cpack -G ZIP >/dev/null) || fail "cpack builds the .zip"
  zip=$(ls "$windows"/tapsmith-*-win64.zip 2>/dev/null | head -n 1)
  if [ -n "$zip" ]; then
    check "the .zip holds the three programs, the README and the licence" \
      "LICENSE README.md tapsmith-inspect.exe tapsmith-shell.exe tapsmith.exe" \
      "$(unzip -Z1 "$zip" | sed 's,.*/,,' | grep . | sort | tr '\n' ' ' | sed 's/ $//')"
  else
    fail "a .zip was made"
  fi
fi

finish package
