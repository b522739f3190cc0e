#!/usr/bin/env bash
# Builds everything and runs every test: the native build, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer and under valgrind,
# the fuzz targets, the Linux desktop files, the Windows programs under Wine
# and the packages. Installs the Debian packages it needs first (through
# sudo when not run as root).
#
# The tests run with HOME, the XDG folders, TMPDIR and WINEPREFIX in one
# temporary folder that is removed at the end: nothing outside it and the
# build folders is changed. Whatever could not run is named at the end.
#
# TAPSMITH_QUICK=1 runs only the native build and tests, the desktop files
# and the packages, and names the other steps as not run (CI's second run,
# as an ordinary user, which proves that user's path).
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
skipped=()

. scripts/need_packages.sh
on_debian=1
need_packages cmake make g++ libgtest-dev nlohmann-json3-dev groff-base valgrind clang libclang-rt-14-dev \
  libglib2.0-bin xdg-utils libfile-mimeinfo-perl desktop-file-utils shared-mime-info libxml2-utils \
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64 icoutils \
  dpkg-dev file man-db unzip lintian || on_debian=0

# Everything a test may write outside the build folders goes here. It is
# world-readable so that tests which drop root's rights can reach their files.
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/tapsmith-tests.XXXXXX")
chmod 0755 "$sandbox"
mkdir -p "$sandbox"/{home,config,data,cache,state,runtime,tmp}
chmod 1777 "$sandbox/tmp"
chmod 0700 "$sandbox/runtime"
finish() {
  local wineserver
  for wineserver in /usr/lib/wine/wineserver "$(command -v wineserver || true)"; do
    if [ -x "$wineserver" ]; then WINEPREFIX=$sandbox/wine "$wineserver" -k >/dev/null 2>&1 || true; fi
  done
  rm -rf "$sandbox"
}
trap finish EXIT
export HOME=$sandbox/home XDG_CONFIG_HOME=$sandbox/config XDG_DATA_HOME=$sandbox/data \
  XDG_CACHE_HOME=$sandbox/cache XDG_STATE_HOME=$sandbox/state XDG_RUNTIME_DIR=$sandbox/runtime \
  TMPDIR=$sandbox/tmp WINEPREFIX=$sandbox/wine

step() { printf '\n== %s (at %d s)\n' "$*" "$SECONDS"; }

# ctest, with the tests it skipped added to the final list.
run_ctest() { # label build-dir [ctest arguments]
  local log=$sandbox/ctest-$1.log status=0
  ctest --test-dir "$2" --output-on-failure --no-tests=error -j"$jobs" "${@:3}" 2>&1 | tee "$log" || status=$?
  local test
  while read -r test; do skipped+=("$1: $test"); done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
  return $status
}

# Whether a step that only the full run takes runs; in a quick run it is
# named at the end.
full_run() { # label
  if [ "${TAPSMITH_QUICK:-0}" = 1 ]; then
    echo "NOT RUN: a quick run (TAPSMITH_QUICK=1)"
    skipped+=("$1 (quick run)")
    return 1
  fi
}

step "native build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAPSMITH_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
run_ctest native build

step "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
if full_run sanitizers; then
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTAPSMITH_TESTS=ON -DTAPSMITH_SANITIZE=ON >/dev/null
  cmake --build build-sanitize -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1 run_ctest sanitizers build-sanitize
fi

step "the scalar code alone (no SSE2): the programs that have fast paths and their tests"
if full_run "scalar build"; then
  cmake -S . -B build-scalar -DCMAKE_BUILD_TYPE=Release -DTAPSMITH_TESTS=ON -DTAPSMITH_NO_SIMD=ON >/dev/null
  cmake --build build-scalar -j"$jobs" --target tapsmith_unit_tests tapsmith_inspect_tests fuzz_inspect_replay
  # Only the test programs of the code with fast paths are built, and only their tests (labelled fast-paths) run.
  run_ctest scalar build-scalar -L fast-paths
fi

# Each further step runs where its tools are; without them it is named at the end.
have() { local tool; for tool in "$@"; do command -v "$tool" >/dev/null || return 1; done; }

step "every test program under valgrind memcheck"
if ! full_run valgrind; then
  :
elif have valgrind; then
  bash tests/valgrind.sh build
else
  echo "NOT RUN: valgrind is not installed"
  skipped+=("valgrind")
fi

step "fuzz targets: a short run of each, after proving that a finding fails the run"
if ! full_run fuzzing; then
  :
elif have clang++ && echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer - -o "$sandbox/probe" 2>/dev/null; then
  bash tests/fuzz.sh --self-test
  bash tests/fuzz.sh "${FUZZ_SECONDS:-30}"
else
  echo "NOT RUN: clang++ with libFuzzer is not installed"
  skipped+=("fuzzing")
fi

step "Linux desktops: tapsmith-shell checked by the freedesktop tools"
if have gio xdg-mime mimetype desktop-file-validate update-mime-database xmllint; then
  bash tests/desktop.sh build
else
  echo "NOT RUN: the desktop tests need gio, xdg-mime, mimetype, desktop-file-validate, update-mime-database and xmllint"
  skipped+=("desktop")
fi

step "Windows programs: cross build with mingw-w64, tests under Wine"
windows_build=
if ! full_run Windows; then
  :
elif have x86_64-w64-mingw32-g++ x86_64-w64-mingw32-windres wrestool icotool &&
   { [ -x /usr/lib/wine/wine64 ] || have wine64; }; then
  # The toolchain is read when the folder is first configured, and only then.
  toolchain=()
  [ -f build-win/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake")
  cmake -S . -B build-win "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-win -j"$jobs" --target tapsmith tapsmith-shell tapsmith-inspect
  bash tests/windows.sh build build-win
  windows_build=build-win
else
  echo "NOT RUN: the Windows builds need mingw-w64, Wine and icoutils"
  skipped+=("Windows")
fi

step "packages: the .deb unpacked and run, the Windows .zip"
if have cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file man unzip desktop-file-validate gio update-mime-database lintian; then
  bash tests/packaging.sh build $windows_build
  [ -n "$windows_build" ] || skipped+=("packages: the Windows .zip")
else
  echo "NOT RUN: the package tests need dpkg-dev, file, man-db, unzip, desktop-file-utils, libglib2.0-bin, shared-mime-info and lintian"
  skipped+=("packages")
fi

if [ ${#skipped[@]} -gt 0 ]; then
  step "every test that ran passed; NOT RUN:"
  printf '   %s\n' "${skipped[@]}"
  [ $on_debian = 1 ] || echo "   (install the packages named above and run again)"
else
  step "all tests passed"
fi
