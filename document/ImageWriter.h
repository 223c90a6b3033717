// Streaming image writers: rows go to the file as they arrive, so a scan
// never holds its whole image in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "Page.h"

namespace kvrdoc {

// One image being written. Rows are given in the library's layout: samples of
// a pixel in R, G, B order, 16-bit samples low byte first; each writer puts
// them into its format's byte order. Every operation returns 1 or 0; after a
// 0, ErrorText() says why in one line.
class ImageWriter {
 public:
  virtual ~ImageWriter() = default;

  // Starts the image on `file`, which stays owned by the caller and must stay
  // open until Finish or the writer's destruction.
  virtual int Begin(std::FILE* file, const PageDescription& image) = 0;

  // Writes the next row (image.RowBytes() bytes).
  virtual int WriteRow(const uint8_t* row) = 0;

  // Completes the image after its last row and flushes it to `file`. Fails
  // when fewer rows than the height were written.
  virtual int Finish() = 0;

  const std::string& ErrorText() const { return error_; }

  // The file's name as a failed write tells it: "writing scan.png: No space
  // left on device". Empty: "writing the image: ...".
  void SetFileName(std::string name) { fileName_ = std::move(name); }

 protected:
  int Fail(std::string reason) {
    error_ = std::move(reason);
    return 0;
  }

  // Keeps the system's error number of a write to the file that failed
  // (errno taken at once after the failing call); the first one counts.
  void NoteWriteError(int errorNumber) {
    if (writeError_ == 0) writeError_ = errorNumber;
  }
  // A failure of writing: the file and the system's reason when a write
  // error was noted, else `otherwise` (the format library's own text).
  int FailWriting(std::string otherwise);

  std::string error_;

 private:
  std::string fileName_;
  int writeError_ = 0;
};

// Writes every row of `page` to `writer`, begun on `file`, and finishes it.
int WritePage(const PageImage& page, ImageWriter& writer, std::FILE* file);

// An ImageWriter that keeps the rows it is given as a PageImage, for the page
// operations between the scan and the file.
class PageCollector final : public ImageWriter {
 public:
  int Begin(std::FILE* file, const PageDescription& image) override;
  int WriteRow(const uint8_t* row) override;
  int Finish() override;

  // The page once Finish has succeeded; moved out by TakePage.
  PageImage TakePage();

 private:
  PageImage page_;
  uint32_t rowsWritten_ = 0;
};

}  // namespace kvrdoc
