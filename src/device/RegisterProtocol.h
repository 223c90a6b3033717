// The controller's register, front-end (AFE) and memory protocol over the
// USB link, and the register shadow (Device::shadow): the host's copy of
// every register value written. Bit-field changes are computed from the
// shadow, never from a read-back. Every operation returns 1 for success and
// 0 for failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/Device.h"
#include "device/Registers.h"

namespace kvr {

// {register index, value}; bit 8 of the index selects the second bank.
struct RegisterSetting {
  uint16_t index;
  uint8_t value;
};

int ReadRegister(Device& device, uint16_t index, uint8_t* value);
int ReadRegister32(Device& device, uint16_t index, uint32_t* value);
int WriteRegister(Device& device, uint16_t index, uint8_t value);
int WriteRegisterBits(Device& device, uint16_t index, uint8_t firstBit, uint8_t bitCount,
                      uint8_t value);
// The same for a named field (device/Registers.h).
int WriteRegisterField(Device& device, RegisterField field, uint8_t value);
// A field's value and a register pair's 16-bit value, as the shadow holds them.
uint8_t ShadowField(const Device& device, RegisterField field);
uint16_t ShadowValue16(const Device& device, uint16_t index);
int WriteRegisters(Device& device, const RegisterSetting* list, size_t count);
int WriteRegister16(Device& device, uint16_t index, uint16_t value);
int WriteRegister24(Device& device, uint16_t index, uint32_t value);
int WriteAfeRegister(Device& device, uint8_t number, uint16_t value);
int WriteAfeGains(Device& device, uint16_t a, uint16_t b, uint16_t c);
int WriteAfeOffsets(Device& device, uint16_t a, uint16_t b, uint16_t c);
int WriteControllerMemory(Device& device, uint32_t address, const void* data, uint32_t count);
int ReadImageData(Device& device, void* buffer, uint32_t count);
int WriteAuxByte(Device& device, uint8_t setting, uint8_t value);

}  // namespace kvr
