// The benchmark executable: Google Benchmark's command line, or with
// `--figures [runs]` first, the figures table that `make bench` prints.
#include <benchmark/benchmark.h>

#include <cstring>

#include "Figures.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--figures") == 0) return kvrbench::RunFigures(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
