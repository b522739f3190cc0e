#!/usr/bin/env bash
# Builds tapsmith and converts the sample dump that ships with the project
# into build/sample.TAP. Installs cmake, make and g++ first where they are
# missing (through sudo when not run as root).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/need_packages.sh
need_packages cmake make g++ || true

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target tapsmith
./build/tapsmith samples/sample.dmp build/sample.TAP
