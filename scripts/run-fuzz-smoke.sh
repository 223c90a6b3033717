#!/bin/sh
# A short, bounded libFuzzer run of both targets (clang). For a long run:
#   build-fuzz/fuzz/DeviceFaultFuzzer -max_total_time=3600 fuzz/corpus/device
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
seconds=${FUZZ_SECONDS:-30}
sh scripts/install-deps.sh base fuzz
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DKVRSCAN_BUILD_FUZZERS=ON -DKVRSCAN_BUILD_TESTS=OFF \
      -DKVRSCAN_BUILD_TOOLS=OFF > build-fuzz.configure.log 2>&1 ||
  { cat build-fuzz.configure.log; exit 1; }
cmake --build build-fuzz -j "$jobs" --target ExportSequenceFuzzer DeviceFaultFuzzer
for target in ExportSequenceFuzzer:exports DeviceFaultFuzzer:device; do
  name=${target%%:*}; corpus=${target##*:}
  work=$(mktemp -d)
  cp fuzz/corpus/"$corpus"/* "$work"/
  echo "fuzzing $name for ${seconds}s"
  if ! build-fuzz/fuzz/"$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
       -print_final_stats=1 "$work" > "build-fuzz/$name.log" 2>&1; then
    tail -n 60 "build-fuzz/$name.log"; rm -rf "$work"; exit 1
  fi
  tail -n 8 "build-fuzz/$name.log"
  rm -rf "$work"
done
