// Whole scans through libusb deliver exactly the bytes the same scans deliver
// over the direct link, with either way the emulated kernel splits bulk
// transfers.
#include <KVRScanSDK.h>

#include <ostream>

#include "UsbTestbedTest.h"
#include "support/ScanRunner.h"

namespace kvrtest {
namespace {

using kvrsim::usb::BulkCapabilities;

struct UsbScanCase {
  const char* name;
  BulkCapabilities capabilities;
  ScanRequest request;
};

void PrintTo(const UsbScanCase& scan, std::ostream* out) { *out << scan.name; }

ScanRequest Request(int32_t mode, int32_t resolution, int32_t width, int32_t lines) {
  ScanRequest request;
  request.mode = mode;
  request.resolution = resolution;
  request.left = 40;
  request.width = width;
  request.lines = lines;
  return request;
}

constexpr BulkCapabilities kSg = BulkCapabilities::ScatterGather;
constexpr BulkCapabilities kCont = BulkCapabilities::ContinuationOnly;

const UsbScanCase kScans[] = {
    {"Colour8At300", kSg, Request(0, 300, 200, 40)},
    {"Grey8At600", kSg, Request(1, 600, 300, 40)},
    {"Colour16At600", kSg, Request(3, 600, 160, 24)},
    {"Grey16At300", kSg, Request(4, 300, 200, 40)},
    {"Colour8At300Continuation", kCont, Request(0, 300, 200, 40)},
    {"Grey8At600Continuation", kCont, Request(1, 600, 300, 40)},
    {"Colour16At600Continuation", kCont, Request(3, 600, 160, 24)},
    {"Grey16At300Continuation", kCont, Request(4, 300, 200, 40)},
    // The whole width of the glass (A4, 2480 pixels at 300 dpi), enough lines
    // for several bulk reads of a block each.
    {"Colour8At300A4WidthContinuation", kCont, Request(0, 300, 2480, 400)},
};

class UsbWholeScan : public UsbTestbedTest, public ::testing::WithParamInterface<UsbScanCase> {
 protected:
  BulkCapabilities Capabilities() const override { return GetParam().capabilities; }
};

TEST_P(UsbWholeScan, DeliversTheBytesOfTheDirectLink) {
  ScanRequest request = GetParam().request;
  if (request.width == 2480) request.left = 0;
  const ScanResult direct = RunDirect([&] { return RunScan(request); });
  ASSERT_EQ(direct.startScan, 1);
  ASSERT_EQ(direct.linesDelivered, request.lines);

  const ScanResult usb = RunScan(request);
  EXPECT_EQ(usb.startScan, 1);
  EXPECT_EQ(usb.stopScan, 1);
  EXPECT_FALSE(usb.readFailed);
  ASSERT_EQ(usb.linesDelivered, request.lines);
  size_t differing = 0;
  for (size_t i = 0; i < usb.image.size() && i < direct.image.size(); ++i)
    differing += usb.image[i] != direct.image[i];
  EXPECT_TRUE(usb.image == direct.image)
      << "the scan through libusb differs in " << differing << " of " << usb.image.size() << " bytes";

  const kvrsim::usb::DeviceActivity activity = device->Activity();
  EXPECT_EQ(activity.transfersUnclaimed, 0u);
  EXPECT_EQ(activity.claims, activity.releases);
  EXPECT_FALSE(activity.claimed);
}

INSTANTIATE_TEST_SUITE_P(Scans, UsbWholeScan, ::testing::ValuesIn(kScans),
                         [](const auto& scan) { return std::string(scan.param.name); });

}  // namespace
}  // namespace kvrtest

namespace kvrtest {
namespace {

int g_progressCalls = 0;
int32_t CancelAtThirdReport(uint32_t, uint16_t) { return ++g_progressCalls < 3 ? 1 : 0; }

using UsbCancel = UsbTestbedTest;

TEST_F(UsbCancel, TheProgressCallbackCancelsTheScan) {
  // As over the direct link: the call that cancels returns 1 with the count
  // asked, StopScan ends the writer and closes the device, and the next scan
  // works.
  ASSERT_EQ(SetParameter(1, 300, 40, 0, 120, 1), 1);
  int32_t resolution = 0, width = 0, bytes = 0, lines = 0, perBlock = 0;
  ASSERT_EQ(GetParameter(&resolution, &width, &bytes, &lines, &perBlock), 1);
  ASSERT_EQ(SetParameter(1, 300, 40, 0, 120, 6 * perBlock), 1);
  g_progressCalls = 0;
  ASSERT_EQ(StartScan(CancelAtThirdReport), 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(4 * perBlock) * static_cast<size_t>(bytes));
  int32_t got = 0;
  EXPECT_EQ(ReadScanData(buffer.data(), 4 * perBlock, &got, 0), 1);
  EXPECT_EQ(got, 4 * perBlock);
  EXPECT_EQ(g_progressCalls, 3);
  EXPECT_EQ(StopScan(), 1);
  EXPECT_FALSE(device->Activity().claimed);

  ScanRequest request;
  request.mode = 1;
  request.width = 120;
  request.left = 40;
  request.lines = 24;
  const ScanResult after = RunScan(request);
  EXPECT_EQ(after.linesDelivered, 24);
  EXPECT_FALSE(after.readFailed);
}

}  // namespace
}  // namespace kvrtest
