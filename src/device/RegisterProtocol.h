// The controller's register, front-end (AFE) and memory protocol over the
// USB link, and the RegisterShadow: the host's copy of every register value
// written. Bit-field changes are computed from the shadow, never from a
// read-back. Every operation returns 1 for success and 0 for failure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/Registers.h"

namespace kvr {

// {register index, value}; bit 8 of the index selects the second bank.
struct RegisterSetting {
  uint16_t index;
  uint8_t value;
};

// One entry per register index 0x000..0x1FF: the last byte any write sent
// (or tried to send) there. Never reloaded from the chip.
extern std::array<uint8_t, 512> RegisterShadow;

int ReadRegister(uint16_t index, uint8_t* value);
int ReadRegister32(uint16_t index, uint32_t* value);
int WriteRegister(uint16_t index, uint8_t value);
int WriteRegisterBits(uint16_t index, uint8_t firstBit, uint8_t bitCount, uint8_t value);
// The same for a named field (device/Registers.h).
int WriteRegisterField(RegisterField field, uint8_t value);
// A field's value and a register pair's 16-bit value, as the shadow holds them.
uint8_t ShadowField(RegisterField field);
uint16_t ShadowValue16(uint16_t index);
int WriteRegisters(const RegisterSetting* list, size_t count);
int WriteRegister16(uint16_t index, uint16_t value);
int WriteRegister24(uint16_t index, uint32_t value);
int WriteAfeRegister(uint8_t number, uint16_t value);
int WriteAfeGains(uint16_t a, uint16_t b, uint16_t c);
int WriteAfeOffsets(uint16_t a, uint16_t b, uint16_t c);
int WriteControllerMemory(uint32_t address, const void* data, uint32_t count);
int ReadImageData(void* buffer, uint32_t count);
int WriteAuxByte(uint8_t setting, uint8_t value);

}  // namespace kvr
