// The language codes Tesseract has trained data for, and the Debian package
// each one comes in (tesseract-ocr-<code>, '_' written '-').
#pragma once

#include <string>
#include <string_view>

namespace kvrdoc {

bool KnownOcrLanguage(std::string_view code);

// "tesseract-ocr-chi-sim" for "chi_sim".
std::string OcrLanguagePackage(std::string_view code);

}  // namespace kvrdoc
