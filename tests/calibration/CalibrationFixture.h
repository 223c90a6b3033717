// A virtual scanner prepared the way a scan start prepares it before
// calibrating: settings stored, sensor resolution chosen, controller
// initialised; plus the calibration geometry of each resolution band.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "api/Library.h"
#include "api/ScanRequest.h"
#include "calibration/Calibration.h"
#include "calibration/CapturePass.h"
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

  // What the searches of a calibration in `band` start from: the band's
  // window, and the stored request's defaults with the calibration state's
  // offsets and exposures.
  struct SearchStart {
    kvr::CaptureWindow window;
    kvr::CalibrationValues values;
  };
  static SearchStart SearchSettings(const Band& band) {
    SearchStart start;
    const kvr::ModelProfile& profile = kvr::DefaultModelProfile();
    start.window.row = kvr::ResolutionRowOf(profile, band.dpi);
    start.window.band = {band.dpi, band.pixelOffset, band.segmentPixels, band.rawPixels,
                         static_cast<int32_t>(band.dpi * 3596 / 300), band.preMoveSteps,
                         band.whiteLines};
    const kvr::FrontEndDefaults defaults =
        kvr::FrontEndDefaultsOf(profile, kvr::TheLibrary().request.accepted);
    const kvr::CalibrationState& state = kvr::TheLibrary().calibration;
    for (int c = 0; c < 3; ++c) {
      start.values.afeGain[c] = defaults.afeGain[c];
      start.values.afeOffset[c] = state.afeOffset[c];
      start.values.afeOffsetIndex[c] = defaults.afeOffsetIndex[c];
      start.values.exposure[c] = state.exposure[c];
    }
    start.values.linePeriod = defaults.linePeriod;
    start.values.exposureLimit = defaults.exposureLimit;
    return start;
  }

  // One single-line 8-bit colour capture with the carriage still, as the
  // searches make.
  static kvr::Capture SearchCapture(kvr::LampState lamp, kvr::LineOrder order) {
    return {kvr::CaptureKind::Stationary, lamp, order, false, 8, 1};
  }

  // Calibrates as StartScan does: in the plan's calibration, refining the
  // library object's calibration state.
  int Calibrate() {
    const kvr::Library& library = kvr::TheLibrary();
    return kvr::RunCalibration(device, kvr::CalibrationPlanOf(library.request, *device.profile),
                               kvr::TheLibrary().calibration);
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
