#!/bin/sh
# The backend defines exactly the fourteen SANE entry points, each under its
# sane_kvrscan_* name and its plain sane_* name.
set -eu
entries="cancel close control_option exit get_devices get_option_descriptor get_parameters get_select_fd init open read set_io_mode start strstatus"
expected=$(for e in $entries; do echo "sane_$e"; echo "sane_kvrscan_$e"; done | sort | tr '\n' ' ')
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$actual" != "$expected" ]; then
  echo "exports differ:"; echo "  expected: $expected"; echo "  actual:   $actual"; exit 1
fi
echo "exactly the 28 entry points"
