#include "calibration/ReferenceCapture.h"

#include <new>

#include "calibration/Statistics.h"

namespace kvr {

namespace {

// What the two references differ in: how their pass runs and how their
// lines are reduced to one.
struct ReferenceRecipe {
  CaptureKind kind;
  LampState lamp;
  int32_t fewestLines;  // the trimmed mean needs a window of one line: two lines
  bool trimmed;
};

constexpr ReferenceRecipe RecipeOf(ReferenceKind kind) {
  return kind == ReferenceKind::White
             ? ReferenceRecipe{CaptureKind::Shading, LampState::On, 2, true}
             : ReferenceRecipe{CaptureKind::Stationary, LampState::Off, 1, false};
}

// New reference lines of rawPixels values: three for colour (red, green,
// blue), one for grey; null on a failed allocation.
bool TakeLines(uint32_t count, uint32_t rawPixels, ReferenceLine* lines) {
  try {
    for (uint32_t i = 0; i < count; ++i)
      lines[i] = std::make_shared<std::vector<uint16_t>>(rawPixels);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

int CaptureReference(Device& device, const CaptureWindow& window, const CalibrationValues& values,
                     ReferenceKind kind, bool grey, int32_t lines, CapturedReferences& out) {
  const ReferenceRecipe recipe = RecipeOf(kind);
  if (window.band.rawPixels < 1 || lines < recipe.fewestLines) return 0;
  const Capture capture{.kind = recipe.kind, .lamp = recipe.lamp, .order = LineOrder::Raw,
                        .grey = grey, .bitsPerSample = 16, .lines = lines};
  const uint32_t count = grey ? 1 : 3;
  const auto rawPixels = static_cast<uint32_t>(window.band.rawPixels);
  ReferenceLine line[3];
  CaptureBuffer buffer;
  if (!TakeLines(count, rawPixels, line) || !buffer.Take(window, capture)) return 0;

  CaptureLines(device, window, capture, values, buffer);

  const auto n = static_cast<uint32_t>(lines);
  const uint32_t trimWindow = n / 2;
  int reduced = 0;
  if (grey) {
    reduced = recipe.trimmed
                  ? TrimmedColumnMeansGrey(buffer.Data(), n, rawPixels, trimWindow, line[0]->data())
                  : ColumnMeansGrey(buffer.Data(), n, rawPixels, line[0]->data());
  } else {
    // The statistics give the colours red, green, blue (raw planes 1, 2, 0).
    uint16_t* colours[3] = {line[0]->data(), line[1]->data(), line[2]->data()};
    reduced = recipe.trimmed
                  ? TrimmedColumnMeansColour(buffer.Data(), n, rawPixels, trimWindow, colours)
                  : ColumnMeansColour(buffer.Data(), n, rawPixels, colours);
  }
  if (!reduced) return 0;
  if (grey) {
    out.grey = std::move(line[0]);
  } else {
    out.colour = ColourReferences{std::move(line[0]), std::move(line[1]), std::move(line[2])};
  }
  return 1;
}

}  // namespace kvr
