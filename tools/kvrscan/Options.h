// Command-line options of kvrscan: what they are, their defaults, and the
// parser that turns argv into them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/Formats.h"
#include "ScanArea.h"

namespace kvrscan {

enum class Command { Scan, Home, Key, Test, ListDevices, Help, Version };

enum class ColourMode { Colour, Grey };

// The output file when -o is not given: scan.png, or scan.pnm in a build
// without libpng.
std::string DefaultOutputPath();

struct Options {
  Command command = Command::Scan;
  ColourMode mode = ColourMode::Colour;
  int32_t depth = 8;
  int32_t resolution = 300;
  AreaMillimetres area;
  std::string output = DefaultOutputPath();
  std::optional<kvrdoc::ImageFormat> forcedFormat;  // --format; otherwise the suffix decides
  // --simulate: the value for KVRSCAN_SIMULATOR ("1" = built-in chart, or a
  // PNM path); empty when the real scanner is used.
  std::string simulator;

  bool outputGiven = false;  // -o was given
  std::optional<int> jpegQuality;  // --jpeg-quality; JPEG and PDF only
  std::string ocrLanguages;  // --ocr[=LANG]; empty without OCR
  std::string textPath;      // --text FILE
  bool archival = true;      // --pdfa (the default) or --no-pdfa

  // Batches: --batch[=PATTERN], --batch-count, --batch-start, --batch-prompt.
  bool batch = false;
  std::string batchPattern;  // as given; empty for the default
  int64_t batchCount = 0;    // 0: until the prompt or Ctrl-C ends the batch
  int64_t batchStart = 1;
  bool batchPrompt = false;
  bool waitForButton = false;  // before each page, the front-panel button

  // Items on the glass: --split[=PATTERN] writes each item to a file of its
  // own, --crop the item (or the area of several), --deskew straightens a page.
  bool split = false;
  std::string splitPattern;  // as given; empty for the default
  bool crop = false;
  bool deskew = false;
  bool GlassItems() const { return split || crop || deskew; }

  bool progressLines = false;  // -p: "Progress: 42.0%" lines on standard error
  int verbosity = 0;           // -v given this often: the library's log level

  // Derived by ParseOptions for a scan: the output format and the area in
  // pixels and lines at the resolution. A batch writes one file per page
  // named by `pagePattern`, or, when `pagePattern` is empty, every page into
  // the one PDF at `output`.
  kvrdoc::ImageFormat format = kvrdoc::ImageFormat::Png;
  AreaPixels areaPixels;
  std::string pagePattern;
};

// Parses argv[1..argc-1]. Returns 1 with `options` filled, or 0 with a
// one-line reason in `error`. Later options override earlier ones; at most
// one of --home, --key, --test, -L may be given; --help and --version win over
// the rest. For a scan it also resolves the format and converts the area.
int ParseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error);

// The mode number SetParameter takes for a colour mode and sample depth.
int32_t LibraryMode(ColourMode mode, int32_t depth);

// The full usage text, every option with its default.
std::string UsageText();

}  // namespace kvrscan
