// The exports that open and close the device through libusb: _Open/_Close,
// CarriageHome, GetKeyStatus with and without a key report (the 50 ms wait
// runs out in libusb and its URB is cancelled), with the interface claimed
// for exactly as long as the device is open.
#include <KVRScanSDK.h>

#include <chrono>
#include <thread>

#include "UsbTestbedTest.h"

namespace kvrtest {
namespace {

using UsbExports = UsbTestbedTest;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST_F(UsbExports, OpenClaimsTheInterfaceAndCloseReleasesIt) {
  ASSERT_EQ(_Open(), 1);
  kvrsim::usb::DeviceActivity activity = device->Activity();
  EXPECT_TRUE(activity.claimed);
  EXPECT_EQ(activity.claims, 1u);
  EXPECT_EQ(activity.transfersUnclaimed, 0u);
  EXPECT_EQ(usbScanner->Register(0x0B), 0x6C) << "start-up reached the controller";
  EXPECT_EQ(_Close(), 1);
  activity = device->Activity();
  EXPECT_FALSE(activity.claimed);
  EXPECT_EQ(activity.releases, 1u);
  EXPECT_EQ(decoyBefore->Activity().opens + decoySameVendor->Activity().opens, 0u);
}

TEST_F(UsbExports, CarriageHomeBringsTheCarriageHome) {
  usbScanner->SetCarriageMicrosteps(16 * 2000);
  ASSERT_FALSE(usbScanner->AtHome());
  EXPECT_EQ(CarriageHome(), 1);
  EXPECT_TRUE(usbScanner->AtHome());
  EXPECT_FALSE(device->Activity().claimed);
}

TEST_F(UsbExports, KeyStatusWithoutAReportWaitsItsFiftyMillisecondsInLibusb) {
  uint8_t key = 0xA5;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(GetKeyStatus(&key), 1);
  EXPECT_EQ(key, 0xA5) << "no report: the caller's byte stays";
  EXPECT_GE(MsSince(start), 50.0);
  const kvrsim::usb::DeviceActivity activity = device->Activity();
  EXPECT_EQ(activity.discards, 1u) << "libusb cancels the waiting URB at its time-out";
  EXPECT_FALSE(activity.claimed);
}

TEST_F(UsbExports, KeyStatusReportsAPendingKeyAndOneArrivingDuringTheWait) {
  usbScanner->PressKey(0x05);
  uint8_t key = 0;
  EXPECT_EQ(GetKeyStatus(&key), 1);
  EXPECT_EQ(key, 0x05);
  EXPECT_EQ(device->Activity().discards, 0u) << "the report completed the URB at once";

  // A press 15 ms into the wait completes the URB that waits for it.
  std::thread press([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    usbScanner->PressKey(0x07);
  });
  key = 0;
  EXPECT_EQ(GetKeyStatus(&key), 1);
  press.join();
  EXPECT_EQ(key, 0x07);
  EXPECT_EQ(device->Activity().discards, 0u);
}

TEST_F(UsbExports, UnplugEndsTheKeyWaitInFlight) {
  // The device goes while GetKeyStatus waits for a report: the export
  // answers as for no report, and the scanner is gone for the next ones.
  std::thread unplug([this] {
    // Once the key-report URB is submitted (after the link-status probe).
    const Clock::time_point start = Clock::now();
    while (device->Activity().transfers < 2 && MsSince(start) < 2000)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    device->Unplug();
  });
  uint8_t key = 0xA5;
  EXPECT_EQ(GetKeyStatus(&key), 1);
  unplug.join();
  EXPECT_EQ(key, 0xA5);
  EXPECT_FALSE(device->Plugged());
  EXPECT_EQ(TestEntry(1), 1);
  EXPECT_EQ(_Open(), 0) << "no scanner after the unplug";
  EXPECT_EQ(_Close(), 1);
}

}  // namespace
}  // namespace kvrtest
