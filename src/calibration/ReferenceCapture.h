// Capture of the white reference (lamp on, carriage moving over the white
// strip, trimmed column means) and the dark reference (lamp off, carriage
// still, plain column means), in 16 bits in the scan's own colour or grey.
#pragma once

#include <cstdint>

#include "api/ScanRequest.h"
#include "calibration/CapturePass.h"
#include "device/Device.h"

namespace kvr {

enum class ReferenceKind { White, Dark };

// The lines of one reference capture: three colours, or one grey line.
struct CapturedReferences {
  ColourReferences colour;
  ReferenceLine grey;
};

// Captures `lines` lines of the reference `kind` in `window` with `values`
// and puts the new reference lines into `out` (colour or grey, as `grey`
// says); 0, with `out` untouched, when the window or buffers cannot be had.
int CaptureReference(Device& device, const CaptureWindow& window, const CalibrationValues& values,
                     ReferenceKind kind, bool grey, int32_t lines, CapturedReferences& out);

}  // namespace kvr
