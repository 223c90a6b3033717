// The controller's registers and bit fields that start-up, scan programming,
// the motor and calibration write, by name: one table, so the code reads as
// what it sets. Indexes carry the bank in bit 8. Multi-byte values go most
// significant byte first to ascending indexes, so a 16- or 24-bit register is
// named by its first index. Where the controller's meaning of a register is
// not known, the name says what the library uses it for.
#pragma once

#include <cstdint>

namespace kvr {

// Bits firstBit .. firstBit + bitCount - 1 of one register.
struct RegisterField {
  uint16_t index;
  uint8_t firstBit;
  uint8_t bitCount;
};

namespace reg {

// Status and image data (bank 1).
constexpr uint16_t Status = 0x101;
constexpr uint16_t ImageCount = 0x102;  // four bytes

// Pass control and start.
constexpr uint16_t PassControl = 0x01;
constexpr RegisterField PassEnable{0x01, 0, 1};
constexpr RegisterField ShadingLoad{0x01, 1, 1};  // cleared: the loaded tables go into use
constexpr RegisterField ShadingCorrection{0x01, 5, 1};
constexpr RegisterField PassStartSwitch{0x01, 7, 1};  // set before a pass starts
constexpr uint16_t Start = 0x0F;  // 0xFF starts a pass or a move
constexpr uint8_t StartValue = 0xFF;

// Motor and feed control (register 0x02).
constexpr uint16_t MotorControl = 0x02;
constexpr RegisterField TowardHome{0x02, 2, 1};
constexpr RegisterField FastFeed{0x02, 3, 1};
constexpr RegisterField MotorEnable{0x02, 4, 1};
constexpr RegisterField AuxFlag{0x02, 5, 1};
constexpr RegisterField AuxSelect{0x02, 6, 1};

// Lamp (register 0x03): the power bit acts on the lamp the select bit names;
// this library uses the lamp of select = 0.
constexpr uint16_t Lamp = 0x03;
constexpr RegisterField LampPower{0x03, 4, 1};
constexpr RegisterField LampSelect{0x03, 5, 1};

// Output format and sensor.
constexpr RegisterField OutputFormat{0x04, 4, 4};
constexpr RegisterField FinalPass{0x05, 3, 1};
constexpr RegisterField SensorResolution{0x05, 6, 2};  // the code of the profile's sensor mode
constexpr RegisterField PassEndBits{0x06, 0, 3};  // cleared at the end of programming
constexpr RegisterField ShadingGainHigh{0x06, 3, 1};  // 1: gain unity 16384
constexpr RegisterField TimingDivider{0x06, 5, 3};

// Image buffer size and multiplier, clocks.
constexpr uint16_t BufferLayout = 0x08;
constexpr RegisterField BufferTriple{0x08, 1, 1};
constexpr RegisterField PassBufferSwitch{0x08, 4, 1};  // set, then cleared while a pass starts
constexpr RegisterField StartUpSwitch{0x08, 6, 1};  // set by start-up
constexpr RegisterField BufferDouble{0x08, 7, 1};
constexpr uint16_t Clock = 0x0B;
constexpr RegisterField BufferSize{0x0B, 0, 3};
constexpr RegisterField ClockCode{0x0B, 5, 3};
constexpr RegisterField PlanesMinusOne{0x0C, 0, 4};
constexpr uint16_t SetupDone = 0x0D;  // 0x02 ends start-up, 0x05 a pass programming
constexpr uint8_t StartUpDone = 0x02;
constexpr uint8_t ProgrammingDone = 0x05;
constexpr RegisterField TimingDividerSixteen{0x14, 0, 1};

// Start sequence of a programmed pass (their order matters to the controller).
constexpr RegisterField StartSequence19Low{0x19, 0, 1};
constexpr RegisterField StartSequence19High{0x19, 2, 1};
constexpr RegisterField StartSequence1B{0x1B, 7, 1};
constexpr RegisterField StartSequence1ELow{0x1E, 0, 1};
constexpr RegisterField StartSequence1EHigh{0x1E, 2, 1};

// Motor timing.
constexpr RegisterField StepDivider{0x1C, 0, 3};
constexpr RegisterField ExtraLinePeriods{0x1D, 0, 5};
// 16 bits each, set by the sensor mode: the pixel origin is 2 × 0x21 + 0x1F.
constexpr uint16_t PixelOriginOffset = 0x1F;
constexpr uint16_t PixelOriginHalfOffset = 0x21;
constexpr uint16_t LineCount = 0x25;      // 24 bits: lines × planes
constexpr uint16_t LineBufferQuarter = 0x28;  // 24 bits: (line bytes / 2 + buffer offset) / 4
constexpr uint16_t HorizontalResolution = 0x2C;  // 16 bits

// The resolution tail: written after every pass programming, as the pass's
// resolution row says (ResolutionRow::tail). The controller's meaning of
// these bits is not known; 0x35 bit 0 is the bit start-up clears.
constexpr RegisterField ResolutionTail35{0x35, 0, 1};
constexpr RegisterField ResolutionTail36High{0x36, 4, 1};
constexpr RegisterField ResolutionTail36Low{0x36, 1, 1};
constexpr RegisterField ResolutionTail33High{0x33, 4, 1};
constexpr RegisterField ResolutionTail33Low{0x33, 1, 1};
constexpr RegisterField ResolutionTail32{0x32, 0, 1};
constexpr RegisterField ResolutionTail4F{0x4F, 3, 1};
constexpr RegisterField ResolutionTail68{0x68, 0, 8};
constexpr RegisterField ResolutionTail69{0x69, 0, 8};
constexpr RegisterField ResolutionTail13{0x13, 5, 3};
constexpr RegisterField ResolutionTail12{0x12, 5, 3};
constexpr RegisterField ResolutionTail1E{0x1E, 3, 1};
constexpr RegisterField ResolutionTail19{0x19, 7, 1};

// Set by StartScan after start-up and before a homing move, cleared after it.
constexpr RegisterField CarriageMoveSwitch{0x3A, 2, 1};
constexpr RegisterField HomingEnd{0x32, 1, 1};  // cleared after a homing move

// Motor control bits that start-up leaves cleared or set (0x35 bit 1 also
// after a homing move).
constexpr RegisterField StartUpMotor34Low{0x34, 2, 2};
constexpr RegisterField StartUpMotor34High{0x34, 5, 2};
constexpr RegisterField StartUpMotor35Low{0x35, 0, 1};
constexpr RegisterField StartUpMotor35High{0x35, 1, 1};
// Step-type switches: bit 5 selects sixteenth steps, bit 4 the stepped move.
constexpr RegisterField SixteenthSteps{0x37, 5, 1};
constexpr RegisterField SteppedMove37{0x37, 4, 1};
constexpr RegisterField StepTypeEnable{0x38, 5, 1};  // set before a step type is written
constexpr RegisterField SteppedMove38{0x38, 4, 1};
constexpr uint16_t MotorCodes = 0x3B;   // bits 0..3 scan table's codes, 4..7 the move table's
constexpr uint16_t MotorCodes2 = 0x3C;
constexpr uint16_t FeedCount = 0x3D;    // 24-bit write, 20-bit count of microsteps
constexpr uint32_t FeedCountMask = 0xFFFFF;

// Light-source on-times, exposures.
constexpr RegisterField GreyOnTimes{0x60, 2, 1};  // 1: three on-times share one line
constexpr uint16_t LinePeriod = 0x7D;  // 24 bits, timer counts
constexpr uint16_t PixelOrigin = 0x80;  // 16 bits
constexpr uint16_t PixelWindowStart = 0x82;  // 24 bits
constexpr uint16_t PixelWindowEnd = 0x85;    // 24 bits
constexpr uint16_t OnTime[3] = {0x8A, 0x8D, 0x90};  // 24 bits each

// Motor tables.
constexpr RegisterField PrimaryStepType{0xA0, 0, 3};
constexpr RegisterField SecondaryStepType{0xA0, 3, 3};
constexpr uint16_t FeedStepType = 0xA2;  // 16 bits
constexpr uint16_t PrimaryLength[3] = {0xA4, 0xAA, 0xAC};  // 16 bits each
constexpr uint16_t MotorPhasePeriod = 0xA6;  // 16 bits
constexpr uint16_t SecondaryLength[2] = {0xAE, 0xB0};  // 16 bits each
constexpr uint16_t ScanPhase = 0xB2;  // 24 bits
constexpr uint16_t FeedPhase = 0xB5;  // 24 bits

// Written before the gamma tables are uploaded: three 16-bit registers 0,
// then 0xBD = 0x00 and 0xBE = 0x07.
constexpr uint16_t GammaCleared[3] = {0xC5, 0xC7, 0xC9};
constexpr uint16_t GammaSetupLow = 0xBD;
constexpr uint16_t GammaSetupHigh = 0xBE;

// Shading regions and image buffer.
constexpr uint16_t ShadingRegionStart[3] = {0xD0, 0xD1, 0xD2};  // 8 KiB units
constexpr uint16_t ImageBufferLayout = 0xE0;  // twelve 16-bit words, four per channel
constexpr uint16_t ImageBufferLayoutSet = 0xF8;  // 1 after the layout words

}  // namespace reg

// Status register bits.
namespace status {
constexpr uint8_t MotorBusy = 0x01;
constexpr uint8_t LampOn = 0x04;
constexpr uint8_t AtHome = 0x08;
constexpr uint8_t ImageReady = 0x10;
constexpr uint8_t ImagePending = 0x40;
}  // namespace status

// Auxiliary setting bytes (WriteAuxByte).
namespace aux {
constexpr uint8_t MainClock = 0x10;
constexpr uint8_t SecondClock = 0x13;
}  // namespace aux

// Controller memory.
namespace memory {
constexpr uint32_t GammaTable[3] = {0x01000000, 0x01000200, 0x01000400};  // one per channel
constexpr uint32_t GammaTableBytes = 512;
constexpr uint32_t ImageBuffer = 0x10000000;
}  // namespace memory

}  // namespace kvr
