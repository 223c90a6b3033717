// The scanner's mechanical and optical layout, in inches.
#pragma once

namespace kvrsim::flatbed {

inline constexpr double kStepsPerInch = 600;            // full motor steps per inch
inline constexpr double kSixteenthsPerInch = 16 * kStepsPerInch;
// From home: the housing under the home cover, then the white calibration
// strip, then the document glass, whose top edge is the document's top edge.
// The calibration's pre-move ends 112.5 or 125 full steps out, on the strip;
// the glass starts 387 full steps out, where the first line of a 600 or
// 1200 dpi scan without top offset lies. (The white capture of a 2400 dpi
// calibration runs on to 540 full steps, over the glass: the trimmed mean
// of the white reference drops its darker lines.)
inline constexpr double kStripStartInches = 0.15;
inline constexpr double kDocumentTopInches = 387 / kStepsPerInch;
inline constexpr double kStripEndInches = kDocumentTopInches;
inline constexpr double kStripReflectance = 0.92;
inline constexpr double kHousingReflectance = 0.10;
// The end stop: the carriage cannot travel further from home.
inline constexpr double kMaxTravelInches = 14.0;
// The document glass, from its top-left corner: no document larger than
// this can lie on it.
inline constexpr double kGlassWidthMm = 307;
inline constexpr double kGlassLengthMm = 320;
// Across: three sensor segments side by side, each 4.32 inches on the
// NQ4471 (10368 pixels at 2400 dpi; Options::segmentPixels); the document's
// left edge lies this far from the first pixel.
inline constexpr double kDocumentLeftInches = 0.85;

}  // namespace kvrsim::flatbed
