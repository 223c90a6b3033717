// Data files built into the library at build time, so that no file has to
// be found when a document is written: the sRGB ICC profile of archival
// PDFs (icc-profiles-free) and the glyphless font of the invisible text
// layer (Tesseract's pdf.ttf). Empty when the build did not find the file.
#pragma once

#include <cstdint>
#include <span>

namespace kvrdoc {

std::span<const uint8_t> SrgbProfile();
std::span<const uint8_t> GlyphlessFont();

}  // namespace kvrdoc
