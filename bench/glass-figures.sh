#!/bin/sh
# Device time of --split against a plain scan of the same A4 area, on the
# virtual scanner at the device's own speed (KVRSCAN_SIMULATOR_SPEED=real, so
# wall time is device time plus a little host work), for sample scenes of
# the scene table at 300, 600 and 1200 dpi.
#   bench/glass-figures.sh BUILD_DIR
# Prints one line per scene and resolution: the plain scan's seconds, the
# split's (preview at 200 dpi, then the area holding the items), the saving.
# Each run is a process of its own in a network namespace of its own (the
# scanner's lock) where unshare allows it, so the runs go side by side.
set -eu
build=$(cd "${1:?usage: glass-figures.sh BUILD_DIR}" && pwd)
kvrscan=$build/tools/kvrscan/kvrscan
samples=$build/sim/scenes
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
isolate=""
if unshare --net true 2>/dev/null; then isolate="unshare --net"; fi

# seconds SCENE DPI NAME ARGS...: wall seconds of one kvrscan run.
seconds() {
  scene=$1 dpi=$2 name=$3
  shift 3
  dir=$work/$scene-$dpi-$name
  mkdir -p "$dir"
  start=$(date +%s.%N)
  (cd "$dir" && KVRSCAN_SIMULATOR=$samples/$scene.pnm KVRSCAN_SIMULATOR_SPEED=real TMPDIR=$dir \
     $isolate "$kvrscan" --resolution "$dpi" "$@" > /dev/null 2> log.txt)
  end=$(date +%s.%N)
  echo "$end - $start" | bc > "$dir/seconds"
  rm -f "$dir"/*.pnm
}

for scene in three-photos two-cards receipt skewed-page; do
  for dpi in 300 600 1200; do
    seconds "$scene" "$dpi" plain --format pnm -o plain.pnm &
    seconds "$scene" "$dpi" split --split=item%d.pnm &
  done
done
wait
printf '%-14s %5s %9s %9s %8s\n' scene dpi plain_s split_s saved
for scene in three-photos two-cards receipt skewed-page; do
  for dpi in 300 600 1200; do
    plain=$(cat "$work/$scene-$dpi-plain/seconds")
    split=$(cat "$work/$scene-$dpi-split/seconds")
    saved=$(echo "scale=1; 100 * ($plain - $split) / $plain" | bc)
    printf '%-14s %5s %9.1f %9.1f %7s%%\n' "$scene" "$dpi" "$plain" "$split" "$saved"
  done
done
