// A virtual scanner prepared the way a scan start prepares it before
// calibrating: settings stored, sensor resolution chosen, controller
// initialised; plus the calibration geometry of each resolution band.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "api/Library.h"
#include "api/ScanSettings.h"
#include "calibration/Calibration.h"
#include "calibration/CalibrationWire.h"
#include "device/ControllerInit.h"
#include "device/ModelProfile.h"
#include "device/RegisterProtocol.h"
#include "device/ScannerIds.h"
#include "device/UsbScanDevice.h"
#include "support/SimulatorTest.h"

namespace calibtest {

// SetParameter modes.
constexpr int32_t kColour8 = 0;
constexpr int32_t kGrey8 = 1;
constexpr int32_t kColour16 = 3;

struct Band {
  uint32_t dpi;
  int32_t pixelOffset, segmentPixels, rawPixels;
  int32_t preMoveSteps;
  int32_t whiteLines;
};
constexpr Band kBands[] = {
    {300, 267, 1296, 3888, 225, 113},
    {600, 534, 2592, 7776, 250, 89},
    {1200, 1068, 5184, 15552, 250, 39},
    {2400, 2136, 10368, 31104, 250, 120},
};

class CalibrationTest : public kvrtest::SimulatorTest {
 protected:
  // Stores the settings of a scan and brings the controller up as a scan
  // start does before it calibrates.
  void PrepareScanner(int32_t mode, uint32_t dpi) {
    ASSERT_EQ(kvr::SetParameter(mode, dpi, 0, 0, static_cast<int32_t>(dpi), 10, 16), 1);
    ASSERT_EQ(kvr::OpenDevice(device, kvr::ScannerVendorId, kvr::ScannerProductId), 1);
    ASSERT_EQ(kvr::InitController(device, dpi <= 300 ? 1200 : 2400), 1);
    kvr::WriteRegisterBits(device, 0x3A, 2, 1, 1);
    MarkLog();
  }

  // The calibration copy of the stored settings for a band, set for a search.
  static kvr::ScanSettings SearchSettings(const Band& band) {
    kvr::ScanSettings working = kvr::StoredScanSettings();
    working.resolution = band.dpi;
    working.pixelOffset = band.pixelOffset;
    working.segmentPixels = band.segmentPixels;
    working.rawPixels = band.rawPixels;
    working.pixelsPerLine = static_cast<int32_t>(band.dpi * 3596 / 300);
    working.isGrey = 0;
    working.bitsPerSample = 8;
    working.lineCount = 1;
    working.rawLineBytes = 3 * static_cast<uint32_t>(band.rawPixels);
    return working;
  }

  // Calibrates as StartScan does: the stored request in its plan's band,
  // refining the library object's calibration state.
  int Calibrate() {
    kvr::Library& library = kvr::TheLibrary();
    return kvr::RunCalibration(device, library.request,
                               kvr::CalibrationBandFor(*device.profile, library.request.resolution),
                               library.calibration);
  }

  // Passes the scanner started since it had started `before`.
  uint64_t PassesSince(uint64_t before) const { return scanner->PassesStarted() - before; }
};

// Byte counts of the image reads (command 0x82, not a memory write) in order.
inline std::vector<uint32_t> ImageReadCounts(const std::vector<kvrsim::TransferRecord>& log) {
  std::vector<uint32_t> counts;
  for (const auto& r : log) {
    if (r.kind != kvrsim::TransferKind::ControlOut || r.value != 0x82 || r.index == 1 ||
        r.data.size() != 8)
      continue;
    counts.push_back(static_cast<uint32_t>(r.data[4] | (r.data[5] << 8) | (r.data[6] << 16) |
                                           (static_cast<uint32_t>(r.data[7]) << 24)));
  }
  return counts;
}

// Start triggers (register 0x0F = 0xFF): passes and carriage moves.
inline size_t StartTriggers(const std::vector<kvrsim::TransferRecord>& log) {
  size_t count = 0;
  for (const auto& w : kvrtest::RegisterWrites(log))
    if (w.index == kvr::reg::Start && w.value == kvr::reg::StartValue) ++count;
  return count;
}

}  // namespace calibtest
