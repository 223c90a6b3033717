/*
 * Writes one in-memory frame to a file as a one-page batch: the path's suffix picks the format,
 * the factory makes a target, and the target's page writer takes the rows top to bottom. Every
 * failure goes through one helper that fills the caller's error buffer and yields 0.
 */
#include "DocumentFile.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "document/Formats.h"
#include "document/Page.h"
#include "document/PageTargets.h"

namespace {

int Failed(const std::string& reason, char* error, size_t errorSize) {
  // Longer reasons are cut to fit with the terminator: a 256-byte buffer keeps 255 characters.
  std::snprintf(error, errorSize, "%s", reason.c_str());
  return 0;
}

}  // namespace

extern "C" int WriteFrameThroughDocument(const char* path, const uint8_t* data, uint32_t width,
                                         uint32_t height, uint32_t channels, uint32_t depth,
                                         uint32_t dpi, char* error, size_t errorSize) {
  kvrdoc::OutputRequest request;
  request.path = path;
  if (!kvrdoc::FormatFromPath(request.path, request.format)) {
    return Failed(std::string("no format for ") + path, error, errorSize);
  }
  request.creator = "sane_frontend";
  kvrdoc::PageDescription page;
  page.width = width;
  page.height = height;
  page.channels = channels;
  page.bitsPerSample = depth;
  page.dpi = dpi;
  std::string reason;
  std::unique_ptr<kvrdoc::PageTarget> target = kvrdoc::CreatePageTarget(request, reason);
  if (target == nullptr) return Failed(reason, error, errorSize);
  kvrdoc::ImageWriter* writer = target->BeginPage(1, page, reason);
  if (writer == nullptr) return Failed(reason, error, errorSize);
  // The swap that puts delivered samples into host order also puts host
  // order back into the delivered order the writers take.
  std::vector<uint8_t> row(page.RowBytes());
  for (uint32_t y = 0; y < height; ++y) {
    // Rows must be packed without padding, RowBytes() apart: with 300-byte rows, row 2 starts at
    // byte 600.
    const uint8_t* source = data + size_t{y} * row.size();
    // The reorder works in place and the caller's frame is const, so each row is copied first.
    row.assign(source, source + row.size());
    kvrdoc::DeliveredToHostOrder(row.data(), row.size(), depth);
    if (!writer->WriteRow(row.data())) {
      target->DiscardPage();
      return Failed(writer->ErrorText(), error, errorSize);
    }
  }
  // The batch is ended only if the page ended well, so reason holds the first failure.
  if (!target->EndPage(reason) || !target->EndBatch(reason)) return Failed(reason, error, errorSize);
  return 1;
}
