/*
 * Turns a 16-bit calibration capture into one averaged value per raw sample position, giving three
 * reference lines in colour or one in grey. Both captures take the same path: check the geometry,
 * allocate, run the pass, average each column, then move the results into `working`. The caller
 * must set the mode, line count and line bytes in `working` before each call. A return of 0 leaves
 * the references in `working` as they were.
 */
#include "calibration/ReferenceCapture.h"

#include <new>

#include "calibration/CapturePass.h"
#include "calibration/Statistics.h"

namespace kvr {

namespace {

// The references of one capture: three for colour (components 0, 1, 2 =
// raw planes 1, 2, 0), one for grey.
struct NewReferences {
  ReferenceLine line[3];
  int count = 0;

  // Needs a positive rawPixels, which the geometry check ensures; a negative one would cast to a
  // huge size.
  bool Take(const ScanSettings& working) {
    count = working.isGrey == 0 ? 3 : 1;
    try {
      for (int c = 0; c < count; ++c)
        line[c] = std::make_shared<std::vector<uint16_t>>(static_cast<uint32_t>(working.rawPixels));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
};

// Capture lines are 16-bit raw lines of the scan's own mode.
bool CaptureGeometryUsable(const ScanSettings& working) {
  if (working.rawPixels < 1 || working.lineCount < 1) return false;
  // Three 16-bit samples per position in colour, one in grey: 1000 positions need exactly 6000 or
  // 2000 bytes. The averaging calls are given no line length, so a differing one is refused.
  const uint32_t bytesPerPosition = working.isGrey == 0 ? 6 : 2;
  return working.rawLineBytes == bytesPerPosition * static_cast<uint32_t>(working.rawPixels);
}

}  // namespace

int CaptureDarkReference(Device& device, ScanSettings& working) {
  if (!CaptureGeometryUsable(working)) return 0;
  NewReferences references;
  CaptureBuffer buffer;
  // Allocating first means a memory shortage returns before the lamp or carriage is touched.
  if (!references.Take(working) || !buffer.Take(working)) return 0;

  CaptureLines(device, working, PassKind::Stationary, LampState::Off, LineOrder::Raw, buffer);

  const uint32_t lines = static_cast<uint32_t>(working.lineCount);
  const uint32_t rawPixels = static_cast<uint32_t>(working.rawPixels);
  if (working.isGrey == 0) {
    uint16_t* out[3] = {references.line[0]->data(), references.line[1]->data(),
                        references.line[2]->data()};
    if (!ColumnMeansColour(buffer.Data(), lines, rawPixels, out)) return 0;
    for (int c = 0; c < 3; ++c) working.darkReference[c] = std::move(references.line[c]);
  } else {
    if (!ColumnMeansGrey(buffer.Data(), lines, rawPixels, references.line[0]->data())) return 0;
    working.darkReferenceGrey = std::move(references.line[0]);
  }
  return 1;
}

int CaptureWhiteReference(Device& device, ScanSettings& working) {
  // The trimmed mean needs a window of at least one line: two lines or more.
  if (!CaptureGeometryUsable(working) || working.lineCount < 2) return 0;
  NewReferences references;
  CaptureBuffer buffer;
  if (!references.Take(working) || !buffer.Take(working)) return 0;

  CaptureLines(device, working, PassKind::Shading, LampState::On, LineOrder::Raw, buffer);

  const uint32_t lines = static_cast<uint32_t>(working.lineCount);
  const uint32_t rawPixels = static_cast<uint32_t>(working.rawPixels);
  // Half the lines, rounded down: 9 lines give a window of 4.
  const uint32_t window = lines / 2;
  if (working.isGrey == 0) {
    uint16_t* out[3] = {references.line[0]->data(), references.line[1]->data(),
                        references.line[2]->data()};
    if (!TrimmedColumnMeansColour(buffer.Data(), lines, rawPixels, window, out)) return 0;
    // Reached only once all three components are averaged, so old and new references never mix.
    for (int c = 0; c < 3; ++c) working.whiteReference[c] = std::move(references.line[c]);
  } else {
    if (!TrimmedColumnMeansGrey(buffer.Data(), lines, rawPixels, window,
                                references.line[0]->data()))
      return 0;
    working.whiteReferenceGrey = std::move(references.line[0]);
  }
  return 1;
}

}  // namespace kvr
