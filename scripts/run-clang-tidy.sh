#!/bin/sh
# clang-tidy over the library (src/) with the checks of .clang-tidy, whose
# findings are errors. Usage: run-clang-tidy.sh <build directory of a clang
# build configured with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON>. The fuzzing
# run (run-fuzz-smoke.sh) calls it on its own clang build.
set -eu
cd "$(dirname "$0")/.."
build=${1:?usage: run-clang-tidy.sh <clang build directory>}
jobs=$(nproc 2>/dev/null || echo 2)
tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [ -z "$tidy" ]; then echo "run-clang-tidy not found (package clang-tidy)"; exit 1; fi
if "$tidy" -p "$build" -j "$jobs" -quiet "$(pwd)/src/" > "$build/clang-tidy.log" 2>&1; then
  echo "clang-tidy: src/ passes the checks of .clang-tidy"
else
  grep -E "(error|warning):" "$build/clang-tidy.log" | grep -v "warnings generated" | sort -u | head -n 60
  exit 1
fi
