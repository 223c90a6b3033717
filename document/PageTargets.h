// Where the pages of a scan go: one image file per page (a single scan, or
// a batch with a page-name pattern), or one PDF that gains a page per scan.
// Either way a page's file is written to a temporary name and made visible
// only once the page is complete, so an interrupted or failed page never
// leaves a partial file and the pages finished before it stay intact.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Formats.h"
#include "ImageWriter.h"

namespace kvrdoc {

// Where the pages of a scan or a batch go.
struct OutputRequest {
  ImageFormat format = ImageFormat::Png;
  std::string path;         // the file, "-" for standard output; unused with a pattern
  std::string pagePattern;  // a file per page named by PagePath; empty for `path`
  std::optional<int> jpegQuality;  // JPEG, and PDF page images (Flate when not given)
  // OCR languages ("eng", "eng+deu"); empty for no OCR. A text file output
  // reads with kDefaultOcrLanguages when none are given.
  std::string ocrLanguages;
  std::string textPath;   // also the recognised text into this file; empty for none
  bool archival = true;   // a PDF is PDF/A-2b
  std::string creator;    // the program, recorded in a PDF's information
};

class PageTarget {
 public:
  virtual ~PageTarget() = default;

  // Opens page `page` (its number in the batch). The writer takes the rows
  // (already begun); null with a reason in `error` when the page cannot be
  // started.
  virtual ImageWriter* BeginPage(int64_t page, const PageDescription& image,
                                 std::string& error) = 0;

  // Completes the page whose rows have all been written: finishes the writer
  // and makes the page visible. 0 with a reason when that fails.
  virtual int EndPage(std::string& error) = 0;

  // Drops the page begun last; what earlier pages wrote stays.
  virtual void DiscardPage() = 0;

  // Ends the batch: writes what waits for its end (a PDF on standard output).
  virtual int EndBatch(std::string& error) = 0;

  // Where page `page` went, for messages ("page002.png", "doc.pdf").
  virtual std::string PageName(int64_t page) const = 0;

  // Whether the image goes to the process's standard output.
  virtual bool ToStandardOutput() const = 0;
};

// The target `request` describes. Null with a reason in `error` when it
// cannot be set up.
std::unique_ptr<PageTarget> CreatePageTarget(const OutputRequest& request, std::string& error);

}  // namespace kvrdoc
