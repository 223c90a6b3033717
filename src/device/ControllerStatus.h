// The controller's status register 0x101, the lamp bits of register 0x03
// and the wait for the carriage motor to come to rest.
#pragma once

#include "device/Device.h"

namespace kvr {

// Each reads status register 0x101 (IsLampOn also register 0x03); on a
// failed read returns 0 and leaves *out unwritten.
int IsMotorBusy(Device& device, int* out);
int IsAtHome(Device& device, int* out);
int IsLampOn(Device& device, int* out);
// on = 1 switches the lamp in use on (power bit cleared, then set); any
// other value switches it off.
int SetLamp(Device& device, int on);
// Polls the motor-busy bit without sleeping for at most 60 000 ms.
int WaitMotorIdle(Device& device);

}  // namespace kvr
