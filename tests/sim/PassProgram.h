// Programs a scan pass by hand over the wire, register by register, the way
// a host would, for the model tests.
#pragma once

#include <cstdint>
#include <vector>

#include "SimWire.h"

namespace kvrsim::testing {

// Holds the settings of one pass and turns them into register, AFE and table writes through a
// SimWire. A test changes fields, calls Start, then sizes its image reads with LineBytes, which
// builds on SamplesPerSegment. Start doesn't change the fields, so one object can be adjusted and
// started again. The defaults describe a stationary 8-bit pass of four lines with three planes.
struct PassProgram {
  uint8_t sensorCode = 2;      // 0x05 bits 6..7: 1 = 1200 dpi, 2 = 2400 dpi
  uint32_t windowUnits = 2592; // 0x85 - 0x82
  uint16_t resolution = 2400;  // 0x2C
  uint32_t planes = 3;
  bool sixteenBit = false;
  uint32_t lines = 4;
  uint32_t periodTicks = 3636;  // 0x7D
  uint8_t lineRepeat = 0;       // 0x1D bits 0..4
  // Entry c drives raw plane (c + 1) % 3, so 1280 belongs to plane 0. Start indexes three entries
  // unchecked.
  std::vector<uint32_t> onTicks = {2600, 2600, 1280};  // 0x8A, 0x8D, 0x90
  bool greyExposure = false;    // 0x60 bit 2
  bool moving = false;
  uint8_t primaryCode = 3;      // 0xA0 bits 0..2
  uint8_t secondaryCode = 2;    // 0xA0 bits 3..5
  uint8_t dividerCode = 0;
  // The last entry sets the scanning pace: a line of 3 * 3636 = 10908 ticks over 1363 * 8 ticks
  // per full step moves about one full step.
  std::vector<uint16_t> primaryTable = {1363, 1363, 1363, 1363};
  std::vector<uint16_t> secondaryTable;
  bool fastFeed = false;
  uint32_t feedCount = 0;
  uint16_t startMicrosteps = 0;
  bool shading = false;
  bool unity16384 = true;
  uint8_t timingMode = 0;       // 0x06 bits 5..7 (2: timer divider 8, no block skipping)
  bool lamp = true;
  std::vector<uint16_t> gains = {41, 41, 41};      // AFE 2..4
  std::vector<uint16_t> offsets = {0, 0, 0};       // AFE 5..7

  // Multiplies before dividing to keep the fraction: 1296 * 800 / 1200 = 864.
  uint32_t SamplesPerSegment() const { return windowUnits * resolution / (sensorCode == 1 ? 1200 : 2400); }
  uint32_t LineBytes() const { return planes * 3 * SamplesPerSegment() * (sixteenBit ? 2 : 1); }

  // Writes everything and starts the pass.
  bool Start(SimWire& wire) const {
    const uint8_t format = planes == 3 ? (sixteenBit ? 4 : 0) : (sixteenBit ? 6 : 2);
    bool ok = wire.Write({{0x0B, 0x6C}, {0x06, static_cast<uint8_t>((timingMode << 5) | (unity16384 ? 0x08 : 0x00))},
                          {0x05, static_cast<uint8_t>(sensorCode << 6)},
                          {0x04, static_cast<uint8_t>(format << 4)},
                          {0x0C, static_cast<uint8_t>(planes - 1)},
                          {0x1D, lineRepeat},
                          {0x60, static_cast<uint8_t>(greyExposure ? 0x04 : 0x00)},
                          {0x1C, dividerCode},
                          {0xA0, static_cast<uint8_t>(primaryCode | (secondaryCode << 3))},
                          {0x03, static_cast<uint8_t>(lamp ? 0x10 : 0x00)},
                          {0x02, static_cast<uint8_t>((moving ? 0x10 : 0) | (fastFeed ? 0x08 : 0))},
                          {0x01, static_cast<uint8_t>(shading ? 0x20 : 0x00)}}) == Status::Ok;
    // 0x25 counts each plane separately, so 4 lines of 3 planes give 12. The && chain stops at the
    // first failed write.
    ok = ok && wire.Write16(0x80, 175) == Status::Ok && wire.Write24(0x82, 175) == Status::Ok &&
         wire.Write24(0x85, 175 + windowUnits) == Status::Ok &&
         wire.Write16(0x2C, resolution) == Status::Ok &&
         wire.Write24(0x25, lines * planes) == Status::Ok &&
         wire.Write24(0x7D, periodTicks) == Status::Ok &&
         wire.Write24(0x8A, onTicks[0]) == Status::Ok && wire.Write24(0x8D, onTicks[1]) == Status::Ok &&
         wire.Write24(0x90, onTicks[2]) == Status::Ok && wire.Write24(0x3D, feedCount) == Status::Ok &&
         wire.Write16(0xA2, startMicrosteps) == Status::Ok;
    for (uint8_t e = 0; e < 3 && ok; ++e) {
      ok = wire.WriteAfe(static_cast<uint8_t>(2 + e), gains[e]) == Status::Ok &&
           wire.WriteAfe(static_cast<uint8_t>(5 + e), offsets[e]) == Status::Ok;
    }
    const uint32_t primaryAreas[3] = {0x10000000, 0x10004000, 0x10008000};
    const uint16_t primaryLengths[3] = {0xA4, 0xAA, 0xAC};
    // All three areas get the same table, and the lengths count entries, not bytes.
    for (int i = 0; i < 3 && ok; ++i) {
      ok = wire.WriteWords(primaryAreas[i], primaryTable) == Status::Ok &&
           wire.Write16(primaryLengths[i], static_cast<uint32_t>(primaryTable.size())) == Status::Ok;
    }
    // With an empty table nothing is written here, so a table from an earlier Start on the same
    // scanner stays in place.
    if (!secondaryTable.empty()) {
      ok = ok && wire.WriteWords(0x1000C000, secondaryTable) == Status::Ok &&
           wire.WriteWords(0x10010000, secondaryTable) == Status::Ok &&
           wire.Write16(0xAE, static_cast<uint32_t>(secondaryTable.size())) == Status::Ok &&
           wire.Write16(0xB0, static_cast<uint32_t>(secondaryTable.size())) == Status::Ok;
    }
    // The enable bit goes in only after all settings, and the trigger last. The shading bit is
    // repeated because this write replaces the whole register.
    return ok && wire.Write({{0x01, static_cast<uint8_t>((shading ? 0x20 : 0x00) | 0x01)}}) == Status::Ok &&
           wire.Write({{0x0F, 0xFF}}) == Status::Ok;
  }
};

}  // namespace kvrsim::testing
