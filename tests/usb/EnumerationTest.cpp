// Finding and opening the scanner through libusb: among decoys, with its
// interface claimed before the first transfer and released at close.
#include <KVRScanSDK.h>

#include "UsbTestbedTest.h"

namespace kvrtest {
namespace {

using UsbEnumeration = UsbTestbedTest;

TEST_F(UsbEnumeration, FindsTheScannerAmongDecoysAndNeverOpensADecoy) {
  EXPECT_EQ(TestEntry(1), 1);
  const kvrsim::usb::DeviceActivity activity = device->Activity();
  EXPECT_EQ(activity.opens, 1u);
  EXPECT_EQ(activity.claims, 1u);
  EXPECT_EQ(activity.releases, 1u);
  EXPECT_FALSE(activity.claimed);
  EXPECT_GT(activity.transfers, 0u);
  EXPECT_EQ(activity.transfersUnclaimed, 0u);
  EXPECT_EQ(decoyBefore->Activity().opens, 0u);
  EXPECT_EQ(decoySameVendor->Activity().opens, 0u);
}

}  // namespace
}  // namespace kvrtest
