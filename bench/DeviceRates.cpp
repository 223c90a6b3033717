// The scanner's data rate from the image pass as the library programs it:
// a scan is started (calibration and programming, on the virtual scanner)
// and stopped before any line is read; then
//   line time = channels × LineRepeat × LinePeriodCount × TimerTick µs
// (channels: 3 exposures per colour line, 1 per grey line; LineRepeat:
// register 0x1D bits 0..4 plus one; TimerTick: µs per timer count) and
//   rate = LineBytes / line time.
// The motor steps one line's distance in exactly that time (step period
// F = channels × LineRepeat × LinePeriodCount / steps per line), so this is
// the rate at which the scanner produces raw bytes.
#include "DeviceRates.h"

#include <unistd.h>

#include <VirtualScanner.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>


#include "api/Library.h"
#include "api/ScanControl.h"
#include "api/ScanRequest.h"
#include "cache/Delivery.h"
#include "device/ScannerIds.h"
#include "device/links/LinkBackend.h"
#include "device/ControllerInit.h"
#include "device/RegisterProtocol.h"
#include "engine/ScanPlan.h"
#include "engine/ScanProgramming.h"

namespace kvrbench {
namespace {

constexpr uint16_t kLineRepeatRegister = 0x1D;

struct ModeRow {
  int32_t mode;
  const char* name;
  int layoutIndex;
};
constexpr ModeRow kModes[] = {
    {0, "colour 8", 0}, {3, "colour 16", 1}, {1, "grey 8", 2}, {4, "grey 16", 3}};
constexpr int kResolutions[] = {200, 300, 600, 1200, 2400};

// Standard output is closed for the duration: the library prints one
// line per programmed pass there.
class QuietStandardOutput {
 public:
  QuietStandardOutput() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      close(null);
    }
  }
  ~QuietStandardOutput() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
  }

 private:
  int saved_ = -1;
};

}  // namespace

std::vector<DeviceRate> MeasureDeviceRates() {
  setenv("KVRSCAN_SIMULATOR", "1", 1);
  std::vector<DeviceRate> rates;
  for (int dpi : kResolutions)
    for (const ModeRow& mode : kModes) {
      DeviceRate rate;
      rate.mode = mode.name;
      rate.layoutIndex = mode.layoutIndex;
      rate.dpi = dpi;
      const int32_t width = static_cast<int32_t>(210.0 * dpi / 25.4 + 0.5);
      if (kvr::SetParameter(mode.mode, static_cast<uint32_t>(dpi), 0, 0, width, 16, 16)) {
        QuietStandardOutput quiet;
        if (kvr::StartScan(nullptr)) {
          const kvr::Device& device = kvr::TheLibrary().device;
          const kvr::PassRuntimeValues& pass = device.pass;
          const uint32_t lineRepeat = (device.shadow[kLineRepeatRegister] & 0x1Fu) + 1u;
          rate.lineBytes = pass.LineBytes;
          rate.lineTimeUs = double(pass.ChannelsMinusOne + 1u) * lineRepeat * pass.LinePeriodCount *
                            device.controller.TimerTick;
          rate.ok = rate.lineTimeUs > 0;
        }
        kvr::StopScan();
      }
      rates.push_back(rate);
    }
  return rates;
}

double MeasureScanDeviceTimeS(int32_t mode, int dpi, double widthMm, double heightMm) {
  kvrsim::Options options;
  options.vendorId = kvr::ScannerVendorId;
  options.productId = kvr::ScannerProductId;
  options.logCapacity = 0;
  options.logImageReads = false;
  auto scanner = std::make_shared<kvrsim::VirtualScanner>(std::move(options));
  kvr::AttachVirtualScanner(scanner);
  const auto pixels = [dpi](double mm) { return static_cast<int32_t>(mm * dpi / 25.4 + 0.5); };
  double seconds = -1;
  if (kvr::SetParameter(mode, static_cast<uint32_t>(dpi), 0, 0, pixels(widthMm), pixels(heightMm),
                        16)) {
    kvr::ScanPlan plan;
    kvr::PlanScan(kvr::TheLibrary().request, kvr::DefaultModelProfile(), &plan);
    const uint32_t lines = plan.lineCount;
    const uint32_t perCall = plan.cache.linesPerBlock;
    std::vector<uint8_t> buffer(size_t{perCall} * plan.window.lineBytes);
    QuietStandardOutput quiet;
    const double startMs = scanner->DeviceTimeMs();
    if (kvr::StartScan(nullptr)) {
      uint32_t delivered = 0;
      while (delivered < lines) {
        const uint32_t ask = lines - delivered < perCall ? lines - delivered : perCall;
        int32_t got = 0;
        if (!kvr::ReadScanData(buffer.data(), ask, &got, 0)) break;
        delivered += static_cast<uint32_t>(got);
      }
      if (kvr::StopScan() && delivered == lines)
        seconds = (scanner->DeviceTimeMs() - startMs) / 1000.0;
    } else {
      kvr::StopScan();
    }
  }
  kvr::AttachVirtualScanner(nullptr);
  return seconds;
}

}  // namespace kvrbench
