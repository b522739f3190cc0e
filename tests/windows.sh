#!/usr/bin/env bash
# Runs the Windows programs under Wine: tapsmith-shell.exe writes the file
# type's registry values, the registered command converts a dump,
# tapsmith.exe writes the same images as the native build and Ctrl-C removes
# its temporary image. Also checks the resources of tapsmith-shell.exe.
#
#   tests/windows.sh <native-build-dir> <windows-build-dir>
set -uo pipefail
native=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine=${WINE:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
wineserver=${wine%/*}/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo wineserver)
# Wine keeps its server's socket in /tmp/wine-*/server-<device>-<inode of the
# prefix>, whatever TMPDIR says: stop the server and remove that folder too.
cleanup() {
  local server
  server=$(printf 'server-%x-%x' "0x$(stat -c %D "$WINEPREFIX" 2>/dev/null || echo 0)" "$(stat -c %i "$WINEPREFIX" 2>/dev/null || echo 0)")
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
  for folder in /tmp/wine-*/"$server" "${TMPDIR:-/tmp}"/wine-*/"$server"; do
    [ -d "$folder" ] && rm -rf "$folder" && rmdir "${folder%/*}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/lib.sh"

"$wine" wineboot -i >/dev/null 2>&1

windows_path() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# One registry value as "TYPE DATA"; name "" is the default value.
reg_value() {
  local key=$1 name=$2 line try
  # A reg.exe under a busy Wine now and then prints nothing at all; a value
  # that is really missing stays missing on the second and third asking.
  for try in 1 2 3; do
    if [ -z "$name" ]; then
      line=$("$wine" reg query "HKCR\\$key" /ve 2>/dev/null | tr -d '\r' | grep -E '^ +\(Default\) ')
    else
      line=$("$wine" reg query "HKCR\\$key" /v "$name" 2>/dev/null | tr -d '\r' | grep -E "^ +$name ")
    fi
    [ -n "$line" ] && break
  done
  sed -E 's/^ +(\(Default\)|[A-Za-z]+) +(REG_[A-Z_]+) +/\2 /' <<<"$line"
}

check_registration() { # label, folder the command names, folder of tapsmith-shell.exe
  local label=$1 command_dir=$2 shell_dir=$3
  check "$label: .dmp" "REG_SZ KR4TDump" "$(reg_value .dmp "")"
  check "$label: KR4TDump" "REG_SZ KR4T tape" "$(reg_value KR4TDump "")"
  check "$label: EditFlags" "REG_DWORD 0x0" "$(reg_value KR4TDump EditFlags)"
  check "$label: BrowserFlags" "REG_DWORD 0x8" "$(reg_value KR4TDump BrowserFlags)"
  check "$label: DefaultIcon" "REG_SZ $shell_dir\\tapsmith-shell.exe,0" "$(reg_value 'KR4TDump\DefaultIcon' "")"
  check "$label: shell" "REG_SZ convert" "$(reg_value 'KR4TDump\shell' "")"
  check "$label: convert" "REG_SZ Convert to TAP format" "$(reg_value 'KR4TDump\shell\convert' "")"
  check "$label: command" "REG_SZ \"$command_dir\\tapsmith.exe\" -a \"%L\"" \
    "$(reg_value 'KR4TDump\shell\convert\command' "")"
}

# --- registration ------------------------------------------------------------
mkdir -p "$work/Program Files/tapsmith" "$work/elsewhere"
cp "$windows/tapsmith.exe" "$windows/tapsmith-shell.exe" "$work/Program Files/tapsmith/"
tool_dir=$(windows_path "$work/Program Files/tapsmith")
other_dir=$(windows_path "$work/elsewhere")

(cd "$work/Program Files/tapsmith" && "$wine" tapsmith-shell.exe)
check "tapsmith-shell.exe exits with 0" 0 $?
check_registration "first run" "$tool_dir" "$tool_dir"

(cd "$work/Program Files/tapsmith" && "$wine" tapsmith-shell.exe)
check "second run exits with 0" 0 $?
check_registration "second run" "$tool_dir" "$tool_dir"

# The message box: Wine's relay trace shows the call with its text, caption
# and flags (headless, the box itself returns at once).
"$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d user32.MessageBoxA /f >/dev/null 2>&1
call=$(cd "$work/Program Files/tapsmith" && WINEDEBUG=+relay "$wine" tapsmith-shell.exe 2>&1 | tr -d '\r' |
       grep -o 'Call user32.MessageBoxA(.*)' | head -n 1 | sed -E 's/\(00000000,[0-9a-f]+ /(/; s/,[0-9a-f]+ "/, "/')
check "one message box with the success text, caption and flags" \
  'Call user32.MessageBoxA("KR4T Shell Extension was properly installed!", "KR4T Shell Extension",00000040)' "$call"

# From a folder without tapsmith.exe the command names one there all the same.
(cd "$work/elsewhere" && "$wine" "$work/Program Files/tapsmith/tapsmith-shell.exe")
check "run from another folder exits with 0" 0 $?
check_registration "run from another folder" "$other_dir" "$tool_dir"

# --- the registered command, run as the shell runs it --------------------------
(cd "$work/Program Files/tapsmith" && "$wine" tapsmith-shell.exe)
mkdir -p "$work/My Tapes"
cp "$sample_dump" "$work/My Tapes/Game One.dmp"
command=$(reg_value 'KR4TDump\shell\convert\command' "")
command=${command#REG_SZ }
dump_path=$(windows_path "$work/My Tapes/Game One.dmp")
printf '@%s\r\n' "${command//%L/$dump_path}" >"$work/clicked.bat"
(cd "$work" && "$wine" cmd /c clicked.bat >/dev/null)
if cmp -s "$work/My Tapes/Game One.TAP" "$sample_image"; then
  pass "registered command converts the clicked dump"
else
  fail "registered command converts the clicked dump" "no image, or not the sample's image"
fi

# --- tapsmith.exe writes the native build's images -----------------------------
mkdir -p "$work/win" "$work/lin"
combos=("00 0" "00 1" "01 0" "01 1" "02 0" "02 1" "22 0" "32 1")
for combo in "${combos[@]}"; do
  set -- $combo
  "$native/make_dump" sample "$work/win/m$1v$2.dmp" "$1" "$2"
  cp "$work/win/m$1v$2.dmp" "$work/lin/"
done
# Many blocks, read and written on the I/O thread: full waves and half waves.
"$native/make_dump" bench "$work/win/big-full.dmp" 12 00
"$native/make_dump" bench "$work/win/big-half.dmp" 12 20
cp "$work/win/big-full.dmp" "$work/win/big-half.dmp" "$work/lin/"
for args in "-a m22v0.dmp" "-f -a m32v1.dmp" "-t 0100 m00v0.dmp t.tap" "-t 300 -a m01v1.dmp"; do
  (cd "$work/win" && "$wine" "$work/Program Files/tapsmith/tapsmith.exe" $args >/dev/null)
  win_status=$?
  (cd "$work/lin" && "$native/tapsmith" $args >/dev/null)
  check "tapsmith.exe $args: exit status" "$?" "$win_status"
done
(cd "$work/win" && "$wine" "$work/Program Files/tapsmith/tapsmith.exe" -d . >/dev/null)
check "tapsmith.exe -d .: exit status" 0 $?
(cd "$work/lin" && "$native/tapsmith" -d . >/dev/null)
(cd "$work/win" && ls *.TAP t.tap) >"$work/win.list"
(cd "$work/lin" && ls *.TAP t.tap) >"$work/lin.list"
check "same images written" "$(cat "$work/lin.list")" "$(cat "$work/win.list")"
for image in $(cat "$work/lin.list"); do
  if cmp -s "$work/win/$image" "$work/lin/$image"; then pass "$image byte-identical"; else fail "$image byte-identical"; fi
done

"$wine" "$work/Program Files/tapsmith/tapsmith.exe" >/dev/null
check "tapsmith.exe without arguments: status -1" 255 $?
"$wine" "$work/Program Files/tapsmith/tapsmith.exe" -t 0 x >/dev/null 2>&1
check "tapsmith.exe -t 0: status -2" 254 $?
(cd "$work/win" && "$wine" "$work/Program Files/tapsmith/tapsmith.exe" -d "no such folder" >/dev/null 2>"$work/err.txt")
check "tapsmith.exe -d on a missing folder: status -1" 255 $?
check "tapsmith.exe -d on a missing folder: the message" "Cannot open input folder, no such folder." \
  "$(tr -d '\r' <"$work/err.txt")"
"$wine" "$work/Program Files/tapsmith/tapsmith.exe" --help >/dev/null
check "tapsmith.exe --help: status 0" 0 $?
out=$(cd "$work/win" && "$wine" "$work/Program Files/tapsmith/tapsmith.exe" m00v0.dmp m00v0.dmp 2>&1 >/dev/null | tr -d '\r')
check "tapsmith.exe refuses to overwrite its input" "Output file is the input file, m00v0.dmp." "$out"
cp "$work/win/m01v0.dmp" "$work/win/vic.dmp"
out=$(cd "$work/win" && "$wine" "$work/Program Files/tapsmith/tapsmith.exe" m00v0.dmp vic.dmp 2>&1 >/dev/null | tr -d '\r')
check "tapsmith.exe never writes over another dump" "Output file is a KR4T DMP file, vic.dmp.|kept" \
  "$out|$(cmp -s "$work/win/m01v0.dmp" "$work/win/vic.dmp" && echo kept)"

# --- Ctrl-C while an image is written -------------------------------------------
# console_interrupt.exe holds tapsmith.exe's output after the banner (written
# with CRLF), where its temporary image exists, and presses Ctrl-C.
if x86_64-w64-mingw32-g++ -O2 -static -o "$work/console_interrupt.exe" "$project/tests/support/console_interrupt.cpp"; then
  mkdir -p "$work/interrupt"
  "$native/make_dump" bench "$work/interrupt/big.dmp" 12 00
  printf 'an earlier image' >"$work/interrupt/big.TAP"
  banner_size=$("$native/tapsmith" --version | sed 's/$/\r/' | wc -c)
  status=$(cd "$work/interrupt" && "$wine" "$work/console_interrupt.exe" "$banner_size" \
             "$(windows_path "$work/Program Files/tapsmith/tapsmith.exe")" -a big.dmp | tr -d '\r')
  check "Ctrl-C: tapsmith.exe ends with STATUS_CONTROL_C_EXIT" 0xC000013A "$status"
  check "Ctrl-C: the temporary image is removed, the earlier image kept" "big.TAP big.dmp|an earlier image" \
    "$(cd "$work/interrupt" && ls -A | tr '\n' ' ' | sed 's/ $//')|$(cat "$work/interrupt/big.TAP")"
else
  fail "console_interrupt.exe builds"
fi

# --- tapsmith-inspect.exe reads what the native one reads --------------------------
cp "$windows/tapsmith-inspect.exe" "$work/Program Files/tapsmith/"
for input in "$sample_dump" "$sample_image"; do
  cp "$input" "$work/win/"
  name=${input##*/}
  (cd "$work/win" && "$wine" "$work/Program Files/tapsmith/tapsmith-inspect.exe" --json "$name" >"$work/inspect.out")
  check "tapsmith-inspect.exe $name: exit status" 0 "$?"
  check "tapsmith-inspect.exe $name: the native report" "$(cd "$work/win" && "$native/tapsmith-inspect" --json "$name")" \
    "$(tr -d '\r' <"$work/inspect.out")"
done

# --- resources ------------------------------------------------------------------
exe=$windows/tapsmith-shell.exe
if command -v wrestool >/dev/null && command -v icotool >/dev/null; then
  listing=$(wrestool -l "$exe")
  check "first icon group is named A" "--type=14 --name='A'" "$(grep -- '--type=14' <<<"$listing" | head -n 1 | grep -o -- "--type=14 --name='A'")"
  wrestool -x --type=14 --name=A "$exe" >"$work/group.ico"
  check "icon sizes and depth" \
    "16x16x24 32x32x24 48x48x24" \
    "$(icotool -l "$work/group.ico" | sed -E 's/.*--width=([0-9]+) --height=([0-9]+) --bit-depth=([0-9]+).*/\1x\2x\3/' | tr '\n' ' ' | sed 's/ $//')"
  if icotool -l "$work/group.ico" | grep -q 'palette-size=0'; then pass "icons carry no palette"; else fail "icons carry no palette"; fi
  manifest=$(wrestool -x --raw --type=24 --name=1 "$exe")
  grep -q 'level="asInvoker"' <<<"$manifest" && pass "manifest: asInvoker" || fail "manifest: asInvoker"
  for id in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
            4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
            8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    grep -q "supportedOS Id=\"{$id}\"" <<<"$manifest" && pass "manifest: supportedOS $id" || fail "manifest: supportedOS $id"
  done
else
  fail "resources" "wrestool and icotool (package icoutils) are not installed"
fi

# --- no extra DLLs ----------------------------------------------------------------
for program in tapsmith.exe tapsmith-shell.exe tapsmith-inspect.exe; do
  extra=$(x86_64-w64-mingw32-objdump -p "$windows/$program" | sed -n 's/.*DLL Name: //p' |
          grep -v -i -E '^(KERNEL32|msvcrt|ADVAPI32|USER32)\.dll$' | tr '\n' ' ')
  check "$program needs only system DLLs" "" "$extra"
done

finish Windows
