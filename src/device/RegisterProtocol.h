// The controller's register, front-end (AFE) and memory protocol over the
// USB link, and the RegisterShadow: the host's copy of every register value
// written. Bit-field changes are computed from the shadow, never from a
// read-back. Every operation returns 1 for success and 0 for failure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvr {

// {register index, value}; bit 8 of the index selects the second bank.
struct RegisterSetting {
  uint16_t index;
  uint8_t value;
};

// One entry per register index 0x000..0x1FF: the last byte any write sent
// (or tried to send) there. Never reloaded from the chip.
extern std::array<uint8_t, 512> RegisterShadow;

// Registers and values the library tests or sets repeatedly.
constexpr uint16_t kStatusRegister = 0x101;      // bank 1
constexpr uint16_t kImageCountRegister = 0x102;  // bank 1, four bytes
constexpr uint8_t kStatusMotorBusy = 0x01;
constexpr uint8_t kStatusLampOn = 0x04;
constexpr uint8_t kStatusAtHome = 0x08;
constexpr uint8_t kStatusImageReady = 0x10;
constexpr uint8_t kStatusImagePending = 0x40;
constexpr uint16_t kPassControlRegister = 0x01;  // bit 0: pass enable
constexpr uint16_t kStartRegister = 0x0F;        // 0xFF starts a pass or a move
constexpr uint32_t kImageBufferAddress = 0x10000000;

int ReadRegister(uint16_t index, uint8_t* value);
int ReadRegister32(uint16_t index, uint32_t* value);
int WriteRegister(uint16_t index, uint8_t value);
int WriteRegisterBits(uint16_t index, uint8_t firstBit, uint8_t bitCount, uint8_t value);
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
