// Shared by the pass programming, job builder and line acquisition tests: a
// controller brought up the way StartScan brings it up, settings records of
// the resolution bands, and readers of multi-byte registers on the device.
#pragma once

#include <VirtualScanner.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/ModelProfile.h"
#include "engine/JobBuilders.h"
#include "device/ControllerInit.h"
#include "device/ModelProfile.h"
#include "device/ScannerIds.h"
#include "device/UsbScanDevice.h"
#include "support/SimulatorTest.h"

namespace kvrtest {

// Test names of parameterised cases: the case's `name`.
struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
    return param.param.name;
  }
};

inline uint32_t DeviceRegister16(const kvrsim::VirtualScanner& scanner, uint16_t index) {
  return (uint32_t{scanner.Register(index)} << 8) | scanner.Register(index + 1);
}

inline uint32_t DeviceRegister24(const kvrsim::VirtualScanner& scanner, uint16_t index) {
  return (uint32_t{scanner.Register(index)} << 16) | (uint32_t{scanner.Register(index + 1)} << 8) |
         scanner.Register(index + 2);
}

// A register field as the device holds it: bits 16 and 24 read a multi-byte
// value starting at `index`, anything else a bit field of one register.
struct RegisterField {
  uint16_t index;
  uint8_t firstBit;
  uint8_t bits;
  uint32_t value;
};

inline uint32_t ReadField(const kvrsim::VirtualScanner& scanner, const RegisterField& field) {
  if (field.bits == 16) return DeviceRegister16(scanner, field.index);
  if (field.bits == 24) return DeviceRegister24(scanner, field.index);
  return (scanner.Register(field.index) >> field.firstBit) & ((1u << field.bits) - 1u);
}

inline void ExpectFields(const kvrsim::VirtualScanner& scanner,
                         const std::vector<RegisterField>& fields) {
  for (const RegisterField& field : fields) {
    EXPECT_EQ(ReadField(scanner, field), field.value)
        << "register 0x" << std::hex << field.index << " bits " << std::dec << int{field.firstBit}
        << "+" << int{field.bits};
  }
}

// The last entry of the primary (scan) step table the device holds: the
// entry of the scan speed itself.
inline uint16_t PrimaryTargetEntry(const kvrsim::VirtualScanner& scanner) {
  const uint32_t length = DeviceRegister16(scanner, 0xA4);
  if (length == 0) return 0;
  const auto bytes = scanner.Memory(kvr::DefaultModelProfile().motorTableAddress[0] + 2 * (length - 1), 2);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The step mode the jobs of a test are programmed with (BringUpController).
inline int32_t g_scanStepMode = 2;

// Opens the virtual scanner and initialises the controller at the sensor
// resolution, as StartScan does; jobs the test builds step in `scanStepMode`.
inline void BringUpController(kvr::Device& device, int32_t sensorDpi, int32_t scanStepMode) {
  g_scanStepMode = scanStepMode;
  kvr::CloseDevice(device);
  ASSERT_EQ(kvr::OpenDevice(device, kvr::ScannerVendorId, kvr::ScannerProductId), 1);
  ASSERT_EQ(kvr::InitController(device, sensorDpi), 1);
}

// The sensor resolution StartScan chooses for a scan resolution.
inline int32_t SensorDpiFor(uint32_t dpi) {
  return dpi <= 300 ? 1200 : 2400;
}

// The settings of a pass at `dpi` in its band, with the default line
// period, exposures and front-end values; no row where the profile has none.
inline kvr::PassSettings BandSettings(uint32_t dpi, int32_t isGrey, int32_t bitsPerSample,
                                      int32_t topOffset = 0, int32_t lineCount = 16) {
  struct Band {
    uint32_t dpi;
    int32_t segmentPixels;
    float colourLinePeriod;
    float greyLinePeriod;
    float exposure[3];
  };
  static constexpr Band kBands[] = {
      {2400, 10368, 3.088f, 9.2369995f, {2.62f, 2.62f, 2.62f}},
      {1200, 5184, 2.583f, 7.7489996f, {1.315f, 1.315f, 0.65f}},
      {600, 2592, 0.909f, 2.727f, {0.65f, 0.65f, 0.32f}},
      {300, 1296, 0.387f, 1.161f, {0.33f, 0.33f, 0.16f}},
      {200, 864, 0.387f, 1.161f, {0.33f, 0.33f, 0.16f}},
      {0, 864, 0.387f, 1.161f, {0.33f, 0.33f, 0.16f}},
  };
  const Band* band = &kBands[0];
  for (const Band& candidate : kBands) {
    band = &candidate;
    if (dpi >= candidate.dpi) break;
  }
  kvr::PassSettings settings;
  settings.row = kvr::ResolutionRowOf(kvr::DefaultModelProfile(), dpi);
  settings.grey = isGrey != 0;
  settings.bitsPerSample = bitsPerSample;
  settings.topOffset = topOffset;
  settings.lineCount = lineCount;
  settings.segmentPixels = band->segmentPixels;
  for (int n = 0; n < 3; ++n) {
    settings.afeGain[n] = 41;
    settings.afeOffset[n] = 128;
    settings.exposure[n] = band->exposure[n];
  }
  settings.linePeriod = isGrey ? band->greyLinePeriod : band->colourLinePeriod;
  return settings;
}

// Bytes of one raw line of a pass of `settings`: three segments.
inline uint32_t RawLineBytes(const kvr::PassSettings& settings) {
  return static_cast<uint32_t>(3 * settings.segmentPixels * (settings.grey ? 1 : 3) *
                               (settings.bitsPerSample / 8));
}

}  // namespace kvrtest
