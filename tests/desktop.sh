#!/usr/bin/env bash
# tapsmith-shell on Linux, checked by the freedesktop tools that file managers
# use: the written files are valid, GLib names the type of a dump, xdg-mime
# names the default action, and launching that action converts the dump;
# --help registers nothing, and --uninstall takes out what was registered
# and nothing else.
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

# --help explains and registers nothing; a wrong option registers nothing.
fresh=$work/fresh
out=$(XDG_DATA_HOME=$fresh "$build/tapsmith-shell" --help)
check "--help exits with 0" 0 $?
check "--help prints the usage first" "Usage: tapsmith-shell [--uninstall | --help]" "$(head -n 1 <<<"$out")"
check "--help names --uninstall" 1 "$(grep -c '^  --uninstall ' <<<"$out")"
out=$(XDG_DATA_HOME=$fresh "$build/tapsmith-shell" --frobnicate 2>&1)
check "a wrong option exits with 2" 2 $?
check "a wrong option is named" "Unknown option --frobnicate." "$(head -n 1 <<<"$out")"
check "neither registers anything" no "$([ -e "$fresh" ] && echo yes || echo no)"

# --uninstall takes out what was registered, and only that: another type of
# the user's, its file and its line stay, and the caches still know it.
mkdir -p "$XDG_DATA_HOME/mime/packages"
cat >"$XDG_DATA_HOME/mime/packages/other.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-tapsmith-test-other"><glob pattern="*.oth"/></mime-type>
</mime-info>
XML
update-mime-database "$XDG_DATA_HOME/mime" >/dev/null 2>&1
sed -i 's|^\[Default Applications\]$|&\ntext/plain=other-editor.desktop;|' "$XDG_DATA_HOME/applications/mimeapps.list"
printf '\0\1\2\3 not text' >"$work/tapes/notes.oth"
check "before --uninstall: the user's type is known" application/x-tapsmith-test-other "$(content_type "$work/tapes/notes.oth")"
out=$("$build/tapsmith-shell" --uninstall 2>&1)
check "--uninstall exits with 0" 0 $?
check "--uninstall reports success" "KR4T Shell Extension was properly uninstalled!" "$out"
check "our files are gone" "" \
  "$(cd "$XDG_DATA_HOME" && ls -d mime/packages/tapsmith-kr4t.xml icons/hicolor/*/mimetypes/application-x-kr4t-dump.png applications/tapsmith-convert.desktop 2>/dev/null)"
check "GLib no longer names our type" yes "$([ "$(content_type "$work/tapes/GAME.DMP")" != application/x-kr4t-dump ] && echo yes)"
check "xdg-mime names no default action" "" "$(xdg-mime query default application/x-kr4t-dump)"
check "the user's other type stays known" application/x-tapsmith-test-other "$(content_type "$work/tapes/notes.oth")"
check "the user's mimeapps.list keeps its own line, and only that" \
  "[Default Applications]|text/plain=other-editor.desktop;" \
  "$(paste -sd '|' "$XDG_DATA_HOME/applications/mimeapps.list")"
out=$("$build/tapsmith-shell" --uninstall 2>&1)
check "a second --uninstall finds nothing to take out and succeeds" "0 KR4T Shell Extension was properly uninstalled!" "$? $out"

# A data folder that cannot be made: the error line and its code.
touch "$work/not-a-folder"
out=$(XDG_DATA_HOME=$work/not-a-folder "$build/tapsmith-shell" 2>&1 >/dev/null)
check "failure exits with 1" 1 $?
check "failure names the step" "KR4T Shell Extension was not properly installed. Error: 1" "$out"

finish desktop
