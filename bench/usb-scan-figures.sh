#!/bin/sh
# A whole A4 300 dpi colour scan of the chart with kvrscan (PNM output, so
# that image encoding costs next to nothing), over the direct link and
# through the real libusb (usb-testbed, both bulk modes): wall time, and CPU
# time (user + system) of the scanning process (library, libusb, kvrscan)
# and of the testbed process (the emulated device), best of N runs by wall
# time. Over the direct link the device model runs inside the scanning
# process, so its CPU time includes the device's.
# Usage: bench/usb-scan-figures.sh [build directory] [runs]
set -eu
build=${1:-build}
runs=${2:-3}
kvrscan=$build/tools/kvrscan/kvrscan
testbed=$build/tools/usb-testbed/usb-testbed
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
scan="$kvrscan --mode Color --depth 8 --resolution 300 -o $out/page.pnm"
timing="time -f %e:%U:%S"

# best <label> <testbed options or "direct">: one table row.
best() {
  label=$1; mode=$2
  row=""; bestWall=""
  i=0
  while [ $i -lt "$runs" ]; do
    if [ "$mode" = direct ]; then
      KVRSCAN_SIMULATOR=1 $timing -o "$out/inner" $scan > /dev/null 2>&1
      echo "0:0:0" > "$out/outer"
    else
      $timing -o "$out/outer" $testbed $mode $timing -o "$out/inner" $scan > /dev/null 2>&1
    fi
    IFS=: read -r wall user system < "$out/inner"
    IFS=: read -r outerWall outerUser outerSystem < "$out/outer"
    scanning=$(echo "$user + $system" | bc)
    device=$(echo "$outerUser + $outerSystem - $scanning" | bc)
    [ "$mode" = direct ] && device="(in the process)"
    if [ -z "$bestWall" ] || [ "$(echo "$wall < $bestWall" | bc)" = 1 ]; then
      bestWall=$wall
      row="| $label | $wall | $scanning | $device |"
    fi
    i=$((i + 1))
  done
  echo "$row"
}

echo "| A4 300 dpi colour 8, chart | wall s | CPU s, scanning process | CPU s, testbed (device) |"
echo "|---|---|---|---|"
best "direct link (KVRSCAN_SIMULATOR=1)" direct
best "real libusb, scatter-gather (one URB per transfer)" --
best "real libusb, continuation only (16 KiB URBs)" --continuation
