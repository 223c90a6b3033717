// `kvrscan_bench --figures`: the one table of the library's speed and memory
// figures, measured side by side in one run (what `make bench` prints):
//  - delivery of a cache block per layout beside reading the same raw bytes
//    from a page-cached file plus one memcpy (the Google Benchmark cases of
//    DeliveryFromCacheBench.cpp, median of repetitions);
//  - a host that reads late: 16 blocks cached before one call asks for all of
//    them, beside reading the same 16 cold blocks back from a file plus one
//    memcpy each (BM_CatchUpFromCache and its baseline);
//  - whole A4 300 dpi colour scans on the fast virtual scanner through the
//    exports (kvrscan_export_scan) and through kvrscan per format (PNM, PNG,
//    TIFF, JPEG, PDF; a format the tool was built without shows as failed):
//    wall time, CPU time (user + system of the process) and the idle fraction
//    1 - CPU / wall;
//  - the same scan with the virtual scanner at its real speed, beside the
//    device time the scan takes (DeviceRates.cpp);
//  - peak resident memory of an A4 2400 dpi 16-bit colour scan streamed to
//    /dev/null, beside the same width at an eighth of the height;
//  - the scanner's own data rate at each resolution and mode, from the
//    values the library programs (DeviceRates.cpp), beside the USB 2.0 bulk
//    ceiling and the library's delivery rate.
#include "Figures.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DeviceRates.h"

// Measurement comes first and printing last: the benchmark cases run in this process, whole scans
// run in child processes timed from outside, and the device figures come from the virtual scanner
// in this process. RunFigures gathers it all into local variables and then prints one Markdown row
// per figure. A measurement that fails is carried as a negative number or as a run whose ok is
// false, and it becomes a "failed" or "-" cell while the other rows still appear. Progress and
// error messages go to standard error, apart from the table on standard output.
extern char** environ;

namespace kvrbench {
namespace {

// Bytes per microsecond equal MB/s with MB = 10^6, so 6656 bytes / 125 µs gives 53.248 directly.
constexpr double kUsbBulkCeilingMBps = 53.248;  // 13 × 512 bytes per 125 µs microframe

// ---- delivery: the Google Benchmark cases, collected instead of printed ----

class CollectingReporter : public benchmark::BenchmarkReporter {
 public:
  // Returning true lets the benchmarks go ahead; false would make Google Benchmark stop before
  // running them.
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A case that called SkipWithError has no usable time. Its message is kept for RunFigures to
      // print, and the loop goes on to the next run.
      if (run.error_occurred) {
        errors_[run.run_name.function_name + "/" + run.run_name.args] = run.error_message;
        continue;
      }
      // With repetitions, the library reports the single runs and also aggregates such as mean,
      // median and standard deviation. Just the median is kept, since one disturbed repetition
      // hardly moves it.
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      // The adjusted time is per iteration and in the case's own unit, so it is scaled here: a
      // median of 250000 ns is stored as 250 µs.
      medianUs_[name] = run.GetAdjustedRealTime() * TimeUnitToMicroseconds(run.time_unit);
      // Set by the cases that call SetBytes, so the catch-up cases have no entry in rawBytes_.
      const auto raw = run.counters.find("raw_bytes");
      if (raw != run.counters.end()) rawBytes_[name] = raw->second.value;
    }
  }
  double MedianUs(const std::string& name) const {
    const auto it = medianUs_.find(name);
    return it == medianUs_.end() ? -1 : it->second;
  }
  double RawBytes(const std::string& name) const {
    const auto it = rawBytes_.find(name);
    return it == rawBytes_.end() ? -1 : it->second;
  }
  const std::map<std::string, std::string>& Errors() const { return errors_; }

 private:
  static double TimeUnitToMicroseconds(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1e-3;
      case benchmark::kMicrosecond: return 1;
      case benchmark::kMillisecond: return 1e3;
      case benchmark::kSecond: return 1e6;
    }
    // Reached just for a value outside the four enumerators, which the switch leaves without a
    // return.
    return 1;
  }
  std::map<std::string, double> medianUs_;
  std::map<std::string, double> rawBytes_;
  std::map<std::string, std::string> errors_;
};

// ---- whole scans in child processes ----

struct ChildRun {
  // Stays false until the child has exited normally with status 0; the other fields are meaningful
  // as a result when it is true.
  bool ok = false;
  double wallS = 0;
  double cpuS = 0;
  // Peak resident set of the child, in the KiB that Linux uses for ru_maxrss.
  long maxRssKiB = 0;
};

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Runs argv with KVRSCAN_SIMULATOR=1 (and KVRSCAN_SIMULATOR_SPEED=real when
// `realSpeed`), standard output to `stdoutPath` (standard error to
// /dev/null), and measures it.
ChildRun RunChild(const std::vector<std::string>& args, const char* stdoutPath,
                  bool realSpeed = false) {
  ChildRun result;
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay alive until the spawn. The cast is
  // there because posix_spawn takes char* elements, and the list must end with a null pointer.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is opened in the child itself, so this process keeps its own standard output for
  // the table.
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child inherits its settings through environ, so they are set in this process just before
  // the spawn. KVRSCAN_SIMULATOR stays set afterwards.
  setenv("KVRSCAN_SIMULATOR", "1", 1);
  if (realSpeed)
    setenv("KVRSCAN_SIMULATOR_SPEED", "real", 1);
  else
    unsetenv("KVRSCAN_SIMULATOR_SPEED");
  // The clock starts before the spawn and is read after the wait, so the wall time includes
  // starting the process and its exit.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawn does no PATH search, so argv[0] has to be a usable path. It returns an error
  // number, and any nonzero value leaves the result marked as not ok.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Removed again so that the real-speed setting doesn't reach later children or the scans made in
  // this process.
  unsetenv("KVRSCAN_SIMULATOR_SPEED");
  if (spawned != 0) return result;
  int status = 0;
  rusage usage{};
  // wait4 returns the resource usage of this one child. getrusage with RUSAGE_CHILDREN would add
  // up the CPU time of earlier children and report the largest peak among them.
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  result.wallS =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpuS = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  result.maxRssKiB = usage.ru_maxrss;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

// The fastest of `repeats` runs by wall time: the others met a busier machine.
ChildRun BestOf(int repeats, const std::vector<std::string>& args, const char* stdoutPath) {
  ChildRun best;
  for (int i = 0; i < repeats; ++i) {
    const ChildRun run = RunChild(args, stdoutPath);
    // One failed run ends the series and is returned as it is, so a figure is never taken from the
    // runs that happened to succeed.
    if (!run.ok) return run;
    // best.ok is false until the first run is stored, which makes the first run win without
    // comparing against a wall time of 0.
    if (!best.ok || run.wallS < best.wallS) best = run;
  }
  return best;
}

// ---- the table ----

void Row(const std::string& figure, const std::string& library, const std::string& reference,
         const std::string& ratio, const std::string& goal) {
  std::printf("| %s | %s | %s | %s | %s |\n", figure.c_str(), library.c_str(), reference.c_str(),
              ratio.c_str(), goal.c_str());
}

// The format must hold exactly one conversion for a double. Text beyond 63 bytes is cut off, and
// µ, × and ≤ take more than one byte each.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string WallCpu(const ChildRun& run) {
  if (!run.ok) return "failed";
  return Format("%.2f s", run.wallS) + " / " + Format("%.2f s", run.cpuS);
}

std::string Idle(const ChildRun& run) {
  if (!run.ok || run.wallS <= 0) return "-";
  // A child with several busy threads can use more CPU time than wall time, so the fraction is
  // held at 0 or above. For example, 2.0 s wall and 0.5 s CPU give 75 %.
  return Format("%.0f %%", std::max(0.0, 1.0 - run.cpuS / run.wallS) * 100.0);
}

// The index is the layout argument of the benchmark cases and DeviceRate::layoutIndex, so the
// order must match kModes in DeliveryFromCacheBench.cpp.
const char* const kLayoutNames[] = {"colour 8", "colour 16", "grey 8", "grey 16"};
// These must be resolutions that ModesAndResolutions registers; another value would find no median
// and print as failed.
const int kDeliveryDpis[] = {300, 600, 2400};

// Rebuilds the name Google Benchmark gives a case with named arguments, such as
// BM_DeliverFromCache/layout:0/dpi:300. Renaming an argument in ArgNames means changing it here
// too.
std::string DeliveryCase(const char* function, int layout, int dpi) {
  return std::string(function) + "/layout:" + std::to_string(layout) + "/dpi:" +
         std::to_string(dpi);
}

}  // namespace

int RunFigures(int argc, char** argv) {
  const char* exportScan = KVRSCAN_EXPORT_SCAN_PATH;
#ifdef KVRSCAN_TOOL_PATH
  const char* tool = KVRSCAN_TOOL_PATH;
#else
  const char* tool = nullptr;
#endif
  // The optional run count follows --figures. Text that isn't a number reads as 0 and is raised to
  // 1, so BestOf makes at least one run.
  const int scanRepeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  // Delivery, in process.
  std::vector<std::string> benchArgs = {argv[0],
                                        "--benchmark_filter=BM_DeliverFromCache|BM_ReadFileThenMemcpy|"
                                        "BM_CatchUp",
                                        "--benchmark_repetitions=7", "--benchmark_min_time=0.05"};
  std::vector<char*> benchArgv;
  for (std::string& a : benchArgs) benchArgv.push_back(a.data());
  int benchArgc = static_cast<int>(benchArgv.size());
  // Initialize takes the flags it recognises out of the array and lowers benchArgc, hence the
  // writable pointers into benchArgs. The repetitions flag is what makes the library produce the
  // median that the reporter collects.
  benchmark::Initialize(&benchArgc, benchArgv.data());
  CollectingReporter delivery;
  std::fprintf(stderr, "measuring delivery ...\n");
  benchmark::RunSpecifiedBenchmarks(&delivery);
  for (const auto& [name, message] : delivery.Errors())
    std::fprintf(stderr, "%s: %s\n", name.c_str(), message.c_str());

  // Whole scans, each in a process of its own.
  const char* temp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset and falls back to /tmp.
  const std::string pattern =
      std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/kvrscan-figures-XXXXXX";
  std::vector<char> patternBuffer(pattern.begin(), pattern.end());
  patternBuffer.push_back('\0');
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated buffer, and the
  // returned pointer refers to that buffer.
  const char* outDir = mkdtemp(patternBuffer.data());
  if (outDir == nullptr) {
    std::fprintf(stderr, "no temporary directory for the scans\n");
    return 1;
  }
  const std::string dir = outDir;

  std::fprintf(stderr, "measuring whole scans (best of %d) ...\n", scanRepeats);
  const ChildRun exportsA4 =
      BestOf(scanRepeats, {exportScan, "0", "300", "210", "297"}, "/dev/null");
  struct FormatRun {
    const char* name;
    const char* suffix;
    ChildRun run;
  };
  // PNM must stay first: the table uses formats[0] as the baseline for the other formats. Without
  // the tool the runs keep ok false.
  std::vector<FormatRun> formats = {{"PNM", "pnm", {}}, {"PNG", "png", {}}, {"TIFF", "tif", {}},
                                    {"JPEG", "jpg", {}}, {"PDF", "pdf", {}}};
  if (tool != nullptr)
    for (FormatRun& f : formats)
      f.run = BestOf(scanRepeats,
                     {tool, "--mode", "Color", "--depth", "8", "--resolution", "300", "-o",
                      dir + "/page." + f.suffix},
                     "/dev/null");

  std::fprintf(stderr, "measuring scans at the scanner's real speed ...\n");
  // The scanner's own clock for the same mode, resolution and page as the two real-speed runs
  // below. It is negative when the scan failed.
  const double deviceS = MeasureScanDeviceTimeS(0, 300, 210, 297);
  const ChildRun exportsReal =
      RunChild({exportScan, "0", "300", "210", "297"}, "/dev/null", true);
  ChildRun toolReal;
  if (tool != nullptr)
    toolReal = RunChild({tool, "--mode", "Color", "--depth", "8", "--resolution", "300", "-o",
                         dir + "/page.pnm"},
                        "/dev/null", true);

  std::fprintf(stderr, "measuring peak memory at 2400 dpi (about two minutes) ...\n");
  // Mode 3 is 16-bit colour. The memory figures come from one run each, not from BestOf, which
  // selects by wall time.
  const ChildRun exportsBig = RunChild({exportScan, "3", "2400", "210", "297"}, "/dev/null");
  ChildRun toolBig, toolEighth;
  if (tool != nullptr) {
    toolBig = RunChild({tool, "--mode", "Color", "--depth", "16", "--resolution", "2400", "-y",
                        "297", "-o", "-"},
                       "/dev/null");
    toolEighth = RunChild({tool, "--mode", "Color", "--depth", "16", "--resolution", "2400",
                           "-y", "37", "-o", "-"},
                          "/dev/null");
  }
  // rmdir removes just an empty directory, so the pages go first. This comes after the real-speed
  // run because that one writes page.pnm again; names that were never created are ignored.
  for (const FormatRun& f : formats) std::remove((dir + "/page." + f.suffix).c_str());
  rmdir(dir.c_str());

  std::fprintf(stderr, "deriving the scanner's data rates ...\n");
  const std::vector<DeviceRate> rates = MeasureDeviceRates();

  // The table.
  std::printf("\n| figure | library | reference | ratio | goal |\n|---|---|---|---|---|\n");
  // Filled by the delivery rows and read by the data rate rows at the end, so the delivery loop
  // has to run first.
  std::map<std::string, double> deliveryRawMBps;  // "layout/dpi" -> raw MB/s delivered
  for (int dpi : kDeliveryDpis)
    for (int layout = 0; layout < 4; ++layout) {
      const double deliver = delivery.MedianUs(DeliveryCase("BM_DeliverFromCache", layout, dpi));
      const double plain = delivery.MedianUs(DeliveryCase("BM_ReadFileThenMemcpy", layout, dpi));
      const double raw = delivery.RawBytes(DeliveryCase("BM_DeliverFromCache", layout, dpi));
      const std::string figure = std::string("delivery of a 1 MiB block, ") + kLayoutNames[layout] +
                                 ", " + std::to_string(dpi) + " dpi A4 width";
      // A missing case reads as -1. Leaving here also avoids the division by plain and keeps the
      // case out of deliveryRawMBps.
      if (deliver <= 0 || plain <= 0) {
        Row(figure, "failed", "-", "-", "≤ 1.5×");
        continue;
      }
      // Raw bytes rather than delivered ones, to be comparable with what the scanner sends. Bytes
      // over microseconds is MB/s: 1000000 bytes in 500 µs is 2000 MB/s.
      deliveryRawMBps[std::to_string(layout) + "/" + std::to_string(dpi)] = raw / deliver;
      Row(figure, Format("%.0f µs", deliver), Format("%.0f µs read + memcpy", plain),
          Format("%.2f×", deliver / plain), "≤ 1.5×");
    }

  for (int dpi : kDeliveryDpis)
    for (int layout = 0; layout < 4; ++layout) {
      const double catchUp = delivery.MedianUs(DeliveryCase("BM_CatchUpFromCache", layout, dpi));
      const double plain =
          delivery.MedianUs(DeliveryCase("BM_CatchUpReadFileThenMemcpy", layout, dpi));
      const std::string figure = std::string("catch-up delivery of 16 cached blocks, ") +
                                 kLayoutNames[layout] + ", " + std::to_string(dpi) +
                                 " dpi A4 width";
      if (catchUp <= 0 || plain <= 0) {
        Row(figure, "failed", "-", "-", "≤ 1.5×");
        continue;
      }
      Row(figure, Format("%.0f µs", catchUp), Format("%.0f µs read + memcpy", plain),
          Format("%.2f×", catchUp / plain), "≤ 1.5×");
    }

  const std::string a4 = "A4 300 dpi colour";
  Row("whole scan through the exports, " + a4 + ": wall / CPU", WallCpu(exportsA4), "-",
      exportsA4.ok ? Format("%.2f× wall / CPU", exportsA4.wallS / exportsA4.cpuS) : "-",
      "≤ 1.25×");
  Row("idle fraction, exports, " + a4, Idle(exportsA4), "-", "-", "-");
  const ChildRun& pnm = formats[0].run;
  for (const FormatRun& f : formats) {
    if (tool == nullptr) break;
    // The addresses tell PNM from the rest, so f must be a reference into formats. Other formats
    // also get their wall time relative to PNM, and that part is dropped when the PNM run failed.
    const std::string ratio =
        f.run.ok ? Format("%.2f× wall / CPU", f.run.wallS / f.run.cpuS) +
                       (&f != &formats[0] && pnm.ok
                            ? Format(", %.2f× PNM wall", f.run.wallS / pnm.wallS)
                            : "")
                 : "-";
    Row(std::string("kvrscan to ") + f.name + ", " + a4 + ": wall / CPU", WallCpu(f.run), "-",
        ratio, &f == &formats[0] ? "≤ 1.25× wall / CPU" : "≤ 1.2× PNM wall");
    Row(std::string("idle fraction, kvrscan to ") + f.name, Idle(f.run), "-", "-", "-");
  }
  // The sign is always printed: a wall time of 10.30 s against a device time of 10.25 s shows as
  // +0.05 s, and a run faster than the device time would show a minus.
  const auto overDevice = [deviceS](const ChildRun& run) {
    return run.ok && deviceS > 0 ? Format("%+.2f s over the device", run.wallS - deviceS)
                                 : std::string("-");
  };
  const std::string device = deviceS > 0 ? Format("device %.2f s", deviceS) : "device: failed";
  Row("whole scan at the scanner's real speed, exports, " + a4 + ": wall", WallCpu(exportsReal),
      device, overDevice(exportsReal), "≤ device + 0.1 s");
  if (tool != nullptr)
    Row("whole scan at the scanner's real speed, kvrscan to PNM, " + a4 + ": wall",
        WallCpu(toolReal), device, overDevice(toolReal), "≤ device + 0.1 s");
  const auto rss = [](const ChildRun& run) {
    return run.ok ? Format("%.1f MiB", double(run.maxRssKiB) / 1024.0) : std::string("failed");
  };
  // The reference is the raw size of the page: 210 mm and 297 mm at 2400 dpi round to 19843 pixels
  // and 28063 lines, at 6 bytes per pixel, about 3186 MiB. The first factor is a double because
  // the product of about 3.3 billion would overflow an int.
  Row("peak resident memory, exports, A4 2400 dpi colour 16 (block buffer, lines dropped)",
      rss(exportsBig), exportsBig.ok ? Format("page %.0f MiB", 19843.0 * 28063 * 6 / 1048576) : "-",
      "-", "bounded");
  if (tool != nullptr)
    Row("peak resident memory, kvrscan -o - > /dev/null, A4 2400 dpi colour 16", rss(toolBig),
        "same width, 37 mm tall: " + rss(toolEighth),
        toolBig.ok && toolEighth.ok
            ? Format("%.2f×", double(toolBig.maxRssKiB) / double(toolEighth.maxRssKiB))
            : "-",
        "independent of page size");

  for (const DeviceRate& r : rates) {
    if (!r.ok) {
      Row(std::string("scanner data rate, ") + r.mode + ", " + std::to_string(r.dpi) + " dpi",
          "failed", "-", "-", "-");
      continue;
    }
    // ok guarantees a line time above 0. Bytes per microsecond is MB/s, so 6000 bytes in 600 µs is
    // 10 MB/s, or 18.8 % of the USB ceiling.
    const double deviceMBps = r.lineBytes / r.lineTimeUs;
    std::string reference = Format("USB 2.0 bulk %.3f MB/s", kUsbBulkCeilingMBps);
    const int layout = r.layoutIndex;
    // Delivery is measured at three resolutions and device rates at five: 200 dpi borrows the
    // figure of 300, and 1200 dpi that of 2400.
    const int nearestDpi = r.dpi <= 300 ? 300 : (r.dpi <= 600 ? 600 : 2400);
    const auto delivered = deliveryRawMBps.find(std::to_string(layout) + "/" +
                                                std::to_string(nearestDpi));
    // When that delivery case failed there is no entry, and the reference names the USB ceiling
    // alone.
    if (delivered != deliveryRawMBps.end())
      reference += Format("; delivery %.0f MB/s", delivered->second) + " (raw, at " +
                   std::to_string(nearestDpi) + " dpi)";
    Row(std::string("scanner data rate, ") + r.mode + ", " + std::to_string(r.dpi) + " dpi (" +
            std::to_string(r.lineBytes) + " B per " + Format("%.1f µs line)", r.lineTimeUs),
        Format("%.2f MB/s", deviceMBps), reference,
        Format("%.1f %% of USB", deviceMBps / kUsbBulkCeilingMBps * 100.0), "below the ceiling");
  }
  std::printf(
      "\nScanner data rate = LineBytes / line time; line time = channels × LineRepeat × "
      "LinePeriodCount × TimerTick µs (channels 3 colour, 1 grey), as the library programs "
      "the image pass. MB = 10^6 bytes.\n");
  // The status is 0 once the table is printed, including when some rows say failed.
  return 0;
}

}  // namespace kvrbench
