/*
 * Turns the caller's arguments into one flat settings record, with pixel format, raw line geometry
 * and exposure defaults worked out as the call is stored. The derivation runs in a fixed order and
 * stops at the first refusal, so a record can mix new fields with older ones. Reporting later
 * reads that record and needs no model profile. Calibration offsets and exposures follow the
 * record only when the derivation reaches its end.
 */
#include "api/ScanSettings.h"

#include "api/Library.h"
#include "engine/PixelFormats.h"
#include "device/ModelProfile.h"

namespace kvr {

namespace {

// These front-end defaults are the same at any resolution; the exposures and line periods come
// from the profile.
constexpr uint16_t kDefaultAfeGain = 41;
constexpr uint16_t kDefaultAfeOffset = 128;
constexpr uint16_t kDefaultAfeOffsetIndex = 127;

// Products of caller-given sizes are formed in 64 bits; the stored field
// keeps the low 32 bits, as an int32 product would, without overflowing.
int32_t Low32(int64_t value) { return static_cast<int32_t>(value); }

// The request derived from the previous one `s`: the area first, then the
// pixel format, the band geometry and the defaults; 0 where it stops.
int DeriveRequest(const ModelProfile& profile, ScanSettings& s, int32_t mode, uint32_t resolution, int32_t left, int32_t top,
                  int32_t pixelsPerLine, int32_t lineCount, int32_t gamma) {
  // The request is stored before anything is validated.
  s.resolution = resolution;
  s.leftOffset = left;
  s.topOffset = top;
  s.pixelsPerLine = pixelsPerLine;
  s.lineCount = lineCount;
  s.gamma = gamma;

  // A refusal here leaves the new area beside the previous call's format, band geometry and
  // defaults.
  const PixelFormat* format = FormatForMode(mode);
  if (format == nullptr) return 0;
  s.isGrey = format->isGrey;
  s.bitsPerPixel = format->bitsPerPixel;
  s.bitsPerSample = format->bitsPerSample;
  // A width of 1000000000 at 3 bytes per pixel gives 3000000000, stored as -1294967296.
  s.bytesPerLine = Low32(int64_t{pixelsPerLine} * format->bytesPerPixel);

  // A refusal here comes after the format was replaced, so rawLineBytes still reflects the format
  // and band of an earlier call, or 0 if none got this far.
  const ResolutionRow* bandRow = BandRowOf(profile, resolution);
  if (bandRow == nullptr) return 0;
  const RawLineGeometry* band = bandRow->geometry;
  s.segmentPixels = band->segmentPixels;
  s.rawPixels = band->rawPixels;
  s.originOffset = band->originOffset;
  // Moves the left edge from the caller's origin to the raw line's: left 100 with an origin offset
  // of 20 gives 120.
  s.pixelOffset = Low32(int64_t{left} + band->originOffset);
  // Counts the band's full raw width, not the requested one. LinesPerBlock divides by it: 30000
  // bytes per raw line put 34 whole lines in a block.
  s.rawLineBytes = static_cast<uint32_t>(band->rawPixels * format->bytesPerPixel);

  for (int c = 0; c < 3; ++c) {
    s.afeGain[c] = kDefaultAfeGain;
    s.afeOffset[c] = kDefaultAfeOffset;
    s.afeOffsetIndex[c] = kDefaultAfeOffsetIndex;
  }

  const ExposureDefaults& defaults = ExposuresForResolution(profile, resolution);
  // Relies on isGrey having been set from this call's format above.
  s.linePeriod = s.isGrey ? defaults.greyLinePeriod : defaults.colourLinePeriod;
  s.exposureLimit = s.linePeriod;
  for (int c = 0; c < 3; ++c) s.exposure[c] = defaults.exposure[c];
  return 1;
}

}  // namespace

int StoreRequest(const ModelProfile& profile, ScanSettings& request,
                 CalibrationState& calibration, int32_t mode,
                 uint32_t resolution, int32_t left, int32_t top, int32_t pixelsPerLine,
                 int32_t lineCount, int32_t gamma) {
  ScanSettings next = request;
  const int stored =
      DeriveRequest(profile, next, mode, resolution, left, top, pixelsPerLine, lineCount, gamma);
  if (stored) {
    for (int c = 0; c < 3; ++c) {
      calibration.afeOffset[c] = next.afeOffset[c];
      calibration.exposure[c] = next.exposure[c];
    }
  }
  // Written back even after a refusal, which is how the partly derived record reaches the library
  // object.
  request = next;
  return stored;
}

int SetParameter(int32_t mode, uint32_t resolution, int32_t left, int32_t top,
                 int32_t pixelsPerLine, int32_t lineCount, int32_t gamma) {
  Library& library = TheLibrary();
  return StoreRequest(*library.device.profile, library.request, library.calibration, mode, resolution, left, top,
                      pixelsPerLine, lineCount, gamma);
}

int GetParameter(int32_t* resolution, int32_t* pixelsPerLine, int32_t* bytesPerLine,
                 int32_t* lineCount, int32_t* linesPerBlock) {
  return ReportGeometry(TheLibrary().request, resolution, pixelsPerLine, bytesPerLine, lineCount,
                        linesPerBlock);
}

// The bytes per line are formed afresh because the stored value can lag behind the width after a
// refused mode: 100 pixels at 3 bytes leave 300 stored, while a refused call for 200 pixels is
// reported as 600.
int ReportGeometry(const ScanSettings& request, int32_t* resolution, int32_t* pixelsPerLine,
                   int32_t* bytesPerLine, int32_t* lineCount, int32_t* linesPerBlock) {
  const ScanSettings& s = request;
  const PixelFormat* format = FormatOfSettings(s);
  if (format == nullptr) return 0;
  // A valid mode whose resolution was refused leaves no raw geometry to
  // divide by.
  if (s.rawLineBytes == 0) return 0;
  *resolution = static_cast<int32_t>(s.resolution);
  *pixelsPerLine = s.pixelsPerLine;
  *bytesPerLine = Low32(int64_t{s.pixelsPerLine} * format->bytesPerPixel);
  *lineCount = s.lineCount;
  *linesPerBlock = static_cast<int32_t>(LinesPerBlock(s));
  return 1;
}

}  // namespace kvr
