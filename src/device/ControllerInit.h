// Brings the controller into a known state from the model profile and
// derives the runtime values that scan programming, the motor tables and the
// shading tables need.
#pragma once

#include <cstdint>

#include "device/Device.h"
#include "device/ModelProfile.h"

namespace kvr {

// Brings the controller up from the device's profile; `sensorResolution`
// (one of the profile's sensor modes) becomes ActiveSensorResolution.
int InitController(Device& device, int32_t sensorResolution);
int SetClock(Device& device, int32_t mainClockMhz);
int SetupShadingLayout(Device& device);
int LoadIdentityGamma(Device& device);
// The gamma tables of the three channels, one table of 256 entries for all:
// the set-up registers, then the table to each channel's memory. Each step
// tested, the first failure ends it.
int WriteGammaTables(Device& device, const uint16_t* entries);

}  // namespace kvr
