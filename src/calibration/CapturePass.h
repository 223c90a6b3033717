// One calibration capture: lamp in the wanted state, a pass built from the
// capture's description and the calibration's current values, its lines
// read into a buffer, the pass ended. Shared by the searches and the
// reference captures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "device/Device.h"
#include "device/ResolutionTable.h"

namespace kvr {

// The values a calibration refines, as its next capture runs with them.
struct CalibrationValues {
  uint16_t afeGain[3] = {0, 0, 0};
  uint16_t afeOffset[3] = {0, 0, 0};
  uint16_t afeOffsetIndex[3] = {0, 0, 0};
  float linePeriod = 0.0f;
  float exposure[3] = {0.0f, 0.0f, 0.0f};
  float exposureLimit = 0.0f;
};

// Where every capture of one calibration reads: the calibration band's
// resolution row and raw window.
struct CaptureWindow {
  const ResolutionRow* row = nullptr;
  CalibrationBand band{};
};

enum class LampState { Off, On };
enum class LineOrder { Raw, Pixel };
// Stationary: carriage still (searches, dark reference). Shading: carriage
// moving at the fixed shading speed (white reference).
enum class CaptureKind { Stationary, Shading };

// One capture: how its pass runs and what its lines hold.
struct Capture {
  CaptureKind kind = CaptureKind::Stationary;
  LampState lamp = LampState::Off;
  LineOrder order = LineOrder::Raw;
  bool grey = false;
  int32_t bitsPerSample = 8;
  int32_t lines = 1;
  // Bytes of one raw line of the capture in `window`.
  uint32_t LineBytes(const CaptureWindow& window) const {
    const uint32_t planes = grey ? 1 : 3;
    const auto sampleBytes = static_cast<uint32_t>(bitsPerSample / 8);
    return window.band.rawPixels > 0
               ? static_cast<uint32_t>(window.band.rawPixels) * planes * sampleBytes
               : 0;
  }
};

// The capture's lines × raw line bytes, zeroed.
class CaptureBuffer {
 public:
  // False when the size is zero or the memory cannot be had.
  bool Take(const CaptureWindow& window, const Capture& capture);
  uint8_t* Data() { return bytes_.get(); }
  const uint8_t* Data() const { return bytes_.get(); }
  size_t Size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

// Runs `capture` in `window` with `values`. The buffer is cleared before the
// read, so a failed step leaves zeros rather than an earlier capture or
// uninitialised memory. A read that would not fit the buffer is not issued.
// The steps' results do not stop the capture; the result is 1 when the lines
// were read.
int CaptureLines(Device& device, const CaptureWindow& window, const Capture& capture,
                 const CalibrationValues& values, CaptureBuffer& buffer);

}  // namespace kvr
