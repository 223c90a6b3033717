// Tests that the model may be inspected from one thread while another drains
// a pass over the wire (the suite also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PassProgram.h"
#include "SimWire.h"
#include "VirtualScanner.h"

namespace kvrsim {
namespace {

using testing::PassProgram;
using testing::SimWire;

TEST(Concurrency, InspectionWhileAnotherThreadReadsImageData) {
  // Makes sure reads of image data on one thread and accessors on another give whole, ordered data.
  Options options;
  options.countingPattern = true;
  VirtualScanner scanner{options};
  SimWire wire{scanner};
  PassProgram pass;
  pass.moving = true;
  pass.lines = 60;
  ASSERT_TRUE(pass.Start(wire));
  std::atomic<bool> done{false};
  std::vector<uint8_t> data;
  std::thread reader([&] {
    SimWire own{scanner};
    for (int block = 0; block < 6; ++block) {
      const std::vector<uint8_t> part = own.ReadImage(10 * pass.LineBytes());
      data.insert(data.end(), part.begin(), part.end());
    }
    done = true;
  });
  uint64_t polls = 0;
  while (!done) {
    (void)scanner.Register(0x101);
    (void)scanner.CarriageInches();
    (void)scanner.ImageBytesBuffered();
    (void)scanner.LogSnapshot().size();
    ++polls;
  }
  reader.join();
  EXPECT_GT(polls, 0u);
  ASSERT_EQ(data.size(), 60u * pass.LineBytes());
  for (uint32_t line = 0; line < 60; ++line) {
    // Raw sample 0 of plane 0 is the last pixel of the plane.
    EXPECT_EQ(data[size_t{line} * pass.LineBytes()],
              CountingSample(line, 0, 3 * pass.SamplesPerSegment() - 1) & 0xFF);
  }
}

}  // namespace
}  // namespace kvrsim
