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
