#!/bin/sh
# Builds and runs the test suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, then under ThreadSanitizer, each in a build
# directory of its own. Any report fails the run. The sanitizer builds use
# -O1 -g1: line tables are all a report needs, and they build in little
# more than half the time of -O2 -g.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
sh scripts/install-deps.sh base

# run <name> <sanitizer> <ctest name pattern to exclude, or ""> [extra flags]
#     [ctest label to exclude]
run() {
  name=$1; sanitizer=$2; exclude=$3; flags="-O1 -g1 ${4:-}"; label=${5:-}
  dir=build-$name
  started=$(date +%s)
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVRSCAN_SANITIZE="$sanitizer" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
        -DKVRSCAN_WERROR=ON -DKVRSCAN_BUILD_TOOLS=ON > "$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs"
  built=$(date +%s)
  set --
  [ -n "$exclude" ] && set -- "$@" -E "$exclude"
  [ -n "$label" ] && set -- "$@" -LE "$label"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@"
  echo "$name: build $((built - started)) s, tests $(($(date +%s) - built)) s"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# The fault matrix breaks every third of its positions before the image
# pass here (every one from the pass on), a third of its plain-build time.
export KVRTEST_FAULT_STRIDE=3
# GCC 12 at -O1 warns falsely that members may be used uninitialized inside
# the standard library (std::optional, std::regex's automaton); the plain
# build at -O2 keeps the warning.
run asan address "" -Wno-maybe-uninitialized
# The fault matrix (five whole-scan sweeps of a few hundred broken scans
# each) takes about five minutes per sweep under ThreadSanitizer; it runs
# under AddressSanitizer above. The threaded paths it drives (the writer
# retrying, stopping and being waited for, delivery running dry) stay in
# this run through the broken-image-read, call-order, delivery and cache
# tests. On two cores: AddressSanitizer about 2.5 min to build and 2.5 min
# to test, ThreadSanitizer about 1.5 and 3.
# The scan-geometry tests (large single-threaded scans of the chart at every
# resolution, ~6 min of CPU here) run under AddressSanitizer only.
# The tests through the real libusb (label usb) run under AddressSanitizer
# only: glib and umockdev are not built with ThreadSanitizer, which reports
# their own hand-offs as races (g_rec_mutex_clear on umockdev's handler
# thread against umockdev_ioctl_base_unregister_path when a device goes).
# The glass-item scene tables (SceneTable: a dozen scenes scanned twice each
# by kvrscan; SaneItemSource: four through the SANE backend) run under
# AddressSanitizer only; the other glass-item tests keep the straightening
# threads and the backend's held frames under ThreadSanitizer.
# kvrscand's mDNS test (label kvrscand-avahi) runs under AddressSanitizer
# only: libdbus, under avahi-client, is not built with ThreadSanitizer, which
# reports its own two internal locks, taken in both orders on the main
# thread, as a lock-order inversion.
# The forked-child tests run under AddressSanitizer only: a child forked
# from a process with threads inherits the parent's finished, not yet joined
# writer, which ThreadSanitizer reports as the child's thread leak at exit.
run tsan thread "FaultMatrix|GeometryTest|TwoResolutionsTest|Ocr|SceneTable|SaneItemSource|ForkedChild" \
    -Wno-maybe-uninitialized "usb|kvrscand-avahi"
