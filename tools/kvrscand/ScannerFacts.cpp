/*
 * Answers lookups by walking the constant tables and comparing exactly, so case matters in names.
 * The rows live as long as the program, and callers may keep the pointers and references.
 */
#include "ScannerFacts.h"

#include <algorithm>

namespace kvrscand {

const ColorModeRow* FindColorMode(std::string_view name) {
  for (const ColorModeRow& row : kColorModes)
    if (row.name == name) return &row;
  return nullptr;
}

const DocumentFormatRow* FindDocumentFormat(std::string_view mimeType) {
  for (const DocumentFormatRow& row : kDocumentFormats)
    if (row.mimeType == mimeType) return &row;
  return nullptr;
}

// Returns a reference and so needs a row for any value: one the table lacks gets the first row,
// JPEG.
const DocumentFormatRow& FormatRow(DocumentFormat format) {
  for (const DocumentFormatRow& row : kDocumentFormats)
    if (row.format == format) return row;
  return kDocumentFormats[0];
}

OfferedFormats AllFormats() {
  OfferedFormats all;
  for (const DocumentFormatRow& row : kDocumentFormats) all.push_back(row.format);
  return all;
}

bool Offers(const OfferedFormats& offered, DocumentFormat format) {
  return std::find(offered.begin(), offered.end(), format) != offered.end();
}

bool ResolutionOffered(int32_t dpi) {
  return std::find(std::begin(kResolutions), std::end(kResolutions), dpi) != std::end(kResolutions);
}

}  // namespace kvrscand
