// Faults as libusb reports them: a stalled control request, a stalled bulk
// endpoint, a bulk read that runs out of time, a short bulk read, the device
// unplugged before the scan, during calibration and during the image pass.
// Every export returns within its limits with the described result, the
// libusb error reaches the log with its name, no descriptor or thread is
// left, and a scan right after (the device back) works.
#include <KVRScanSDK.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "UsbTestbedTest.h"
#include "platform/Log.h"
#include "support/ScanRunner.h"

namespace kvrtest {
namespace {

using kvrsim::FaultAction;
using kvrsim::TransferKind;

// Open descriptors of this process that are not the testbed's own: the
// testbed runs in this process, and its handler closes its end of a device
// file's connection a moment after the client closed the file.
int DescriptorsOutside(const std::string& testbedRoot) {
  std::string testbedSockets;
  if (FILE* table = std::fopen("/proc/net/unix", "r")) {
    char row[1024];
    while (std::fgets(row, sizeof row, table) != nullptr) {
      const std::string line = row;
      if (line.find(testbedRoot) == std::string::npos) continue;
      std::istringstream fields(line);
      std::string field;
      for (int k = 0; k < 7 && fields >> field; ++k) {
      }
      testbedSockets += "socket:[" + field + "] ";
    }
    std::fclose(table);
  }
  int count = 0;
  if (DIR* listing = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(listing)) {
      if (entry->d_name[0] == '.') continue;
      char target[256] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
      if (testbedSockets.find(std::string(target) + " ") == std::string::npos) ++count;
    }
    closedir(listing);
  }
  return count;
}

int EntriesOf(const char* directory) {
  int count = 0;
  if (DIR* listing = opendir(directory)) {
    while (dirent* entry = readdir(listing)) count += entry->d_name[0] != '.';
    closedir(listing);
  }
  return count;
}

ScanRequest SmallScan() {
  ScanRequest request;
  request.mode = 1;
  request.resolution = 300;
  request.left = 40;
  request.width = 120;
  request.lines = 40;
  return request;
}

enum class Outcome {
  Scanned,        // the scan delivered every line (the library recovered)
  StartRefused,   // StartScan gave 0
  ReadEndedEarly  // ReadScanData gave 0 with fewer lines
};

struct UsbFault {
  const char* name;
  // Breaks the device; `lastBulkRead` is the number of the scan's last bulk
  // read (an image read), counted over the direct link.
  std::function<void(UsbTestbedTest&, uint64_t lastBulkRead)> inject;
  Outcome outcome;
  const char* logged;  // what the level-1 log must name
  bool unplugs;
};

void PrintTo(const UsbFault& fault, std::ostream* out) { *out << fault.name; }

class UsbFaults : public UsbTestbedTest, public ::testing::WithParamInterface<UsbFault> {
 protected:
  void TearDown() override {
    unsetenv("KVRSCAN_DEBUG");
    kvr::platform::ReloadLogLevel();
    kvr::SetUsbTransferLimitForTests(0);
    UsbTestbedTest::TearDown();
  }
  // The published device's scanner; the fixture's accessors for the table.
 public:
  kvrsim::VirtualScanner& UsbScanner() { return *usbScanner; }
  kvrsim::usb::PublishedDevice& Device() { return *device; }
};

const UsbFault kFaults[] = {
    {"StalledControlRequest",
     [](UsbTestbedTest& t, uint64_t) {
       static_cast<UsbFaults&>(t).UsbScanner().InjectFault(
           {FaultAction::Fail, TransferKind::ControlIn, 1});
     },
     Outcome::StartRefused, "LIBUSB_ERROR_PIPE", false},
    {"StalledBulkEndpointIsClearedAndTheReadRetried",
     [](UsbTestbedTest& t, uint64_t last) {
       static_cast<UsbFaults&>(t).UsbScanner().InjectFault(
           {FaultAction::Fail, TransferKind::BulkIn, last});
     },
     Outcome::Scanned, "LIBUSB_ERROR_PIPE", false},
    {"BulkReadTimesOutAndIsRetried",
     [](UsbTestbedTest& t, uint64_t last) {
       kvr::SetUsbTransferLimitForTests(1000);
       static_cast<UsbFaults&>(t).UsbScanner().InjectFault(
           {FaultAction::Stall, TransferKind::BulkIn, last});
     },
     Outcome::Scanned, "LIBUSB_ERROR_TIMEOUT", false},
    {"ShortBulkRead",
     [](UsbTestbedTest& t, uint64_t last) {
       static_cast<UsbFaults&>(t).UsbScanner().InjectFault(
           {FaultAction::ShortRead, TransferKind::BulkIn, last, 100});
     },
     Outcome::ReadEndedEarly, "short transfer", false},
    {"UnplugBeforeTheScan",
     [](UsbTestbedTest& t, uint64_t) { static_cast<UsbFaults&>(t).Device().Unplug(); },
     Outcome::StartRefused, "", true},
    {"UnplugDuringCalibration",
     [](UsbTestbedTest& t, uint64_t) {
       static_cast<UsbFaults&>(t).UsbScanner().InjectFault(
           {FaultAction::Unplug, TransferKind::Any, 600});
     },
     Outcome::StartRefused, "LIBUSB_ERROR_NO_DEVICE", true},
    {"UnplugDuringTheImagePass",
     [](UsbTestbedTest& t, uint64_t last) {
       static_cast<UsbFaults&>(t).UsbScanner().InjectFault(
           {FaultAction::Unplug, TransferKind::BulkIn, last});
     },
     Outcome::ReadEndedEarly, "LIBUSB_ERROR_NO_DEVICE", true},
};

TEST_P(UsbFaults, ExportsAnswerNothingIsLeftAndTheNextScanWorks) {
  const UsbFault& fault = GetParam();
  const ScanRequest request = SmallScan();
  const ScanResult reference = RunDirect([&] { return RunScan(request); });
  ASSERT_EQ(reference.linesDelivered, request.lines);
  uint64_t bulkReads = 0;
  for (const auto& record : scanner->Log()) bulkReads += record.kind == TransferKind::BulkIn;

  EXPECT_EQ(TestEntry(1), 1);  // libusb is up: its event thread is part of the baseline
  const std::string root = testbed->RootDirectory();
  const int descriptors = DescriptorsOutside(root);
  const int threads = EntriesOf("/proc/self/task");

  fault.inject(*this, bulkReads);
  setenv("KVRSCAN_DEBUG", "3", 1);
  kvr::platform::ReloadLogLevel();
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  const ScanResult broken = RunScan(request);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string log = testing::internal::GetCapturedStderr();
  unsetenv("KVRSCAN_DEBUG");
  kvr::platform::ReloadLogLevel();

  switch (fault.outcome) {
    case Outcome::Scanned:
      EXPECT_EQ(broken.startScan, 1);
      EXPECT_FALSE(broken.readFailed);
      EXPECT_EQ(broken.linesDelivered, request.lines);
      EXPECT_TRUE(broken.image == reference.image) << "the recovered scan differs";
      break;
    case Outcome::StartRefused:
      EXPECT_EQ(broken.startScan, 0);
      break;
    case Outcome::ReadEndedEarly:
      EXPECT_EQ(broken.startScan, 1);
      EXPECT_TRUE(broken.readFailed);
      EXPECT_LT(broken.linesDelivered, request.lines);
      break;
  }
  if (broken.startScan == 0) {
    EXPECT_EQ(StopScan(), 1);  // closes what a failed start left open
  }
  EXPECT_LT(seconds, 30.0) << "a broken scan must end within its limits";
  EXPECT_NE(log.find(fault.logged), std::string::npos) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  EXPECT_FALSE(device->Activity().claimed);
  EXPECT_EQ(DescriptorsOutside(root), descriptors);
  EXPECT_EQ(EntriesOf("/proc/self/task"), threads);
  EXPECT_EQ(device->Plugged(), !fault.unplugs);

  // The device comes back (replugged when it was gone) and scans as before.
  if (fault.unplugs) {
    PlugAgain();
  } else {
    usbScanner->ClearFaults();
  }
  kvr::SetUsbTransferLimitForTests(0);
  const ScanResult after = RunScan(request);
  EXPECT_EQ(after.startScan, 1);
  EXPECT_EQ(after.linesDelivered, request.lines);
  EXPECT_FALSE(after.readFailed);
}

INSTANTIATE_TEST_SUITE_P(Faults, UsbFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& fault) { return std::string(fault.param.name); });

}  // namespace
}  // namespace kvrtest
