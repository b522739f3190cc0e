#!/usr/bin/env bash
# Builds everything and runs every test: the native build, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, and more where the
# tools are on the machine (each step says so when it cannot run).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
skipped=()

step() { printf '\n== %s\n' "$*"; }

step "native build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAPSMITH_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs"

step "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTAPSMITH_TESTS=ON -DTAPSMITH_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j"$jobs"

step "every test program under valgrind memcheck"
if command -v valgrind >/dev/null; then
  bash tools/valgrind-tests.sh build
else
  echo "NOT RUN: valgrind is not installed (apt-get install valgrind)"
  skipped+=("valgrind")
fi

step "fuzz targets: a short smoke run of each"
if command -v clang++ >/dev/null && echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
  bash converter/fuzz/run.sh "${FUZZ_SECONDS:-30}"
else
  echo "NOT RUN: clang++ with libFuzzer is not installed (apt-get install clang libclang-rt-14-dev)"
  skipped+=("fuzzing")
fi

step "Linux desktops: tapsmith-shell checked by the freedesktop tools"
missing=()
command -v gio >/dev/null || missing+=(libglib2.0-bin)
command -v xdg-mime >/dev/null || missing+=(xdg-utils)
command -v desktop-file-validate >/dev/null || missing+=(desktop-file-utils)
command -v update-mime-database >/dev/null || missing+=(shared-mime-info)
if [ ${#missing[@]} -eq 0 ]; then
  bash shellreg/tests/desktop_test.sh build
else
  echo "NOT RUN: the desktop tests need: ${missing[*]} (apt-get install ${missing[*]})"
  skipped+=("desktop")
fi

step "Windows programs: cross build with mingw-w64, tests under Wine"
missing=()
command -v x86_64-w64-mingw32-g++ >/dev/null || missing+=(g++-mingw-w64-x86-64)
command -v x86_64-w64-mingw32-windres >/dev/null || missing+=(binutils-mingw-w64-x86-64)
[ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null || missing+=(wine64)
command -v wrestool >/dev/null || missing+=(icoutils)
if [ ${#missing[@]} -eq 0 ]; then
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-win -j"$jobs" --target tapsmith tapsmith-shell
  bash shellreg/tests/windows_test.sh build build-win
  windows_build=build-win
else
  echo "NOT RUN: the Windows builds and their tests need: ${missing[*]} (apt-get install ${missing[*]})"
  skipped+=("Windows")
fi

step "packages: the .deb installed and run, the Windows .zip"
missing=()
command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
command -v man >/dev/null || missing+=(man-db)
command -v unzip >/dev/null || missing+=(unzip)
command -v desktop-file-validate >/dev/null || missing+=(desktop-file-utils)
if [ ${#missing[@]} -eq 0 ]; then
  bash packaging/package_test.sh build ${windows_build:-}
else
  echo "NOT RUN: the package tests need: ${missing[*]} (apt-get install ${missing[*]})"
  skipped+=("packages")
fi

if [ ${#skipped[@]} -gt 0 ]; then
  step "all tests that could run passed; NOT RUN for missing tools: ${skipped[*]} (see above)"
else
  step "all tests passed"
fi
