/*
 * Reads a page's words, boxes and text by driving one Tesseract engine. CreatePageOcr checks each
 * language code and its data file before it starts the engine, and the reader it returns keeps
 * that engine for later pages. Read hands over 8-bit grey pixels, copies the results out and
 * clears the engine, so the languages stay loaded while nothing of the page remains. Calls on one
 * reader share that engine, so they must not overlap.
 */
#include "PageOcr.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <vector>

#include "EmbeddedData.h"
#include "OcrLanguages.h"
#include "SampleDepth.h"

namespace kvrdoc {
namespace {

// Where the language data is: TESSDATA_PREFIX when set (as Tesseract itself
// reads it), otherwise the distribution's folder found at build time.
std::string DataFolder() {
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  if (prefix != nullptr && *prefix != '\0') return prefix;
  return KVRDOC_TESSDATA_DIR;
}

// Empty parts are kept: "eng+" gives "eng" and "", and an empty string gives one empty code, so a
// stray plus still reaches the language check.
std::vector<std::string> Split(const std::string& languages) {
  std::vector<std::string> codes;
  size_t start = 0;
  for (;;) {
    const size_t plus = languages.find('+', start);
    // For the last code `plus` is npos, and the huge count makes substr take all that is left.
    codes.push_back(languages.substr(start, plus - start));
    if (plus == std::string::npos) return codes;
    start = plus + 1;
  }
}

// An 8-bit grey copy of `page`: Tesseract reads grey.
std::vector<uint8_t> GreyRows(const PageImage& page) {
  const PageDescription& d = page.description;
  // Widened before multiplying, so the pixel count is not computed in 32 bits.
  std::vector<uint8_t> grey(size_t{d.width} * d.height);
  for (uint32_t y = 0; y < d.height; ++y) {
    GreyRowOf(page.Row(y), d.width, d.channels, d.bitsPerSample, grey.data() + size_t{y} * d.width);
  }
  return grey;
}

class TesseractOcr final : public PageOcr {
 public:
  int Start(const std::string& languages, std::string& error) {
    if (api_.Init(DataFolder().c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
      error = "cannot start OCR for '" + languages + "'";
      return 0;
    }
    api_.SetPageSegMode(tesseract::PSM_AUTO);
    return 1;
  }

  int Read(const PageImage& page, PageText& text, std::string& error) override {
    text = PageText{};
    const PageDescription& d = page.description;
    std::vector<uint8_t> grey;
    try {
      // A page already in 8-bit grey is copied as it is; any other layout is converted.
      grey = d.channels == 1 && d.bitsPerSample == 8
                 ? std::vector<uint8_t>(page.rows.begin(), page.rows.end())
                 : GreyRows(page);
    } catch (const std::bad_alloc&) {
      error = "out of memory for OCR";
      return 0;
    }
    // One byte per pixel and no padding, so the row stride equals the width.
    api_.SetImage(grey.data(), static_cast<int>(d.width), static_cast<int>(d.height), 1,
                  static_cast<int>(d.width));
    // Tesseract wants the resolution after the image is set.
    api_.SetSourceResolution(static_cast<int>(d.dpi));
    if (api_.Recognize(nullptr) != 0) {
      error = "OCR failed on the page";
      api_.Clear();
      return 0;
    }
    try {
      // The iterator points into the engine's results, so this block ends its life before Clear
      // frees them.
      std::unique_ptr<tesseract::ResultIterator> word(api_.GetIterator());
      if (word != nullptr && !word->Empty(tesseract::RIL_WORD)) {
        do {
          // Tesseract allocates this text with new[] and leaves it to the caller, hence the array
          // form of unique_ptr.
          std::unique_ptr<char[]> utf8(word->GetUTF8Text(tesseract::RIL_WORD));
          int left = 0, top = 0, right = 0, bottom = 0;
          if (utf8 == nullptr || !word->BoundingBox(tesseract::RIL_WORD, &left, &top, &right,
                                                   &bottom)) {
            // In a do-while loop this jumps to the condition, so Next still moves on to the
            // following word.
            continue;
          }
          RecognisedWord recognised;
          recognised.text = utf8.get();
          recognised.left = static_cast<uint32_t>(left);
          recognised.top = static_cast<uint32_t>(top);
          recognised.right = static_cast<uint32_t>(right);
          recognised.bottom = static_cast<uint32_t>(bottom);
          if (!recognised.text.empty()) text.words.push_back(std::move(recognised));
        } while (word->Next(tesseract::RIL_WORD));
      }
      std::unique_ptr<char[]> all(api_.GetUTF8Text());
      if (all != nullptr) text.text = all.get();
    } catch (const std::bad_alloc&) {
      error = "out of memory for OCR";
      api_.Clear();
      return 0;
    }
    api_.Clear();
    return 1;
  }

 private:
  tesseract::TessBaseAPI api_;
};

}  // namespace

bool OcrAvailable() {
  return !GlyphlessFont().empty();
}

int CheckOcrLanguages(const std::string& languages, std::string& error) {
  if (!OcrAvailable()) {
    error = "OCR is not available: this build was made without Tesseract (libtesseract-dev)";
    return 0;
  }
  const std::string folder = DataFolder();
  for (const std::string& code : Split(languages)) {
    if (!KnownOcrLanguage(code)) {
      error = "unknown OCR language '" + code + "': give Tesseract language codes such as eng, "
              "deu or fra, several joined with + (eng+deu)";
      return 0;
    }
    // With an error code the lookup does not throw, and a path that cannot be examined counts as
    // not installed.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(folder + "/" + code + ".traineddata", ignored)) {
      error = "OCR language '" + code + "' is not installed: install the package " +
              OcrLanguagePackage(code) + " (apt-get install " + OcrLanguagePackage(code) + ")";
      return 0;
    }
  }
  return 1;
}

std::unique_ptr<PageOcr> CreatePageOcr(const std::string& languages, std::string& error) {
  if (!CheckOcrLanguages(languages, error)) return nullptr;
  // Held as the concrete type because Start is not part of PageOcr; a failed start destroys the
  // reader on return.
  auto ocr = std::unique_ptr<TesseractOcr>(new (std::nothrow) TesseractOcr);
  if (ocr == nullptr) {
    error = "out of memory for OCR";
    return nullptr;
  }
  if (!ocr->Start(languages, error)) return nullptr;
  return ocr;
}

}  // namespace kvrdoc
