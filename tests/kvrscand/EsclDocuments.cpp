/*
 * Turns the service's answers into values a test can compare: element texts, decoded pixels, a
 * verdict on a PDF, raw bytes. XmlTexts parses a body and has Collect walk the tree, with UriOf
 * resolving the prefix of each element whose local name fits; XmlRoot does so for the root alone.
 * The image decoders set ok last, so it is to be checked before the other fields.
 */
#include "EsclDocuments.h"

#include <png.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace kvrscand::testing {

namespace {

// Climbs towards the root and takes the first declaration met, since an inner xmlns overrides an
// outer one. An undeclared prefix gives "", the same as no namespace.
std::string UriOf(pugi::xml_node node, const std::string& prefix) {
  const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  for (; node; node = node.parent())
    if (pugi::xml_attribute declared = node.attribute(attribute.c_str())) return declared.value();
  return "";
}

void Collect(pugi::xml_node node, const std::string& uri, const std::string& local,
             std::vector<std::string>& out) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = child.name();
    const size_t colon = name.find(':');
    const std::string prefix = colon == std::string::npos ? "" : name.substr(0, colon);
    const std::string own = colon == std::string::npos ? name : name.substr(colon + 1);
    // An element without text still adds an empty string, so the result's size counts the matching
    // elements.
    if (own == local && UriOf(child, prefix) == uri) out.push_back(child.child_value());
    Collect(child, uri, local, out);
  }
}

}  // namespace

std::vector<std::string> XmlTexts(const std::string& body, const std::string& uri,
                                  const std::string& local) {
  pugi::xml_document document;
  std::vector<std::string> out;
  if (!document.load_buffer(body.data(), body.size())) return out;
  Collect(document, uri, local, out);
  return out;
}

// A body that does not parse gives "", while a root without a namespace gives "|name".
std::string XmlRoot(const std::string& body) {
  pugi::xml_document document;
  if (!document.load_buffer(body.data(), body.size())) return "";
  const pugi::xml_node root = document.document_element();
  const std::string name = root.name();
  const size_t colon = name.find(':');
  const std::string prefix = colon == std::string::npos ? "" : name.substr(0, colon);
  return UriOf(root, prefix) + "|" + (colon == std::string::npos ? name : name.substr(colon + 1));
}

DecodedImage DecodePng(const std::string& bytes) {
  DecodedImage image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return image;
  image.width = png.width;
  image.height = png.height;
  image.channels = (png.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
  image.bitsPerSample = (png.format & PNG_FORMAT_FLAG_LINEAR) ? 16 : 8;
  // Must be set before PNG_IMAGE_SIZE, which computes from it: 400 x 200 in 8-bit RGB takes 240000
  // bytes.
  png.format = image.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  if (image.bitsPerSample == 16) png.format |= PNG_FORMAT_FLAG_LINEAR;
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  image.ok = png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
  return image;
}

DecodedImage DecodeJpeg(const std::string& bytes) {
  DecodedImage image;
  jpeg_decompress_struct decompress{};
  jpeg_error_mgr errors{};
  decompress.err = jpeg_std_error(&errors);
  // libjpeg's own error_exit ends the process, and a replacement must not return; the throw leads
  // to ok = false instead.
  errors.error_exit = [](j_common_ptr) { throw 1; };
  try {
    jpeg_create_decompress(&decompress);
    jpeg_mem_src(&decompress, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&decompress, TRUE);
    jpeg_start_decompress(&decompress);
    image.width = decompress.output_width;
    image.height = decompress.output_height;
    image.channels = static_cast<uint32_t>(decompress.output_components);
    image.bitsPerSample = 8;
    const size_t row = size_t{image.width} * image.channels;
    image.pixels.resize(row * image.height);
    while (decompress.output_scanline < decompress.output_height) {
      // output_scanline moves on with each row read: at 400 pixels of 3 components, row 2 starts
      // at byte 2400.
      JSAMPROW at = image.pixels.data() + row * decompress.output_scanline;
      jpeg_read_scanlines(&decompress, &at, 1);
    }
    jpeg_finish_decompress(&decompress);
    image.ok = true;
  } catch (int) {
    image.ok = false;
  }
  jpeg_destroy_decompress(&decompress);
  return image;
}

bool ValidPdf(const std::string& path, int pages) {
  const std::string check = "qpdf --check '" + path + "' > /dev/null 2>&1";
  // qpdf exits non-zero for warnings as well as errors, so a file with mere warnings is refused
  // too.
  if (std::system(check.c_str()) != 0) return false;
  const std::string count = "qpdf --show-npages '" + path + "' 2>/dev/null";
  FILE* pipe = popen(count.c_str(), "r");
  if (pipe == nullptr) return false;
  int found = -1;
  if (std::fscanf(pipe, "%d", &found) != 1) found = -1;
  pclose(pipe);
  return found == pages;
}

// A file that cannot be opened reads as "", just like an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace kvrscand::testing
