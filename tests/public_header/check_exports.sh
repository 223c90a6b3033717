#!/bin/sh
# Lists the dynamic symbols the library defines and compares them with the
# twelve exports.
set -eu
expected="CarriageHome FreeDriver GetKeyStatus GetParameter LoadDriver ReadScanData SetParameter StartScan StopScan TestEntry _Close _Open"
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exports differ:"; echo "  expected: $expected"; echo "  actual:   $actual"; exit 1
fi
echo "exactly the twelve exports"
