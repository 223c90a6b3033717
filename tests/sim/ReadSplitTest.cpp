// A host may split one bulk read of image data into pieces (libusb does, in
// 16 KiB URBs, where the kernel can only continue transfers). The scanner's
// images and its device time must not depend on that split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Flatbed.h"
#include "PassProgram.h"
#include "SimWire.h"
#include "VirtualScanner.h"

namespace kvrsim {
namespace {

using testing::PassProgram;
using testing::SimWire;

constexpr uint32_t kWhole = UINT32_MAX;

struct Scanned {
  std::vector<uint8_t> image;
  uint32_t lineBytes = 0;
  int64_t carriage = 0;
  double deviceMs = 0;
};

// Reads `count` image bytes after one header, in transfers of at most
// `piece` bytes; appends them to `out`.
bool ReadBlock(VirtualScanner& scanner, SimWire& wire, uint32_t count, uint32_t piece,
               std::vector<uint8_t>& out) {
  if (wire.Header(0, 0x10000000, count) != Status::Ok) return false;
  const size_t at = out.size();
  out.resize(at + count);
  for (uint32_t done = 0; done < count;) {
    const uint32_t ask = std::min(piece, count - done);
    const Result result = scanner.BulkIn(out.data() + at + done, ask);
    if (result.status != Status::Ok || result.transferred != ask) return false;
    done += ask;
  }
  return true;
}

// A scan as a host runs it over the wire, on the chart's horizontal bars: a
// moving reference pass that the host ends once it has the lines it needs
// (the carriage stops where it is then), and the moving image pass from
// there, both read in blocks of eight lines.
Scanned Scan(uint32_t piece) {
  Options options;
  options.logCapacity = 0;
  VirtualScanner scanner{options};
  SimWire wire{scanner};
  const double startInches = flatbed::kDocumentTopInches + 4.0;
  scanner.SetCarriageMicrosteps(static_cast<int64_t>(startInches * flatbed::kSixteenthsPerInch));

  PassProgram pass;
  pass.moving = true;
  pass.resolution = 600;
  const uint32_t block = 8 * pass.LineBytes();
  Scanned scanned;
  scanned.lineBytes = pass.LineBytes();
  const auto readBlocks = [&](int blocks) {
    for (int b = 0; b < blocks; ++b) {
      if (!ReadBlock(scanner, wire, block, piece, scanned.image)) return false;
    }
    return true;
  };
  pass.lines = 40;
  const bool reference = pass.Start(wire) && readBlocks(3) && wire.Write({{0x01, 0x00}}) == Status::Ok &&
                         wire.WaitMotorIdle() > 0;
  pass.lines = 48;
  const bool image = reference && pass.Start(wire) && readBlocks(6) &&
                     wire.Write({{0x01, 0x00}}) == Status::Ok && wire.WaitMotorIdle() > 0;
  EXPECT_TRUE(image) << "pieces of " << piece << " bytes";
  scanned.carriage = scanner.CarriageMicrosteps();
  scanned.deviceMs = scanner.DeviceTimeMs();
  return scanned;
}

TEST(ReadSplit, ImagesAndDeviceTimeDoNotDependOnHowReadsAreSplit) {
  const Scanned whole = Scan(kWhole);
  ASSERT_EQ(whole.image.size(), 72u * whole.lineBytes);
  // 16 KiB URBs, and pieces that end inside lines at no fixed place.
  for (const uint32_t piece : {16384u, 4093u}) {
    const Scanned split = Scan(piece);
    size_t differing = 0;
    for (size_t i = 0; i < whole.image.size() && i < split.image.size(); ++i)
      differing += whole.image[i] != split.image[i];
    EXPECT_TRUE(split.image == whole.image)
        << "pieces of " << piece << " bytes change " << differing << " of " << whole.image.size() << " bytes";
    EXPECT_EQ(split.carriage, whole.carriage) << "pieces of " << piece << " bytes";
    EXPECT_EQ(split.deviceMs, whole.deviceMs) << "pieces of " << piece << " bytes";
  }
}

}  // namespace
}  // namespace kvrsim
