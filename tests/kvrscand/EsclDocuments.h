// Reading what the service answers: XML by namespace and element name,
// and the images' sizes and pixels (libpng, libjpeg), independent of the
// service's own code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvrscand::testing {

constexpr const char* kScanNs = "http://schemas.hp.com/imaging/escl/2011/05/03";
constexpr const char* kPwgNs = "http://www.pwg.org/schemas/2010/12/sm";

// The texts of every element `local` of namespace `uri`, in document order;
// empty when the body is not XML.
std::vector<std::string> XmlTexts(const std::string& body, const std::string& uri,
                                  const std::string& local);
// The root element's local name and namespace, "uri|local".
std::string XmlRoot(const std::string& body);

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  uint32_t bitsPerSample = 0;
  std::vector<uint8_t> pixels;  // rows, samples in file order (16-bit big-endian)
  bool ok = false;
};

DecodedImage DecodePng(const std::string& bytes);
DecodedImage DecodeJpeg(const std::string& bytes);
// A PDF whose structure qpdf --check accepts, with `pages` pages.
bool ValidPdf(const std::string& path, int pages);

std::string ReadFile(const std::string& path);

}  // namespace kvrscand::testing
