#include "calibration/Searches.h"

#include <algorithm>

#include "calibration/CapturePass.h"
#include "datapath/LineReorder.h"
#include "device/ModelProfile.h"

namespace kvr {

namespace {

// Both searches stop after this many captures, converged or not.
constexpr int kMaximumIterations = 15;

// Offset search: the mean dark level of a channel must end up in 6..7.
constexpr uint16_t kOffsetIndexMaximum = 511;
constexpr uint32_t kDarkLowest = 6;
constexpr uint32_t kDarkHighest = 7;
// The dark window runs from segment position 200 to 80 % of the segment.
constexpr uint32_t kDarkWindowFirst = 200;
constexpr double kDarkWindowEndFraction = 0.8;
// The offsets are judged on the green plane of the raw line (the third).
constexpr uint32_t kDarkPlane = kGreenPlane;

// Exposure search: the brightest group of a component must end up in 170..180.
constexpr float kExposureLowest = 0.01f;
constexpr uint32_t kPeakLowest = 170;
constexpr uint32_t kPeakHighest = 180;
constexpr uint32_t kExposureGroups = 351;

// Both searches capture single 8-bit colour lines with the carriage still:
// the offsets in the dark, raw; the exposures lit, in pixel order.
constexpr Capture kOffsetCapture{.kind = CaptureKind::Stationary, .lamp = LampState::Off,
                                 .order = LineOrder::Raw, .grey = false, .bitsPerSample = 8,
                                 .lines = 1};
constexpr Capture kExposureCapture{.kind = CaptureKind::Stationary, .lamp = LampState::On,
                                   .order = LineOrder::Pixel, .grey = false, .bitsPerSample = 8,
                                   .lines = 1};

struct DarkWindow {
  uint32_t first;  // segment position
  uint32_t end;    // one past the last
};

DarkWindow DarkWindowOf(const CalibrationBand& band) {
  const uint32_t segment = static_cast<uint32_t>(band.rawPixels) / 3;
  return {kDarkWindowFirst, static_cast<uint32_t>(segment * kDarkWindowEndFraction)};
}

// Mean 8-bit dark level of AFE channel e over the window: the green plane,
// plane indexes 3m + e.
uint32_t DarkMean(const uint8_t* line, const CalibrationBand& band, const DarkWindow& window,
                  uint32_t channel) {
  const uint8_t* plane = line + size_t{kDarkPlane} * static_cast<uint32_t>(band.rawPixels);
  uint32_t sum = 0;
  for (uint32_t m = window.first; m < window.end; ++m) sum += plane[3 * m + channel];
  return sum / (window.end - window.first);
}

// Largest group mean of component c over every captured, reordered line.
uint32_t Peak(const uint8_t* lines, const CaptureWindow& window, uint32_t component) {
  const CalibrationBand& band = window.band;
  const uint32_t groupPixels = static_cast<uint32_t>(band.pixelsPerLine) / kExposureGroups;
  const uint32_t firstPixel = static_cast<uint32_t>(band.pixelOffset);
  const uint32_t lineBytes = kExposureCapture.LineBytes(window);
  uint32_t peak = 0;
  for (int32_t lineIndex = 0; lineIndex < kExposureCapture.lines; ++lineIndex) {
    const uint8_t* line = lines + size_t{lineBytes} * static_cast<uint32_t>(lineIndex);
    for (uint32_t g = 0; g < kExposureGroups; ++g) {
      const uint8_t* pixel = line + 3 * size_t{firstPixel + g * groupPixels};
      uint32_t sum = 0;
      for (uint32_t k = 0; k < groupPixels; ++k) sum += pixel[3 * k + component];
      peak = std::max(peak, sum / groupPixels);
    }
  }
  return peak;
}

// The geometry the windows need: a whole dark window inside each segment, at
// least one pixel per exposure group and every group inside the line.
bool OffsetGeometryUsable(const CalibrationBand& band) {
  if (band.rawPixels < 3) return false;
  const DarkWindow window = DarkWindowOf(band);
  return window.end > window.first;
}

bool ExposureGeometryUsable(const CalibrationBand& band) {
  if (band.rawPixels < 3 || band.pixelOffset < 0) return false;
  if (band.pixelsPerLine < static_cast<int32_t>(kExposureGroups)) return false;
  const uint64_t groupPixels = static_cast<uint32_t>(band.pixelsPerLine) / kExposureGroups;
  const uint64_t endPixel = static_cast<uint64_t>(band.pixelOffset) + kExposureGroups * groupPixels;
  return endPixel <= static_cast<uint32_t>(band.rawPixels);
}

}  // namespace

int SearchAfeOffsets(Device& device, const CaptureWindow& capture, CalibrationValues& working) {
  if (!OffsetGeometryUsable(capture.band)) return 0;
  CaptureBuffer buffer;
  if (!buffer.Take(capture, kOffsetCapture)) return 0;
  const DarkWindow window = DarkWindowOf(capture.band);

  uint16_t lower[3] = {0, 0, 0};
  uint16_t upper[3] = {kOffsetIndexMaximum, kOffsetIndexMaximum, kOffsetIndexMaximum};
  bool done[3] = {false, false, false};
  for (int iteration = 0;;) {
    CaptureLines(device, capture, kOffsetCapture, working, buffer);
    for (uint32_t e = 0; e < 3; ++e) {
      if (done[e]) continue;
      const uint32_t mean = DarkMean(buffer.Data(), capture.band, window, e);
      const uint16_t current = working.afeOffsetIndex[e];
      uint16_t next = current;
      if (mean > kDarkHighest) {
        lower[e] = current;
        next = static_cast<uint16_t>((current + upper[e]) / 2);
      } else if (mean < kDarkLowest) {
        upper[e] = current;
        next = static_cast<uint16_t>((lower[e] + current) / 2);
      } else {
        done[e] = true;
        continue;
      }
      working.afeOffsetIndex[e] = next;
      working.afeOffset[e] = device.profile->offsetDacMap[std::min<uint16_t>(next, kOffsetIndexMaximum)];
    }
    if (done[0] && done[1] && done[2]) break;
    if (++iteration >= kMaximumIterations) break;
  }
  return 1;
}

int SearchExposures(Device& device, const CaptureWindow& capture, CalibrationValues& working) {
  if (!ExposureGeometryUsable(capture.band)) return 0;
  CaptureBuffer buffer;
  if (!buffer.Take(capture, kExposureCapture)) return 0;

  float lower[3] = {kExposureLowest, kExposureLowest, kExposureLowest};
  float upper[3] = {working.exposureLimit, working.exposureLimit, working.exposureLimit};
  bool done[3] = {false, false, false};
  for (int iteration = 0;;) {
    CaptureLines(device, capture, kExposureCapture, working, buffer);
    for (uint32_t c = 0; c < 3; ++c) {
      if (done[c]) continue;
      const uint32_t peak = Peak(buffer.Data(), capture, c);
      const float current = working.exposure[c];
      if (peak > kPeakHighest) {
        upper[c] = current;
        working.exposure[c] = (lower[c] + current) * 0.5f;
      } else if (peak < kPeakLowest) {
        lower[c] = current;
        working.exposure[c] = (current + upper[c]) * 0.5f;
      } else {
        done[c] = true;
      }
    }
    if (done[0] && done[1] && done[2]) break;
    if (++iteration >= kMaximumIterations) break;
  }
  return 1;
}

}  // namespace kvr
