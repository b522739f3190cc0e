#!/usr/bin/env bash
# Builds the programs, tapsmith, tapsmith-inspect and tapsmith-shell, in
# build/, converts the sample dump that ships with the project into
# build/sample.TAP, and says where they are. Installs cmake, make and g++
# first where they are missing (through sudo when not run as root).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/need_packages.sh
need_packages cmake make g++ || true

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target tapsmith tapsmith-inspect tapsmith-shell
./build/tapsmith samples/sample.dmp build/sample.TAP
built=$(pwd)/build
cat <<DONE

Built:
  $built/tapsmith            the converter
  $built/tapsmith-inspect    what is on a tape, and whether the capture is good
  $built/tapsmith-shell      registers .dmp files with the desktop
  $built/sample.TAP          the sample dump, converted
DONE
