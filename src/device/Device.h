// The scanner the library drives, as the host knows it: the profile of its
// model, the open link and the ids the device reported, the register shadow, and the values that
// controller start-up, the motor tables and the last programmed pass leave
// for the steps after them. The library object owns the one instance; every
// operation on the scanner takes it by reference, so a signature says what
// it reaches.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "device/links/Link.h"

namespace kvr {

// Set by InitController, kept until the next initialisation.
struct ControllerRuntimeValues {
  float TimerTick = 0.0f;              // microseconds per timing count
  int32_t ActiveSensorResolution = 0;  // one of the profile's sensor modes
  int32_t ShadingGainUnity = 0;        // 8192 or 16384
  std::array<uint32_t, 3> ShadingAddress{};
  int32_t ShadingAreaUnits = 0;  // shading regions in 2 KiB units
};

// Set by the motor-table operations (engine/MotorTables.h): the step
// prescaler, the step types and the primary table's timing.
struct MotorTimingValues {
  uint8_t StepDivider = 1;
  int PrimaryStepType = 0;
  int SecondaryStepType = 0;
  uint32_t RampTicks = 0;
  uint32_t LastStepTicks = 0;
};

// Of the pass programmed last (engine/ScanProgramming.h).
struct PassRuntimeValues {
  uint32_t LineBytes = 0;
  uint8_t ChannelsMinusOne = 0;
  uint8_t SixteenBit = 0;
  uint32_t LinePeriodCount = 0;
};

struct ModelProfile;
// The profile of the NQ4471 (device/ModelProfile.h).
const ModelProfile& DefaultModelProfile();

struct Device {
  // The model the device is: every stage reads the model's data from here.
  const ModelProfile* profile = &DefaultModelProfile();
  std::unique_ptr<Link> link;  // null while closed
  uint16_t vendorId = 0;       // ids of the last device the search asked
  uint16_t productId = 0;
  // One entry per register index 0x000..0x1FF: the last byte any write sent
  // (or tried to send) there. Never reloaded from the chip.
  std::array<uint8_t, 512> shadow{};
  ControllerRuntimeValues controller;
  MotorTimingValues motor;
  PassRuntimeValues pass;
};

}  // namespace kvr
