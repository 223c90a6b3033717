// Independent readers for the images the tool writes: libpng, libtiff and a
// small PNM parser, each giving the samples as plain numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvrscan::testing {

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  uint32_t bitsPerSample = 0;
  double dpi = 0.0;               // from the file's resolution metadata
  std::vector<uint32_t> samples;  // row by row, pixel by pixel, channel by channel
};

// Each returns 1 with `image` filled, or 0 with a reason in `error`.
int ReadPng(const std::string& path, DecodedImage& image, std::string& error);
int ReadTiff(const std::string& path, DecodedImage& image, std::string& error);
int ReadPnm(const std::string& path, DecodedImage& image, std::string& error);

}  // namespace kvrscan::testing
