#include "datapath/LineAcquisition.h"

#include <cstdint>

#include "datapath/LineReorder.h"
#include "device/RegisterProtocol.h"
#include "engine/ScanProgramming.h"
#include "platform/Clock.h"

namespace kvr {

namespace {

constexpr uint64_t kImageDataLimitMs = 60000;

// Bytes of `count` raw lines of the pass; 0 when they cannot be asked for
// in one transfer (negative count, no pass, too many bytes).
uint32_t BytesOfLines(const PassFormat& format, int32_t count) {
  if (count <= 0) return 0;
  const uint64_t bytes = static_cast<uint64_t>(count) * format.lineBytes;
  return bytes <= UINT32_MAX ? static_cast<uint32_t>(bytes) : 0;
}

// The one bulk read of `count` lines; nothing to read is a success.
int ReadWholeLines(Device& device, const PassFormat& format, void* buffer, int32_t count) {
  if (count == 0) return 1;
  const uint32_t bytes = BytesOfLines(format, count);
  if (bytes == 0 || buffer == nullptr) return 0;
  return ReadImageData(device, buffer, bytes);
}

}  // namespace

// Host thread (StartScan, calibration).
int StartPass(Device& device) {
  if (!WriteRegisterField(device, reg::PassEnable, 1)) return 0;
  if (!WriteRegister(device, reg::Start, reg::StartValue)) return 0;
  return WaitForImageData(device);
}

int WaitForImageData(Device& device) {
  // Phase 1: while the controller reports data pending, wait for it to
  // report data ready.
  const uint64_t pendingStartMs = platform::NowMs();
  uint8_t state = 0;
  if (!ReadRegister(device, reg::Status, &state)) return 0;
  while (!(state & status::ImageReady)) {
    if (!(state & status::ImagePending)) {
      // Phase 2: neither state; wait for the buffered byte count to move.
      const uint64_t countStartMs = platform::NowMs();
      for (;;) {
        uint32_t buffered = 0;
        if (!ReadRegister32(device, reg::ImageCount, &buffered)) return 0;
        if (buffered != 0) return 1;
        if (platform::NowMs() - countStartMs >= kImageDataLimitMs) return 0;
      }
    }
    if (platform::NowMs() - pendingStartMs >= kImageDataLimitMs) return 0;
    if (!ReadRegister(device, reg::Status, &state)) return 0;
  }
  return 1;
}

// Host thread (calibration) or the cache writer thread (image scan).
int ReadLines(Device& device, const PassFormat& format, void* buffer, int32_t count) {
  return ReadWholeLines(device, format, buffer, count);
}

// Host thread (calibration).
int ReadReorderedLines(Device& device, const PassFormat& format, void* buffer, int32_t count) {
  if (!ReadWholeLines(device, format, buffer, count)) return 0;
  const uint32_t lineBytes = format.lineBytes;
  const uint32_t channels = format.planes;
  const uint32_t eightBit = format.sampleBytes == 1 ? 1 : 0;
  auto* line = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < count; ++i, line += lineBytes) {
    // A line that cannot be reordered stays in raw order.
    if (format.planes != 1) {
      ReorderColourLine(line, lineBytes, channels, eightBit);
    } else {
      ReorderGreyLine(line, lineBytes, channels, eightBit);
    }
  }
  return 1;
}

int EndPass(Device& device) {
  return WriteRegisterField(device, reg::PassEnable, 0);
}

}  // namespace kvr
