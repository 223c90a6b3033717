// Brings the controller into a known state from the model profile and
// derives the runtime values that scan programming, the motor tables and the
// shading tables need.
#pragma once

#include <array>
#include <cstdint>

#include "device/ModelProfile.h"

namespace kvr {

// Runtime values set by InitController, kept until the next initialisation.
struct ControllerRuntimeValues {
  float TimerTick = 0.0f;              // microseconds per timing count
  int32_t ActiveSensorResolution = 0;  // 1200 or 2400
  int32_t ShadingGainUnity = 0;        // 8192 or 16384
  std::array<uint32_t, 3> ShadingAddress{};
  int32_t ShadingAreaUnits = 0;  // shading regions in 2 KiB units
};
extern ControllerRuntimeValues ControllerRuntime;

// The sensor resolution of the exports that open the device outside a scan.
constexpr int32_t kIdleSensorResolution = 1200;

// The export _Open: OpenDevice, then InitController at the idle sensor
// resolution; the device stays open whatever the result.
int OpenScanner();
// Brings the controller up from `profile`; `sensorResolution` (1200 or
// 2400) becomes ActiveSensorResolution.
int InitController(const ModelProfile& profile, int32_t sensorResolution);
int SetClock(const ModelProfile& profile, int32_t mainClockMhz);
int SetupShadingLayout();
int LoadIdentityGamma();
// The gamma tables of the three channels, one table of 256 entries for all:
// the set-up registers, then the table to each channel's memory. Each step
// tested, the first failure ends it.
int WriteGammaTables(const uint16_t* entries);

}  // namespace kvr
