/*
 * Decodes PNG, TIFF and binary PNM files into one common form: size, channels, sample depth, and a
 * flat list of samples row by row with the channels interleaved. Each reader returns 1, or 0 with
 * a message in the error string, and may leave the image partly filled on failure. The resolution
 * is set only when the file states it in a usable form; otherwise the caller's value stays. PNG
 * and TIFF support depends on build switches, and without the library a stub with the same
 * signature reports failure.
 */
#include "ImageReaders.h"

#if KVRSCAN_TEST_WITH_PNG
#include <png.h>
#endif
#if KVRSCAN_TEST_WITH_TIFF
#include <tiffio.h>
#endif

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kvrscan::testing {

#if KVRSCAN_TEST_WITH_PNG
namespace {

// libpng calls this on a fatal error and requires that it does not return. The error pointer is
// the string that DecodePng registered; the message is copied there before the jump back to its
// setjmp.
void OnPngReadError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message;
  png_longjmp(png, 1);
}

// Holds only plain locals across libpng calls, as setjmp requires; the
// caller's objects outlive a jump.
int DecodePng(std::FILE* file, DecodedImage& image, std::vector<uint8_t>& row, std::string& error) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnPngReadError, nullptr);
  // If either structure cannot be created, info is null, so one check covers both failures.
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    error = "no memory";
    return 0;
  }
  // Returns 0 when first called and non-zero after a jump from the error handler. It has to come
  // before the reading calls, since an error in them lands here and frees both structures.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.channels = png_get_channels(png, info);
  image.bitsPerSample = png_get_bit_depth(png, info);
  png_uint_32 xPerMetre = 0, yPerMetre = 0;
  int unit = 0;
  // Only square pixels with a metric unit have a single dpi value: 7874 pixels per metre * 0.0254
  // is 199.9996.
  if (png_get_pHYs(png, info, &xPerMetre, &yPerMetre, &unit) && unit == PNG_RESOLUTION_METER &&
      xPerMetre == yPerMetre) {
    image.dpi = xPerMetre * 0.0254;
  }
  row.resize(png_get_rowbytes(png, info));
  image.samples.clear();
  for (uint32_t y = 0; y < image.height; ++y) {
    png_read_row(png, row.data(), nullptr);
    const size_t count = size_t{image.width} * image.channels;
    for (size_t i = 0; i < count; ++i) {
      // PNG stores 16-bit samples most significant byte first.
      image.samples.push_back(image.bitsPerSample == 16 ? (row[2 * i] << 8) | row[2 * i + 1]
                                                        : row[i]);
    }
  }
  // Reads the chunks after the pixels up to the end of the file, so damage there also makes the
  // decoding fail.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return 1;
}

}  // namespace

int ReadPng(const std::string& path, DecodedImage& image, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path;
    return 0;
  }
  // Owned here and not in DecodePng, where an error jump would skip its destructor and leak the
  // buffer.
  std::vector<uint8_t> row;
  const int decoded = DecodePng(file, image, row, error);
  // Reached on success and failure alike, because error jumps end inside DecodePng.
  std::fclose(file);
  return decoded;
}
#else
// A build without libpng: the tool writes no PNG, and its tests read none.
int ReadPng(const std::string&, DecodedImage&, std::string& error) {
  error = "built without libpng";
  return 0;
}
#endif

#if KVRSCAN_TEST_WITH_TIFF
int ReadTiff(const std::string& path, DecodedImage& image, std::string& error) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) {
    error = "libtiff cannot open " + path;
    return 0;
  }
  // TIFFGetField writes through untyped variadic pointers, so each variable must have exactly the
  // type of its tag. These tags are 16 bits wide and are copied into the image afterwards.
  uint16_t bits = 0, channels = 0, unit = 0;
  float xDpi = 0, yDpi = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &image.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &image.height);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &channels);
  image.bitsPerSample = bits;
  image.channels = channels;
  // The unit is checked too, as TIFF can also give densities per centimetre; such a file leaves
  // the dpi unset here.
  if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xDpi) &&
      TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yDpi) &&
      TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) && unit == RESUNIT_INCH && xDpi == yDpi) {
    image.dpi = xDpi;
  }
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
  image.samples.clear();
  for (uint32_t y = 0; y < image.height; ++y) {
    if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) {
      TIFFClose(tiff);
      error = "libtiff cannot read row " + std::to_string(y);
      return 0;
    }
    const size_t count = size_t{image.width} * image.channels;
    for (size_t i = 0; i < count; ++i) {
      if (bits == 16) {
        uint16_t sample = 0;  // libtiff hands out native values
        // Copying the bytes avoids reading a uint16_t through a pointer into a byte buffer.
        std::memcpy(&sample, row.data() + 2 * i, sizeof sample);
        image.samples.push_back(sample);
      } else {
        image.samples.push_back(row[i]);
      }
    }
  }
  TIFFClose(tiff);
  return 1;
}
#else
int ReadTiff(const std::string&, DecodedImage&, std::string& error) {
  error = "built without libtiff";
  return 0;
}
#endif

// The whole file is loaded first and parsed with one cursor. A file that cannot be opened gives no
// bytes and fails the signature check below.
int ReadPnm(const std::string& path, DecodedImage& image, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  size_t at = 0;
  // Collects the text of all header comments, without line ends, because the resolution is stored
  // in one of them.
  std::string comments;
  // Reads the next header number, skipping white space and comment lines.
  auto next = [&](uint32_t& value) {
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') comments += static_cast<char>(bytes[at++]);
      } else if (std::isspace(bytes[at])) {
        ++at;
      } else {
        break;
      }
    }
    // Fails at the end of the data or on anything but a digit, so signs and letters are rejected.
    if (at >= bytes.size() || !std::isdigit(bytes[at])) return false;
    value = 0;
    while (at < bytes.size() && std::isdigit(bytes[at])) value = value * 10 + (bytes[at++] - '0');
    return true;
  };
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) {
    error = "not a binary PGM/PPM file";
    return 0;
  }
  at = 2;
  uint32_t maxValue = 0;
  // The calls run left to right and each moves the cursor, so their order is the header's order.
  // The byte after the maximum value is checked but not skipped by the lambda, since a first
  // sample of 10 or 32 would look like white space too.
  if (!next(image.width) || !next(image.height) || !next(maxValue) || at >= bytes.size() ||
      !std::isspace(bytes[at])) {
    error = "bad PNM header";
    return 0;
  }
  ++at;  // the single white-space byte before the samples
  image.channels = bytes[1] == '5' ? 1 : 3;
  image.bitsPerSample = maxValue > 255 ? 16 : 8;
  unsigned dpi = 0;
  // A comment such as "# resolution 200 dpi" sets the dpi to 200.
  const size_t mark = comments.find("resolution ");
  if (mark != std::string::npos &&
      std::sscanf(comments.c_str() + mark, "resolution %u dpi", &dpi) == 1) {
    image.dpi = dpi;
  }
  const size_t count = size_t{image.width} * image.height * image.channels;
  const size_t sampleBytes = image.bitsPerSample / 8;
  // The size must match exactly, so both truncated files and extra trailing bytes are refused. A
  // 354 x 236 colour image with 8-bit samples needs 250632 bytes. This check also keeps the loop
  // below inside the buffer.
  if (bytes.size() - at != count * sampleBytes) {
    error = "PNM sample data has " + std::to_string(bytes.size() - at) + " bytes, expected " +
            std::to_string(count * sampleBytes);
    return 0;
  }
  image.samples.clear();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* sample = bytes.data() + at + i * sampleBytes;
    // PNM stores 16-bit samples most significant byte first.
    image.samples.push_back(sampleBytes == 2 ? (sample[0] << 8) | sample[1] : sample[0]);
  }
  return 1;
}

}  // namespace kvrscan::testing
