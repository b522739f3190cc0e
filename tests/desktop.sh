#!/usr/bin/env bash
# tapsmith-shell on Linux, checked by the freedesktop tools that file managers
# use: the written files are valid, GLib names the type of a dump, xdg-mime
# names the default action, and launching that action converts the dump.
#
#   tests/desktop.sh <native-build-dir>
set -uo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
  XDG_DATA_DIRS=/usr/local/share:/usr/share
unset XDG_CURRENT_DESKTOP
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

. "$(dirname "$0")/lib.sh"
content_type() { gio info -a standard::content-type "$1" 2>/dev/null | sed -n 's/^ *standard::content-type: //p'; }

tools="$work/tape tools"
mkdir -p "$tools" "$work/tapes"
cp "$build/tapsmith" "$tools/tapsmith"
cp "$sample_dump" "$work/tapes/GAME.DMP"
cp "$work/tapes/GAME.DMP" "$work/tapes/game.dmp"
cp "$work/tapes/GAME.DMP" "$work/tapes/Side \"B\" of it.Dmp"

check "before: *.dmp is not ours" "yes" "$([ "$(content_type "$work/tapes/game.dmp")" != application/x-kr4t-dump ] && echo yes)"

out=$(cd "$tools" && "$build/tapsmith-shell" 2>&1)
check "tapsmith-shell exits with 0" 0 $?
check "tapsmith-shell reports success" "KR4T Shell Extension was properly installed!" "$out"

entry=$XDG_DATA_HOME/applications/tapsmith-convert.desktop
validation=$(desktop-file-validate "$entry" 2>&1)
check "desktop-file-validate accepts the entry" "" "$validation"
check "the entry runs the converter of the current folder" "Exec=\"$tools/tapsmith\" -a %f" "$(grep '^Exec=' "$entry")"
xmllint --noout "$XDG_DATA_HOME/mime/packages/tapsmith-kr4t.xml" && pass "the type is well-formed XML" || fail "the type is well-formed XML"
[ -s "$XDG_DATA_HOME/mime/mime.cache" ] && pass "mime cache refreshed" || fail "mime cache refreshed"

for name in GAME.DMP game.dmp "Side \"B\" of it.Dmp"; do
  check "GLib names the type of $name" application/x-kr4t-dump "$(content_type "$work/tapes/$name")"
done
check "xdg-mime names the default action" tapsmith-convert.desktop "$(xdg-mime query default application/x-kr4t-dump)"
check "xdg-mime names the type" application/x-kr4t-dump "$(xdg-mime query filetype "$work/tapes/GAME.DMP")"

(cd / && gio launch "$entry" "$work/tapes/Side \"B\" of it.Dmp" >/dev/null 2>&1)
# The launched converter runs on its own: wait until its image is whole (on
# a busy machine that can take seconds), or give up after half a minute.
for _ in $(seq 300); do cmp -s "$work/tapes/Side \"B\" of it.TAP" "$sample_image" && break; sleep 0.1; done
if cmp -s "$work/tapes/Side \"B\" of it.TAP" "$sample_image"; then
  pass "launching the entry converts the dump"
else
  fail "launching the entry converts the dump"
fi

ours() { (cd "$XDG_DATA_HOME" && cat mime/packages/tapsmith-kr4t.xml icons/hicolor/*/mimetypes/application-x-kr4t-dump.png applications/tapsmith-convert.desktop applications/mimeapps.list | md5sum); }
before=$(ours)
(cd "$tools" && "$build/tapsmith-shell" >/dev/null)
check "a second run gives the same files" "$before" "$(ours)"

# Without tapsmith in the current folder, the one on PATH.
(cd "$work" && PATH="$tools:$PATH" "$build/tapsmith-shell" >/dev/null)
check "the converter is found on PATH" "Exec=\"$tools/tapsmith\" -a %f" "$(grep '^Exec=' "$entry")"

# A data folder that cannot be made: the error line and its code.
touch "$work/not-a-folder"
out=$(XDG_DATA_HOME=$work/not-a-folder "$build/tapsmith-shell" 2>&1 >/dev/null)
check "failure exits with 1" 1 $?
check "failure names the step" "KR4T Shell Extension was not properly installed. Error: 1" "$out"

finish desktop
