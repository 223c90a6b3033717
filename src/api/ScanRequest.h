// What SetParameter stored, and nothing derived from it (ScanRequest), and
// what calibration refines and keeps from one scan to the next
// (CalibrationState). The library object holds one of each; a scan's
// numbers are derived from the request and the model profile by PlanScan
// (engine/ScanPlan.h).
#pragma once

#include <KVRScanSDK.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kvr {

struct ModelProfile;

// The area and resolution arguments of one SetParameter call.
struct RequestedArea {
  uint32_t resolution = 0;
  int32_t left = 0;
  int32_t top = 0;
  int32_t pixelsPerLine = 0;
  int32_t lineCount = 0;
  int32_t gamma = 0;
  bool operator==(const RequestedArea&) const = default;
};

// One SetParameter call: its mode (-1: none) and its area.
struct RequestedScan {
  int32_t mode = -1;
  RequestedArea area;
};

// What SetParameter stored. A call stores its area before anything is
// checked, itself with its mode once the mode is one of the four, and
// itself as the accepted call once its resolution has a band in the
// profile; a call refused on the way leaves the later parts to the calls
// before it. Replaced whole by each SetParameter, read by everything else.
struct ScanRequest {
  RequestedArea area;      // the last call's
  RequestedScan withMode;  // the last call whose mode is one of the four
  RequestedScan accepted;  // the last call accepted whole
};

// A calibration reference line: one unsigned 16-bit value per raw sample
// position of one plane. Shared ownership: the calibration state, a
// calibration's new references and the shading upload may hold the same
// line; it is released with its last holder.
using ReferenceLine = std::shared_ptr<std::vector<uint16_t>>;

// The reference lines of a colour scan, by colour. Raw plane 0 carries
// blue, plane 1 red and plane 2 green.
struct ColourReferences {
  ReferenceLine red;
  ReferenceLine green;
  ReferenceLine blue;
};

// What calibration refines and the next scan's calibration starts from:
// the front-end offsets and exposures (reset to the defaults by an
// accepted SetParameter) and the references of the last calibration of
// each kind (kept until the next one replaces them).
struct CalibrationState {
  uint16_t afeOffset[3] = {0, 0, 0};
  float exposure[3] = {0.0f, 0.0f, 0.0f};
  ColourReferences white;
  ColourReferences dark;
  ReferenceLine whiteGrey;
  ReferenceLine darkGrey;
};

// SetParameter's work on the library object's records: the new request
// from the previous one and the call, and, when the call is accepted, the
// calibration's offsets and exposures reset to the defaults of its
// resolution. Returns 1 when the call was accepted.
int StoreRequest(const ModelProfile& profile, ScanRequest& request,
                 CalibrationState& calibration, int32_t mode, uint32_t resolution, int32_t left,
                 int32_t top, int32_t pixelsPerLine, int32_t lineCount, int32_t gamma);
// What GetParameter reports for `request`; 0 (nothing written) when it
// holds no pixel format or no accepted call.
int ReportGeometry(const ScanRequest& request, const ModelProfile& profile, int32_t* resolution,
                   int32_t* pixelsPerLine, int32_t* bytesPerLine, int32_t* lineCount,
                   int32_t* linesPerBlock);

// The export SetParameter with its fixed gamma (16) as the seventh value,
// and GetParameter, on the library object's request.
int SetParameter(int32_t mode, uint32_t resolution, int32_t left, int32_t top,
                 int32_t pixelsPerLine, int32_t lineCount, int32_t gamma);
int GetParameter(int32_t* resolution, int32_t* pixelsPerLine, int32_t* bytesPerLine,
                 int32_t* lineCount, int32_t* linesPerBlock);

}  // namespace kvr
