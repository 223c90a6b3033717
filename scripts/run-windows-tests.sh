#!/bin/sh
# Builds the Windows DLL (and kvrscan.exe) with mingw-w64 and runs the Windows
# tests in Wine: export and import tables, the instance lock across
# processes, the exports without a scanner, and whole scans on the virtual
# scanner whose delivered bytes must equal the same scans on Linux, both on
# its direct link and through the still-image link: a usbscan shim driver
# (tests/windows/shim) installed in the prefix answers "\\.\usbscanN" with the
# virtual scanner. One persistent wineserver serves every test.
# Environment: BUILD (native build directory, default build),
#              WINDOWS_BUILD (default build-windows), JOBS.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
BUILD=${BUILD:-build}
WINDOWS_BUILD=${WINDOWS_BUILD:-build-windows}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

sh scripts/install-deps.sh windows

# Linux side of the comparison: the native library and the same scan program.
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DKVRSCAN_WERROR=ON >/dev/null
fi
cmake --build "$BUILD" -j "$JOBS" --target KVRScanSDK
# usb-testbed (when umockdev is there): the Linux side of the scans through
# the still-image link goes through the real libusb.
testbed="$BUILD/tools/usb-testbed/usb-testbed"
if grep -q '^UMOCKDEV_FOUND:INTERNAL=1' "$BUILD/CMakeCache.txt"; then
  cmake --build "$BUILD" -j "$JOBS" --target usb-testbed
fi
reference="$root/$WINDOWS_BUILD/linux-reference"
rm -f "$reference"/scan-*-libusb.bin
mkdir -p "$reference/tmp"
cc -std=c11 -Wall -Wextra -Werror -I include -o "$reference/scan_bytes" tests/windows/scan_bytes.c \
  -L "$BUILD/src" -lKVRScanSDK -Wl,-rpath,"$root/$BUILD/src"
grep -v '^#' tests/windows/scan-cases.txt | while read -r name mode dpi left top pixels lines order extra; do
  [ -n "$name" ] || continue
  echo "Linux scan $name"
  TMPDIR="$reference/tmp" KVRSCAN_SIMULATOR=1 "$reference/scan_bytes" \
    "$mode" "$dpi" "$left" "$top" "$pixels" "$lines" "$order" "$reference/scan-$name.bin" $extra >"$reference/scan-$name.txt"
  if [ -x "$testbed" ]; then
    TMPDIR="$reference/tmp" "$testbed" "$reference/scan_bytes" "$mode" "$dpi" "$left" "$top" \
      "$pixels" "$lines" "$order" "$reference/scan-$name-libusb.bin" $extra >"$reference/scan-$name-libusb.txt"
  fi
done

# The cross-build: library and tool, no GoogleTest suite (no mingw build of
# it); -O2 as the native build (GCC 12 at -O3 warns falsely in <string>).
cmake -S . -B "$WINDOWS_BUILD" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DKVRSCAN_BUILD_TESTS=OFF -DKVRSCAN_BUILD_TOOLS=ON -DKVRSCAN_WERROR=ON >/dev/null
cmake --build "$WINDOWS_BUILD" -j "$JOBS"

cmake -S tests/windows -B "$WINDOWS_BUILD/tests" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DKVRSCAN_WINDOWS_BUILD="$root/$WINDOWS_BUILD" -DKVRSCAN_LINUX_REFERENCE_DIR="$reference" >/dev/null
cmake --build "$WINDOWS_BUILD/tests" -j "$JOBS"

# A private Wine prefix, booted once, quietly, without Mono or Gecko.
export WINEPREFIX="$root/$WINDOWS_BUILD/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
stop_wine
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Initialising $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# One server for the whole run: programs start fast, and the shim driver
# (which lives in the server's winedevice.exe) stays loaded between tests.
wineserver -p

# The shim driver and the virtual scanner DLL it imports.
cp "$WINDOWS_BUILD/tests/kvrusbscan.sys" "$WINEPREFIX/drive_c/windows/system32/drivers/"
cp "$WINDOWS_BUILD/tests/kvrsimdevice.dll" "$WINEPREFIX/drive_c/windows/system32/"
wine sc create kvrusbscan type= kernel start= demand \
  'binPath=' 'C:\windows\system32\drivers\kvrusbscan.sys' >/dev/null 2>&1 || true
# A server just started may not take the start at once: one more try.
if ! wine sc start kvrusbscan 2>&1 | grep -q RUNNING; then
  sleep 2
  if ! wine sc query kvrusbscan 2>&1 | grep -q RUNNING &&
     ! wine sc start kvrusbscan 2>&1 | grep -q RUNNING; then
    echo "run-windows-tests.sh: the usbscan shim driver did not start" >&2
    exit 1
  fi
fi

# Two device names that open but do not answer the driver's I/O controls
# (Wine maps \\.\usbscanN to these links): the search must skip them.
: > "$WINEPREFIX/not-a-scanner"
rm -f "$WINEPREFIX/dosdevices/usbscan127"
for index in 0 64; do
  ln -sfn "$WINEPREFIX/not-a-scanner" "$WINEPREFIX/dosdevices/usbscan$index"
done

ctest --test-dir "$WINDOWS_BUILD/tests" -j "$JOBS" --output-on-failure
