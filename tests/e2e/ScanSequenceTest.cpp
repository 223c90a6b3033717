// The sequences of a scan through the public exports on the virtual
// scanner: every export in each state of a scan, progress reports, cancel,
// stopping without reading, scans in a row and after a failed one, and that
// calibration is what makes the image right.
#include <KVRScanSDK.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "api/InstanceLock.h"
#include "api/ScanRequest.h"
#include "api/Library.h"
#include "engine/ScanProgramming.h"
#include "calibration/ShadingTables.h"
#include "datapath/LineAcquisition.h"
#include "device/ControllerInit.h"
#include "device/ModelProfile.h"
#include "device/UsbScanDevice.h"
#include "device/links/LinkBackend.h"
#include "engine/JobBuilders.h"
#include "support/ScanRunner.h"
#include "support/SimulatorTest.h"

namespace {

using kvrtest::RunScan;
using kvrtest::ScanRequest;
using kvrtest::ScanResult;

class ScanSequenceTest : public kvrtest::SimulatorTest {
 protected:
  // A small colour scan of `lines` lines whose blocks hold `perBlock` lines.
  static void Settings(int32_t lines) { ASSERT_EQ(SetParameter(0, 300, 40, 0, 200, lines), 1); }
};

std::vector<std::pair<uint32_t, uint16_t>> g_progress;
int g_cancelAtCall = 0;

int32_t KVRSCAN_CALL Record(uint32_t progress, uint16_t maximum) {
  g_progress.emplace_back(progress, maximum);
  return g_cancelAtCall != 0 && static_cast<int>(g_progress.size()) >= g_cancelAtCall ? 0 : 1;
}

// Every export gives its documented result in each state of a scan, and
// nothing crashes: idle, started, reading, drained, after a failed start.
TEST_F(ScanSequenceTest, EveryExportInEveryState) {
  std::vector<uint8_t> buffer(200 * 3 * 64);
  int32_t got = -1;

  // Idle, no settings yet: nothing to read, nothing to stop, no scan to start.
  EXPECT_EQ(StartScan(nullptr), 0);
  EXPECT_EQ(ReadScanData(buffer.data(), 1, &got, 0), 0);
  EXPECT_EQ(StopScan(), 1);
  EXPECT_FALSE(kvr::DeviceIsOpen(kvr::TheLibrary().device));

  // Idle with settings: the device-using exports open and close by themselves.
  Settings(40);
  uint8_t key = 0;
  EXPECT_EQ(TestEntry(1), 1);
  EXPECT_EQ(GetKeyStatus(&key), 1);
  EXPECT_EQ(CarriageHome(), 1);
  EXPECT_EQ(_Open(), 1);
  EXPECT_EQ(_Close(), 1);
  EXPECT_FALSE(kvr::DeviceIsOpen(kvr::TheLibrary().device));

  // Started: the device stays open; the first read sets up the writer.
  ASSERT_EQ(StartScan(nullptr), 1);
  EXPECT_TRUE(kvr::DeviceIsOpen(kvr::TheLibrary().device));
  int32_t resolution, width, bytes, lines, perBlock;
  ASSERT_EQ(GetParameter(&resolution, &width, &bytes, &lines, &perBlock), 1);
  // Reading.
  EXPECT_EQ(ReadScanData(buffer.data(), 8, &got, 0), 1);
  EXPECT_EQ(got, 8);
  EXPECT_EQ(ReadScanData(buffer.data(), lines - 8, &got, 0), 1);
  EXPECT_EQ(got, lines - 8);
  // Drained: asking for more than the scan holds ends at once, truthfully.
  EXPECT_EQ(ReadScanData(buffer.data(), 4, &got, 0), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(StopScan(), 1);
  EXPECT_FALSE(kvr::DeviceIsOpen(kvr::TheLibrary().device));
  EXPECT_TRUE(scanner->AtHome());
  // Idle again: a second stop is harmless.
  EXPECT_EQ(StopScan(), 1);

  // After a failed start (the device stops answering during calibration).
  scanner->InjectFault({kvrsim::FaultAction::Fail, kvrsim::TransferKind::BulkOut, 3});
  EXPECT_EQ(StartScan(nullptr), 0);
  EXPECT_TRUE(kvr::DeviceIsOpen(kvr::TheLibrary().device));
  EXPECT_EQ(ReadScanData(buffer.data(), 1, &got, 0), 0);
  scanner->ClearFaults();
  EXPECT_EQ(StopScan(), 1);
  EXPECT_FALSE(kvr::DeviceIsOpen(kvr::TheLibrary().device));
  EXPECT_EQ((kvr::WriterIsRunning() ? 1 : 0), 0);
}

// The callback sees (0, 100) at the start of every call and the call's own
// percentage after every block: 3 blocks give 0, 33, 66, 100.
TEST_F(ScanSequenceTest, ProgressPerCall) {
  Settings(0);
  int32_t resolution, width, bytes, lines, perBlock;
  ASSERT_EQ(GetParameter(&resolution, &width, &bytes, &lines, &perBlock), 1);
  Settings(3 * perBlock + 5);
  g_progress.clear();
  g_cancelAtCall = 0;
  ASSERT_EQ(StartScan(Record), 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(3 * perBlock) * bytes);
  int32_t got = 0;
  EXPECT_EQ(ReadScanData(buffer.data(), 3 * perBlock, &got, 0), 1);
  EXPECT_EQ(got, 3 * perBlock);
  EXPECT_EQ(g_progress, (std::vector<std::pair<uint32_t, uint16_t>>{
                            {0, 100}, {33, 100}, {66, 100}, {100, 100}}));
  g_progress.clear();
  EXPECT_EQ(ReadScanData(buffer.data(), 0, &got, 0), 1);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(g_progress, (std::vector<std::pair<uint32_t, uint16_t>>{{0, 100}}));
  g_progress.clear();
  EXPECT_EQ(ReadScanData(buffer.data(), 5, &got, 0), 1);
  EXPECT_EQ(g_progress, (std::vector<std::pair<uint32_t, uint16_t>>{{0, 100}, {100, 100}}));
  EXPECT_EQ(StopScan(), 1);
}

// A callback that cancels mid-scan: the call returns 1 with the asked count,
// later calls deliver nothing and say the same, the writer stops after its
// block and StopScan returns without waiting for the rest of the scan. The
// scanner runs at a real scanner's pace so the writer cannot be done first.
TEST_F(ScanSequenceTest, CancelMidScan) {
  scanner = std::make_shared<kvrsim::VirtualScanner>([] {
    kvrsim::Options o = kvrtest::ScannerOptions();
    o.realTime = true;
    return o;
  }());
  kvr::AttachVirtualScanner(scanner);
  Settings(0);
  int32_t resolution, width, bytes, lines, perBlock;
  ASSERT_EQ(GetParameter(&resolution, &width, &bytes, &lines, &perBlock), 1);
  Settings(20 * perBlock);
  g_progress.clear();
  g_cancelAtCall = 3;  // (0), (block 1), then cancel after block 2
  ASSERT_EQ(StartScan(Record), 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(4 * perBlock) * bytes, 0xEE);
  int32_t got = 0;
  MarkLog();
  EXPECT_EQ(ReadScanData(buffer.data(), 4 * perBlock, &got, 0), 1);
  EXPECT_EQ(got, 4 * perBlock);
  EXPECT_EQ(g_progress.size(), 3u);
  // Nothing beyond the second block was written.
  EXPECT_EQ(buffer[static_cast<size_t>(2 * perBlock) * bytes], 0xEE);
  EXPECT_EQ(ReadScanData(buffer.data(), perBlock, &got, 0), 1);
  EXPECT_EQ(got, perBlock);
  EXPECT_EQ(StopScan(), 1);
  EXPECT_EQ((kvr::WriterIsRunning() ? 1 : 0), 0);
  // The writer stopped early: it read far fewer than the scan's 20 blocks.
  size_t blockReads = 0;
  for (const auto& record : LogSinceMark())
    blockReads += record.kind == kvrsim::TransferKind::BulkIn ? 1 : 0;
  EXPECT_GE(blockReads, 2u);
  EXPECT_LT(blockReads, 10u);
  g_cancelAtCall = 0;
}

// StopScan right after StartScan: no reading, the pass is ended, the
// carriage homed and the device closed.
TEST_F(ScanSequenceTest, StopWithoutReading) {
  Settings(100);
  ASSERT_EQ(StartScan(nullptr), 1);
  EXPECT_FALSE(scanner->AtHome());
  EXPECT_EQ(StopScan(), 1);
  EXPECT_TRUE(scanner->AtHome());
  EXPECT_FALSE(kvr::DeviceIsOpen(kvr::TheLibrary().device));
  EXPECT_EQ(scanner->Register(0x01) & 0x01, 0);
}

// Two scans in a row give the same image; a scan after a failed one works.
TEST_F(ScanSequenceTest, ScansInARowAndAfterFailure) {
  ScanRequest r;
  r.width = 120;
  r.lines = 30;
  const ScanResult first = RunScan(r);
  ASSERT_EQ(first.startScan, 1);
  ASSERT_EQ(first.linesDelivered, 30);
  const ScanResult second = RunScan(r);
  ASSERT_EQ(second.linesDelivered, 30);
  // Noise differs from pass to pass; the picture does not.
  ASSERT_EQ(first.image.size(), second.image.size());
  double difference = 0;
  for (size_t i = 0; i < first.image.size(); ++i)
    difference += std::abs(first.image[i] - second.image[i]);
  EXPECT_LT(difference / first.image.size(), 3.0);

  scanner->InjectFault({kvrsim::FaultAction::Fail, kvrsim::TransferKind::ControlOut, 40});
  EXPECT_EQ(RunScan(r).startScan, 0);
  scanner->ClearFaults();
  const ScanResult after = RunScan(r);
  EXPECT_EQ(after.startScan, 1);
  EXPECT_EQ(after.linesDelivered, 30);
  EXPECT_EQ(after.stopScan, 1);
}

// Calibration matters: the same window scanned with the image pass's shading
// switched off (no calibration loaded) is visibly less flat than the
// calibrated scan: a flat document shows the sensor's non-uniformity.
TEST_F(ScanSequenceTest, CalibrationFlattensTheImage) {
  auto flat = std::make_shared<kvrsim::VirtualScanner>([] {
    kvrsim::Options o = kvrtest::ScannerOptions();
    o.document = kvrsim::MakeFlatDocument(0.6);
    return o;
  }());
  kvr::AttachVirtualScanner(flat);
  const int32_t width = 2400;  // 8 inches, inside the A4 document
  auto spread = [](const std::vector<uint8_t>& image, int32_t pixels) {
    // Relative spread of the column means of the green component.
    std::vector<double> column(pixels, 0);
    const size_t lines = image.size() / (3 * pixels);
    for (size_t k = 0; k < lines; ++k)
      for (int32_t p = 0; p < pixels; ++p) column[p] += image[(k * pixels + p) * 3 + 1];
    double low = 1e9, high = 0;
    for (double c : column) {
      low = std::min(low, c);
      high = std::max(high, c);
    }
    return (high - low) / high;
  };

  ScanRequest r;
  r.width = width;
  r.lines = 8;
  r.top = 150;
  const ScanResult calibrated = RunScan(r);
  ASSERT_EQ(calibrated.linesDelivered, 8);

  // The same pass without calibration: start-up, gamma and the image pass
  // with shading off, read through the normal delivery.
  ASSERT_EQ(SetParameter(0, 300, 0, 150, width, 8), 1);
  kvr::Device& exportsDevice = kvr::TheLibrary().device;  // the session's
  ASSERT_EQ(kvr::OpenDevice(exportsDevice, kvr::ScannerVendorId, kvr::ScannerProductId), 1);
  ASSERT_EQ(kvr::InitController(exportsDevice, 1200), 1);
  ASSERT_EQ(kvr::UploadGammaTables(exportsDevice, 16), 1);
  ASSERT_EQ(kvr::PrepareImageScan(exportsDevice, 0, 0, 0, kvrtest::StoredImagePass()), 1);
  kvr::BeginScanSession(kvrtest::StoredPlan(), nullptr);
  ASSERT_EQ(kvr::StartPass(exportsDevice), 1);
  std::vector<uint8_t> raw(static_cast<size_t>(width) * 3 * 8);
  int32_t got = 0;
  ASSERT_EQ(ReadScanData(raw.data(), 8, &got, 0), 1);
  EXPECT_EQ(StopScan(), 1);

  const double withCalibration = spread(calibrated.image, width);
  const double without = spread(raw, width);
  std::printf("column spread: %.3f calibrated, %.3f uncalibrated\n", withCalibration, without);
  EXPECT_LT(withCalibration, 0.03);
  EXPECT_GT(without, 3 * withCalibration);
}

}  // namespace
