// Test fixtures: a freshly reset library with a virtual scanner attached,
// and a fake clock so that 60 000 ms limits pass in microseconds.
#pragma once

#include <VirtualScanner.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "device/Device.h"
#include "engine/ScanPlan.h"

namespace kvrtest {

// Options of a virtual scanner that the library recognises (its ids).
kvrsim::Options ScannerOptions();

// The instance lock name this test process uses (set by SimulatorTest).
const char* TestLockName();

// Every test starts from a freshly loaded library with its own virtual
// scanner attached; the library is reset again afterwards.
class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Options for the scanner SetUp creates; override to change them.
  virtual kvrsim::Options MakeOptions() { return ScannerOptions(); }

  // Records logged since the last MarkLog() (or since SetUp).
  void MarkLog();
  std::vector<kvrsim::TransferRecord> LogSinceMark() const;

  std::shared_ptr<kvrsim::VirtualScanner> scanner;
  // The device record of tests that drive the library's stages directly;
  // the exports use the library object's own (kvr::TheLibrary().device).
  kvr::Device device;

 private:
  size_t logMark_ = 0;
};

// Replaces the library's clock while alive: every read of the millisecond
// clock advances it by `msPerRead`, sleeps advance it by their length, and
// the 50 µs busy pause returns at once.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(uint64_t msPerRead = 1);
  ~ScopedFakeClock();
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;
  static uint64_t Now();
};

// The plan StartScan makes of the library object's request on its device's
// profile (no row when the request plans no scan), and the image pass it
// builds from that plan and the calibration state.
kvr::ScanPlan StoredPlan();
kvr::PassSettings StoredImagePass();

// Register writes (index with bank bit, value) in the order the device got
// them, decoded from control transfers 0x83/0x183 of `log`.
struct RegisterWrite {
  uint16_t index;
  uint8_t value;
  bool operator==(const RegisterWrite&) const = default;
};
std::vector<RegisterWrite> RegisterWrites(const std::vector<kvrsim::TransferRecord>& log);

}  // namespace kvrtest
