#!/bin/sh
# A short, bounded libFuzzer run of the three targets (clang), side by side, each
# for FUZZ_SECONDS (default 30) from its seed corpus. A crash, a leak, a
# unit slower than 20 s or a run that does not end in time fails it; the
# input that did it is kept in build-fuzz/artifacts/. Long runs: fuzz/README.md.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
seconds=${FUZZ_SECONDS:-30}
sh scripts/install-deps.sh base fuzz
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DKVRSCAN_BUILD_FUZZERS=ON -DKVRSCAN_BUILD_TESTS=OFF \
      -DKVRSCAN_BUILD_TOOLS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > build-fuzz.configure.log 2>&1 ||
  { cat build-fuzz.configure.log; exit 1; }
# The clang build also checks the thread-safety annotations (an error).
cmake --build build-fuzz -j "$jobs" --target ExportSequenceFuzzer DeviceFaultFuzzer EsclRequestFuzzer
# clang-tidy over src/ on the same build's compile commands (about a
# minute and a half on two cores).
sh scripts/run-clang-tidy.sh build-fuzz
mkdir -p build-fuzz/artifacts

# fuzz <target> <corpus> <max input length>: runs in the background, the
# work corpus in a temporary copy so the seeds in the tree stay as they are.
fuzz() {
  work=build-fuzz/work-$1
  rm -rf "$work"; mkdir -p "$work"
  cp fuzz/corpus/"$2"/* "$work"/
  # The outer limit catches a unit that never returns to libFuzzer.
  timeout -k 10 $((seconds + 120)) build-fuzz/fuzz/"$1" -max_total_time="$seconds" \
    -timeout=20 -rss_limit_mb=2048 -max_len="$3" -print_final_stats=1 \
    -artifact_prefix=build-fuzz/artifacts/"$1"- "$work" > "build-fuzz/$1.log" 2>&1
}

echo "fuzzing ExportSequenceFuzzer, DeviceFaultFuzzer and EsclRequestFuzzer for ${seconds}s each"
fuzz ExportSequenceFuzzer exports 512 & exports=$!
fuzz DeviceFaultFuzzer device 64 & device=$!
fuzz EsclRequestFuzzer escl 4096 & escl=$!
status=0
for target in ExportSequenceFuzzer:$exports DeviceFaultFuzzer:$device EsclRequestFuzzer:$escl; do
  name=${target%%:*}; pid=${target##*:}
  if wait "$pid"; then
    grep -E "^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)|^#[0-9]+.*DONE" \
      "build-fuzz/$name.log" | sed "s/^/$name: /"
  else
    echo "$name failed:"; grep -v "TG Line period" "build-fuzz/$name.log" | tail -n 60
    status=1
  fi
  rm -rf "build-fuzz/work-$name"
done
exit $status
