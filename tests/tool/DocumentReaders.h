// The distribution's own tools as independent readers of what kvrscan writes:
// qpdf --check, poppler's pdfinfo and pdfimages for PDF, djpeg for JPEG,
// pngcheck for PNG. Each helper runs the tool and parses its output.
#pragma once

#include <string>
#include <vector>

#include "ImageReaders.h"

namespace kvrscan::testing {

struct PdfPageImage {
  int page = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string colour;    // pdfimages' "gray" or "rgb"
  int bitsPerComponent = 0;
  std::string encoding;  // "image" (Flate) or "jpeg"
};

struct PdfFacts {
  int pages = 0;
  std::vector<std::pair<double, double>> pageSizes;  // points, per page
  std::vector<PdfPageImage> images;
};

// qpdf --check must pass; then pdfinfo and pdfimages -list describe the file.
// Returns 1, or 0 with the failing tool's output in `error`.
int InspectPdf(const std::string& path, PdfFacts& facts, std::string& error);

// The page images decoded by pdfimages (as PNG, read back with libpng), in
// page order.
int ExtractPdfImages(const std::string& path, const std::string& workDirectory,
                     std::vector<DecodedImage>& images, std::string& error);

// Decodes a JPEG with djpeg into samples.
int DecodeJpeg(const std::string& path, const std::string& workDirectory, DecodedImage& image,
               std::string& error);

// The resolution unit and densities of a JPEG's JFIF header.
int ReadJfifDensity(const std::string& path, int& unit, int& xDensity, int& yDensity);

// pngcheck -v: 1 when it finds no error; its output in `report`.
int CheckPng(const std::string& path, std::string& report);

// Peak signal-to-noise ratio in dB of two images of the same size and
// sample depth (infinity when equal).
double Psnr(const DecodedImage& a, const DecodedImage& b);

// An image with 16-bit samples reduced to 8 bits as PDF and JPEG store them.
DecodedImage ReducedTo8Bits(const DecodedImage& image);

}  // namespace kvrscan::testing
