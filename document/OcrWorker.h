// Reads pages on a thread of its own, so that OCR of page n runs while page
// n+1 is scanned: Submit hands over a page and what to do with its text once
// read (put it into the document), Wait gives the outcome of the page
// submitted last. One page is in flight at a time.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ImageWriter.h"
#include "PageOcr.h"

namespace kvrdoc {

class OcrWorker {
 public:
  // What follows the reading of a page, on the worker's thread; 1 or 0 with
  // a reason.
  using Then = std::function<int(const PageText& text, std::string& error)>;

  OcrWorker() = default;
  OcrWorker(const OcrWorker&) = delete;
  OcrWorker& operator=(const OcrWorker&) = delete;
  ~OcrWorker();  // waits for the page in flight

  // Starts Tesseract for `languages` and the thread. 0 with a reason.
  int Start(const std::string& languages, std::string& error);

  // Waits for the page in flight, then starts reading `page`. 0 (with the
  // earlier page's reason) when that page failed; `page` is then not taken.
  int Submit(PageImage&& page, Then then, std::string& error);

  // Waits for the page in flight. 0 with its reason when it failed.
  int Wait(std::string& error);

 private:
  void Run();

  std::unique_ptr<PageOcr> ocr_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;
  bool stopping_ = false;
  PageImage page_;
  Then then_;
  std::string failure_;  // of the last page; empty when it succeeded
  std::thread thread_;
};

// An ImageWriter that keeps an 8-bit grey copy of the rows it is given,
// all OCR needs of a page, in `page`.
std::unique_ptr<ImageWriter> CreateGreyCollector(PageImage& page);

// An ImageWriter that gives every row to both `first` and `second`.
std::unique_ptr<ImageWriter> CreateRowSplitter(ImageWriter& first, ImageWriter& second);

}  // namespace kvrdoc
