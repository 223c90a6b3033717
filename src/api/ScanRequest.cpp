/*
 * Keeps the caller's scan arguments in stages, so that a refused call still leaves a trace, and
 * reports line and block sizes from what is stored. Storing a request also resets calibration
 * values, but only once both mode and resolution have passed. The library-level entry points add
 * nothing but the library object's own records.
 */
#include "api/ScanRequest.h"

#include "api/Library.h"
#include "device/ModelProfile.h"
#include "engine/PixelFormats.h"
#include "engine/ScanPlan.h"

namespace kvr {

int StoreRequest(const ModelProfile& profile, ScanRequest& request,
                 CalibrationState& calibration, int32_t mode, uint32_t resolution, int32_t left,
                 int32_t top, int32_t pixelsPerLine, int32_t lineCount, int32_t gamma) {
  const RequestedScan call{mode, {resolution, left, top, pixelsPerLine, lineCount, gamma}};
  request.area = call.area;
  if (FormatForMode(mode) == nullptr) return 0;
  request.withMode = call;
  if (BandRowOf(profile, resolution) == nullptr) return 0;
  request.accepted = call;
  const FrontEndDefaults frontEnd = FrontEndDefaultsOf(profile, call);
  // Reached by accepted calls alone, so a refused one leaves the refined offsets and exposures in
  // place. The white and dark references are not touched.
  for (int c = 0; c < 3; ++c) {
    calibration.afeOffset[c] = frontEnd.afeOffset[c];
    calibration.exposure[c] = frontEnd.exposure[c];
  }
  return 1;
}

int SetParameter(int32_t mode, uint32_t resolution, int32_t left, int32_t top,
                 int32_t pixelsPerLine, int32_t lineCount, int32_t gamma) {
  Library& library = TheLibrary();
  return StoreRequest(*library.device.profile, library.request, library.calibration, mode,
                      resolution, left, top, pixelsPerLine, lineCount, gamma);
}

int GetParameter(int32_t* resolution, int32_t* pixelsPerLine, int32_t* bytesPerLine,
                 int32_t* lineCount, int32_t* linesPerBlock) {
  const Library& library = TheLibrary();
  return ReportGeometry(library.request, *library.device.profile, resolution, pixelsPerLine,
                        bytesPerLine, lineCount, linesPerBlock);
}

int ReportGeometry(const ScanRequest& request, const ModelProfile& profile, int32_t* resolution,
                   int32_t* pixelsPerLine, int32_t* bytesPerLine, int32_t* lineCount,
                   int32_t* linesPerBlock) {
  // Format and sizes may stem from different calls. After a refused mode, the width is the refused
  // call's and the format the earlier one's: 100 pixels at 3 bytes each are reported as 300 bytes
  // per line.
  const PixelFormat* format = FormatForMode(request.withMode.mode);
  if (format == nullptr) return 0;
  // A valid mode whose resolution was refused leaves no raw line to count
  // the block in.
  const CacheBlocks blocks = CacheBlocksOf(request, profile);
  if (blocks.linesPerBlock == 0) return 0;
  const RequestedArea& area = request.area;
  *resolution = static_cast<int32_t>(area.resolution);
  *pixelsPerLine = area.pixelsPerLine;
  // Formed in 64 bits; the low 32 bits are reported, as an int32 product.
  *bytesPerLine = static_cast<int32_t>(int64_t{area.pixelsPerLine} * format->bytesPerPixel);
  *lineCount = area.lineCount;
  *linesPerBlock = static_cast<int32_t>(blocks.linesPerBlock);
  return 1;
}

}  // namespace kvr
