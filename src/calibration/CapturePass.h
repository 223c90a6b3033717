// One calibration capture: lamp in the wanted state, a pass built from the
// working settings, its lines read into a buffer, the pass ended. Shared by
// the searches and the reference captures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "api/ScanSettings.h"
#include "device/Device.h"

namespace kvr {

// rawLineBytes × lineCount bytes of the working settings, zeroed.
class CaptureBuffer {
 public:
  // False when the size is zero or the memory cannot be had.
  bool Take(const ScanSettings& working);
  uint8_t* Data() { return bytes_.get(); }
  const uint8_t* Data() const { return bytes_.get(); }
  size_t Size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

enum class LampState { Off, On };
enum class LineOrder { Raw, Pixel };
// Stationary: carriage still (searches, dark reference). Shading: carriage
// moving at the fixed shading speed (white reference).
enum class PassKind { Stationary, Shading };

// Runs one capture of working.lineCount lines. The buffer is cleared before
// the read, so a failed step leaves zeros rather than an earlier capture or
// uninitialised memory. A read that would not fit the buffer is not issued.
// The steps' results do not stop the capture; the result is 1 when the lines
// were read.
int CaptureLines(Device& device, const ScanSettings& working, PassKind kind, LampState lamp,
                 LineOrder order, CaptureBuffer& buffer);

inline int CaptureStationaryLines(Device& device, const ScanSettings& working, LampState lamp,
                                  LineOrder order, CaptureBuffer& buffer) {
  return CaptureLines(device, working, PassKind::Stationary, lamp, order, buffer);
}

}  // namespace kvr
