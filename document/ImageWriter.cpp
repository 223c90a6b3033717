/*
 * Holds what image writers share: the wording of write failures, the loop that feeds a finished
 * page to a writer, and a collector that keeps rows in memory instead of writing them. A collector
 * goes through Begin, WriteRow per row, Finish and then TakePage.
 */
#include "ImageWriter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kvrdoc {

int ImageWriter::FailWriting(std::string otherwise) {
  if (writeError_ == 0) return Fail(std::move(otherwise));
  try {
    return Fail("writing " + (fileName_.empty() ? std::string("the image") : fileName_) + ": " +
                std::strerror(writeError_));
  } catch (const std::bad_alloc&) {
    return Fail(std::strerror(writeError_));
  }
}

int WritePage(const PageImage& page, ImageWriter& writer, std::FILE* file) {
  // Checked before Begin, so a page whose rows do not match its description puts nothing into the
  // file.
  if (page.rows.size() != page.description.ImageBytes()) return 0;
  if (!writer.Begin(file, page.description)) return 0;
  for (uint32_t y = 0; y < page.description.height; ++y) {
    if (!writer.WriteRow(page.Row(y))) return 0;
  }
  return writer.Finish();
}

int PageCollector::Begin(std::FILE*, const PageDescription& image) {
  page_.description = image;
  rowsWritten_ = 0;
  try {
    page_.rows.assign(image.ImageBytes(), 0);
  } catch (const std::bad_alloc&) {
    // After this failure the description is set but the buffer is empty, so WriteRow must not
    // follow.
    page_.rows.clear();
    return Fail("out of memory for the page");
  }
  return 1;
}

int PageCollector::WriteRow(const uint8_t* row) {
  if (rowsWritten_ == page_.description.height) return Fail("more rows than the image height");
  const size_t rowBytes = page_.description.RowBytes();
  std::copy(row, row + rowBytes, page_.Row(rowsWritten_));
  ++rowsWritten_;
  return 1;
}

int PageCollector::Finish() {
  if (rowsWritten_ != page_.description.height) return Fail("the image is incomplete");
  return 1;
}

PageImage PageCollector::TakePage() {
  // The buffer leaves with the page; Begin must allocate a new one before further rows.
  rowsWritten_ = 0;
  return std::move(page_);
}

}  // namespace kvrdoc
