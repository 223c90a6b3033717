#!/bin/sh
# Builds and runs the test suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, then under ThreadSanitizer, each in a build
# directory of its own. Any report fails the run.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
sh scripts/install-deps.sh base

run() {
  name=$1; sanitizer=$2
  dir=build-$name
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVRSCAN_SANITIZE="$sanitizer" \
        -DKVRSCAN_WERROR=ON -DKVRSCAN_BUILD_TOOLS=ON > "$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure -LE "$3"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# Suites excluded per sanitizer by CTest label ("none" excludes nothing).
run asan address none
run tsan thread none
