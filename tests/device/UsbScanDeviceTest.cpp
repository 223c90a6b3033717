// The device search, the link's transfer rules and the vendor control
// mapping, against virtual scanners on the wire.
#include "device/UsbScanDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "device/links/LinkBackend.h"
#include "device/links/SimulatorLink.h"
#include "platform/Clock.h"
#include "support/SimulatorTest.h"

namespace {

using kvrsim::TransferKind;

// A bus of candidates in search order; an empty slot is a name that does not open.
class TestBus final : public kvr::LinkBackend {
 public:
  std::vector<std::shared_ptr<kvrsim::VirtualScanner>> slots;
  size_t CandidateCount() override { return slots.size(); }
  std::unique_ptr<kvr::Link> OpenCandidate(size_t index) override {
    if (!slots[index]) return nullptr;
    return kvr::MakeSimulatorLink(slots[index]);
  }
};

std::shared_ptr<kvrsim::VirtualScanner> Device(uint16_t vendor, uint16_t product) {
  kvrsim::Options options = kvrtest::ScannerOptions();
  options.vendorId = vendor;
  options.productId = product;
  return std::make_shared<kvrsim::VirtualScanner>(options);
}

class UsbScanDeviceTest : public kvrtest::SimulatorTest {
 protected:
  void TearDown() override {
    kvr::SetBackendForTests(nullptr);
    SimulatorTest::TearDown();
  }
  TestBus bus;
};

// The search skips names that do not open, devices whose probe fails and
// devices with other ids, probes each device that opens before asking for
// its ids, and keeps the first match.
TEST_F(UsbScanDeviceTest, SearchKeepsFirstMatch) {
  const uint16_t vendor = kvr::ScannerVendorId;
  const uint16_t product = kvr::ScannerProductId;
  auto silent = Device(vendor, product);
  silent->InjectFault({kvrsim::FaultAction::Fail, TransferKind::ControlIn, 0});
  auto otherProduct = Device(vendor, static_cast<uint16_t>(product + 1));
  auto wanted = Device(vendor, product);
  auto later = Device(vendor, product);
  bus.slots = {nullptr, silent, otherProduct, wanted, later};
  kvr::SetBackendForTests(&bus);

  ASSERT_EQ(kvr::OpenDevice(device, vendor, product), 1);
  EXPECT_EQ(device.productId, product);

  ASSERT_EQ(otherProduct->Log().size(), 1u);  // the probe, then the descriptor only
  EXPECT_EQ(otherProduct->Log()[0].value, 0x8E);
  EXPECT_EQ(otherProduct->Log()[0].index, 0);
  EXPECT_EQ(otherProduct->Log()[0].length, 1u);
  EXPECT_EQ(otherProduct->Log()[0].request, 0x0C);
  EXPECT_TRUE(later->Log().empty());

  // The kept link is the wanted device's.
  uint8_t status[2] = {};
  EXPECT_EQ(kvr::ControlWrite(device, 0x8C, 0x10, 1, status), 1);
  EXPECT_EQ(wanted->Log().back().value, 0x8C);
}

// No match leaves the link closed; closing twice is harmless.
TEST_F(UsbScanDeviceTest, NoMatchLeavesLinkClosed) {
  bus.slots = {nullptr, Device(0x1234, 0x5678)};
  kvr::SetBackendForTests(&bus);
  EXPECT_EQ(kvr::OpenDevice(device, kvr::ScannerVendorId, kvr::ScannerProductId), 0);
  EXPECT_FALSE(kvr::DeviceIsOpen(device));
  EXPECT_EQ(kvr::CloseDevice(device), 1);
  EXPECT_EQ(kvr::CloseDevice(device), 1);
  uint8_t byte = 0;
  EXPECT_EQ(kvr::ControlRead(device, 0x8E, 0, 1, &byte), 0);
}

// An unplugged scanner is not found; one unplugged while open fails its
// transfers.
TEST_F(UsbScanDeviceTest, Unplugged) {
  ASSERT_EQ(kvr::OpenDevice(device, kvr::ScannerVendorId, kvr::ScannerProductId), 1);
  scanner->Unplug();
  uint8_t value[2] = {};
  EXPECT_EQ(kvr::ControlRead(device, 0x8E, 0x0322, 2, value), 0);
  EXPECT_EQ(kvr::BulkWrite(device, value, 2), 0);
  kvr::CloseDevice(device);
  EXPECT_EQ(kvr::OpenDevice(device, kvr::ScannerVendorId, kvr::ScannerProductId), 0);
}

std::atomic<int> g_pauses{0};
std::atomic<uint64_t> g_now{0};

// Every control read is followed by the 50 µs pause, also a failed one;
// writes and bulk transfers return without it.
TEST_F(UsbScanDeviceTest, ControlReadPausesEvenOnFailure) {
  ASSERT_EQ(kvr::OpenDevice(device, kvr::ScannerVendorId, kvr::ScannerProductId), 1);
  static constexpr kvr::platform::ClockSeam kCounting{
      [] { return g_now.fetch_add(1); }, [](uint32_t ms) { g_now.fetch_add(ms); },
      [] { g_pauses.fetch_add(1); }};
  kvr::platform::SetClockSeam(&kCounting);
  uint8_t answer[2] = {};
  EXPECT_EQ(kvr::ControlRead(device, 0x8E, 0x0322, 2, answer), 1);
  EXPECT_EQ(g_pauses.load(), 1);
  scanner->InjectFault({kvrsim::FaultAction::Fail, TransferKind::ControlIn, 1});
  EXPECT_EQ(kvr::ControlRead(device, 0x8E, 0x0322, 2, answer), 0);
  EXPECT_EQ(g_pauses.load(), 2);
  EXPECT_EQ(kvr::ControlWrite(device, 0x8C, 0x10, 1, answer), 1);
  EXPECT_EQ(g_pauses.load(), 2);
  kvr::platform::SetClockSeam(nullptr);
}

// A device that stops answering holds a transfer for the 60 000 ms limit,
// then the transfer fails; the link stays open.
TEST_F(UsbScanDeviceTest, StalledTransferFailsAfterLimit) {
  ASSERT_EQ(kvr::OpenDevice(device, kvr::ScannerVendorId, kvr::ScannerProductId), 1);
  kvrtest::ScopedFakeClock clock(5);
  const uint64_t start = kvrtest::ScopedFakeClock::Now();
  scanner->InjectFault({kvrsim::FaultAction::Stall, TransferKind::ControlOut, 1});
  const uint8_t pair[2] = {0x03, 0x01};
  EXPECT_EQ(kvr::ControlWrite(device, 0x83, 0, 2, pair), 0);
  EXPECT_GE(kvrtest::ScopedFakeClock::Now() - start, 60000u);
  EXPECT_LT(kvrtest::ScopedFakeClock::Now() - start, 61000u);
  EXPECT_TRUE(kvr::DeviceIsOpen(device));
  EXPECT_EQ(kvr::ControlWrite(device, 0x83, 0, 2, pair), 1);
}

// The key wait: a queued report is delivered; none within 50 ms fails and
// clears the buffer's first byte.
TEST_F(UsbScanDeviceTest, KeyReport) {
  ASSERT_EQ(kvr::OpenDevice(device, kvr::ScannerVendorId, kvr::ScannerProductId), 1);
  kvrtest::ScopedFakeClock clock(1);
  uint8_t key = 0x77;
  EXPECT_EQ(kvr::WaitKeyReport(device, &key, 1), 0);
  EXPECT_EQ(key, 0);
  scanner->PressKey(0x21);
  EXPECT_EQ(kvr::WaitKeyReport(device, &key, 1), 1);
  EXPECT_EQ(key, 0x21);
}

// The vendor control setup packet: direction in bmRequestType, bRequest by
// length, command and argument in wValue and wIndex.
TEST(VendorControlSetup, MapsLikeTheStillImageDriver) {
  struct Case {
    bool toHost;
    uint16_t command, argument, length;
    uint8_t requestType, request;
  };
  for (const Case c : {Case{true, 0x8E, 0, 1, 0xC0, 0x0C}, Case{true, 0x18E, 0x0122, 2, 0xC0, 0x04},
                       Case{true, 0x8E, 0x0222, 5, 0xC0, 0x04}, Case{false, 0x83, 0, 64, 0x40, 0x04},
                       Case{false, 0x8C, 0x13, 1, 0x40, 0x0C}, Case{false, 0x82, 1, 8, 0x40, 0x04}}) {
    const kvr::ControlSetup setup = kvr::VendorControlSetup(c.toHost, c.command, c.argument, c.length);
    EXPECT_EQ(setup.requestType, c.requestType);
    EXPECT_EQ(setup.request, c.request);
    EXPECT_EQ(setup.value, c.command);
    EXPECT_EQ(setup.index, c.argument);
    EXPECT_EQ(setup.length, c.length);
  }
}

}  // namespace
