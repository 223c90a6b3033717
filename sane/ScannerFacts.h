// What the backend's options offer: the glass and the scannable resolutions.
#pragma once

namespace kvrsane {

inline constexpr double kGlassWidthMm = 216.0;
inline constexpr double kGlassHeightMm = 297.0;
inline constexpr int kResolutionsDpi[] = {200, 300, 600, 1200, 2400};

}  // namespace kvrsane
