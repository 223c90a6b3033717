/*
 * Hands pages one at a time from the calling thread to a reading thread, and supplies two row
 * writers, one that collects a grey page and one that feeds two other writers. Submit moves the
 * page and its follow-up into page_ and then_ and sets busy_; Run takes them out, works without
 * the lock, stores failure_ and clears busy_. These fields are guarded by mutex_, and changed_
 * wakes both sides. Submit needs a successful Start first, since only Run clears busy_.
 */
#include "OcrWorker.h"

#include <new>
#include <system_error>
#include <utility>

#include "SampleDepth.h"

namespace kvrdoc {

OcrWorker::~OcrWorker() {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return !busy_; });
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int OcrWorker::Start(const std::string& languages, std::string& error) {
  // Run uses ocr_ without the lock, so it is set before the thread exists.
  ocr_ = CreatePageOcr(languages, error);
  if (ocr_ == nullptr) return 0;
  try {
    thread_ = std::thread(&OcrWorker::Run, this);
  } catch (const std::system_error&) {
    error = "cannot start the OCR thread";
    return 0;
  }
  return 1;
}

int OcrWorker::Wait(std::string& error) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [this] { return !busy_; });
  if (failure_.empty()) return 1;
  error = failure_;
  return 0;
}

int OcrWorker::Submit(PageImage&& page, Then then, std::string& error) {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return !busy_; });
    // A failure stays: no further page is taken, so Run does not get to overwrite it.
    if (!failure_.empty()) {
      error = failure_;
      return 0;
    }
    page_ = std::move(page);
    then_ = std::move(then);
    busy_ = true;
  }
  changed_.notify_all();
  return 1;
}

void OcrWorker::Run() {
  for (;;) {
    PageImage page;
    Then then;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait(hold, [this] { return stopping_ || busy_; });
      if (!busy_) return;
      page = std::move(page_);
      then = std::move(then_);
    }
    std::string failure;
    PageText text;
    // The outcome is judged by failure being empty, not by the return values, so a failing step
    // has to give a reason.
    if (ocr_->Read(page, text, failure)) then(text, failure);
    // Frees the pixels before a waiting Submit is let through.
    page = PageImage{};
    {
      std::lock_guard<std::mutex> hold(mutex_);
      failure_ = failure;
      busy_ = false;
    }
    changed_.notify_all();
  }
}

namespace {

class GreyCollector final : public ImageWriter {
 public:
  explicit GreyCollector(PageImage& page) : page_(page) {}

  int Begin(std::FILE*, const PageDescription& image) override {
    source_ = image;
    page_.description = image;
    page_.description.channels = 1;
    page_.description.bitsPerSample = 8;
    rows_ = 0;
    try {
      // ImageBytes is taken after the switch to one 8-bit channel; source_ keeps the incoming
      // layout for reading the rows.
      page_.rows.assign(page_.description.ImageBytes(), 0);
    } catch (const std::bad_alloc&) {
      return Fail("out of memory for the page's OCR");
    }
    return 1;
  }

  int WriteRow(const uint8_t* row) override {
    if (rows_ == source_.height) return Fail("more rows than the image height");
    GreyRowOf(row, source_.width, source_.channels, source_.bitsPerSample, page_.Row(rows_++));
    return 1;
  }

  int Finish() override { return rows_ == source_.height ? 1 : Fail("the image is incomplete"); }

 private:
  PageImage& page_;
  PageDescription source_;
  uint32_t rows_ = 0;
};

// When first_ fails, second_ does not get that call, and the failing writer's text becomes this
// one's. Both are borrowed and must outlive the splitter.
class RowSplitter final : public ImageWriter {
 public:
  RowSplitter(ImageWriter& first, ImageWriter& second) : first_(first), second_(second) {}

  int Begin(std::FILE* file, const PageDescription& image) override {
    if (!first_.Begin(file, image)) return Fail(first_.ErrorText());
    return second_.Begin(file, image) ? 1 : Fail(second_.ErrorText());
  }
  int WriteRow(const uint8_t* row) override {
    if (!first_.WriteRow(row)) return Fail(first_.ErrorText());
    return second_.WriteRow(row) ? 1 : Fail(second_.ErrorText());
  }
  int Finish() override {
    if (!first_.Finish()) return Fail(first_.ErrorText());
    return second_.Finish() ? 1 : Fail(second_.ErrorText());
  }

 private:
  ImageWriter& first_;
  ImageWriter& second_;
};

}  // namespace

std::unique_ptr<ImageWriter> CreateGreyCollector(PageImage& page) {
  return std::unique_ptr<ImageWriter>(new (std::nothrow) GreyCollector(page));
}

std::unique_ptr<ImageWriter> CreateRowSplitter(ImageWriter& first, ImageWriter& second) {
  return std::unique_ptr<ImageWriter>(new (std::nothrow) RowSplitter(first, second));
}

}  // namespace kvrdoc
