#!/bin/sh
# Output writers: kvrscan on the virtual scanner, an A4 page at 300 dpi colour
# to each format, RUNS times each; prints the median wall and CPU time, the
# wall time against PNM's, the file size and the peak resident memory, then
# the peak memory of the same page at 600 dpi (the writers stream by rows, so
# it should not grow with the page).
# Usage: bench/writer-figures.sh [path/to/kvrscan] [RUNS]   (default 5 runs)
set -eu
tool=${1:-build/tools/kvrscan/kvrscan}
runs=${2:-5}
[ -x "$tool" ] || { echo "no kvrscan at $tool (build it, or give its path)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time, package time)" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kvrscan-writers-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
export KVRSCAN_SIMULATOR=1
unset KVRSCAN_SIMULATOR_SPEED KVRSCAN_DEBUG

# median of the numbers on standard input
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure <label> <dpi> <file> [kvrscan options]: one row of the table
measure() {
  label=$1; dpi=$2; file=$3; shift 3
  : > "$work/times"
  i=0
  while [ "$i" -lt "$runs" ]; do
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
      "$tool" --resolution "$dpi" -o "$work/$file" "$@" 2>/dev/null
    cat "$work/time" >> "$work/times"
    i=$((i + 1))
  done
  wall=$(awk '{ print $1 }' "$work/times" | median)
  cpu=$(awk '{ print $2 + $3 }' "$work/times" | median)
  rss=$(awk '{ print $4 / 1024 }' "$work/times" | median)
  size=$(wc -c < "$work/$file")
  [ -n "${pnm_wall:-}" ] || pnm_wall=$wall
  printf '| %s | %s | %.2f s | %.2f s | %.2f× | %.1f MB | %.0f MiB |\n' \
    "$label" "$dpi" "$wall" "$cpu" "$(echo "$wall $pnm_wall" | awk '{ print $1 / $2 }')" \
    "$(echo "$size" | awk '{ print $1 / 1e6 }')" "$rss"
  rm -f "$work/$file"
}

echo "| output | dpi | wall (median of $runs) | CPU | wall / PNM wall | file | peak RSS |"
echo "|---|---|---|---|---|---|---|"
measure "PNM" 300 page.pnm
measure "PNG" 300 page.png
measure "TIFF (LZW)" 300 page.tif
measure "JPEG (quality 85)" 300 page.jpg
measure "PDF (Flate)" 300 page.pdf
measure "PDF (JPEG 85)" 300 page-jpeg.pdf --jpeg-quality 85
measure "PDF, 3-page batch (Flate)" 300 batch.pdf --batch-count 3
pnm_wall=
measure "PNM" 600 page.pnm
measure "PNG" 600 page.png
measure "PDF (Flate)" 600 page.pdf
