/*
 * Carries a page from the library's exports to the writer: settings go in, the geometry comes
 * back, and each block read is handed to the encoder. One mutex covers a whole page, so Claim,
 * Release and PollKey wait while ScanPage runs. The read loop and the progress callback look at
 * the same cancel flag.
 */
#include "Scanner.h"

#include <memory>

#include "document/BackgroundEncoder.h"

namespace kvrscand {

namespace {

// The progress callback carries no context: the scan in progress points it
// at its cancel flag. One scan runs at a time (the exports' lock).
std::atomic<const std::atomic<bool>*> g_cancelOfRunningScan{nullptr};

int32_t KVRSCAN_CALL OnProgress(uint32_t, uint16_t) {
  const std::atomic<bool>* cancel = g_cancelOfRunningScan.load();
  return cancel != nullptr && cancel->load() ? 0 : 1;
}

}  // namespace

Scanner::~Scanner() { Release(); }

bool Scanner::Claim() {
  std::lock_guard lock(exports_);
  if (claimed_) return false;
  claimed_ = LoadDriver() == 1;
  return claimed_;
}

// Without a claim this does nothing, so the destructor can follow an explicit release without a
// second FreeDriver.
void Scanner::Release() {
  std::lock_guard lock(exports_);
  if (claimed_) FreeDriver();
  claimed_ = false;
}

kvrdoc::PageDescription Scanner::PageOf(const ScanRequest& request) {
  kvrdoc::PageDescription page;
  page.width = static_cast<uint32_t>(request.widthPixels);
  page.height = static_cast<uint32_t>(request.heightPixels);
  page.channels = request.mode->channels;
  page.bitsPerSample = request.mode->bitsPerSample;
  page.dpi = static_cast<uint32_t>(request.dpi);
  return page;
}

Scanner::Outcome Scanner::ScanPage(const ScanRequest& request, kvrdoc::ImageWriter& writer,
                                   const std::atomic<bool>& cancel, std::string& reason) {
  std::lock_guard lock(exports_);
  if (SetParameter(request.mode->exportMode, request.dpi, request.leftPixels, request.topPixels,
                   request.widthPixels, request.heightPixels) != 1) {
    reason = "the library refused the settings";
    return Outcome::Failed;
  }
  int32_t dpi = 0, pixels = 0, lineBytes = 0, lines = 0, perBlock = 0;
  // A perBlock of 0 would make every read ask for 0 lines, and the loop below would never advance.
  if (GetParameter(&dpi, &pixels, &lineBytes, &lines, &perBlock) != 1 || perBlock < 1) {
    reason = "the library gave no geometry for the settings";
    return Outcome::Failed;
  }
  kvrdoc::BackgroundEncoder encoder(writer, static_cast<size_t>(lineBytes),
                                    static_cast<size_t>(perBlock));
  if (!encoder.Start()) {
    reason = "out of memory for the encoder";
    return Outcome::Failed;
  }
  // Set before StartScan is given the callback, so that a cancel can already be seen while the
  // scan starts.
  g_cancelOfRunningScan = &cancel;
  if (StartScan(OnProgress) != 1) {
    g_cancelOfRunningScan = nullptr;
    StopScan();
    reason = "the scan did not start (no scanner, or it failed to calibrate)";
    return Outcome::Failed;
  }
  Outcome outcome = Outcome::Scanned;
  for (int32_t done = 0; done < lines;) {
    if (cancel) {
      outcome = Outcome::Cancelled;
      break;
    }
    uint8_t* chunk = encoder.AcquireChunk();
    if (chunk == nullptr) {
      reason = "encoding failed: " + writer.ErrorText();
      outcome = Outcome::Failed;
      break;
    }
    // The last block may be shorter: 1000 lines at 300 per block are asked for as 300, 300, 300
    // and 100.
    const int32_t ask = lines - done < perBlock ? lines - done : perBlock;
    int32_t got = 0;
    const int32_t read = ReadScanData(chunk, ask, &got, 0);
    // Looked at before the read's result, so that a read cut short by a cancel counts as Cancelled
    // and not as Failed.
    if (cancel) {
      encoder.ReleaseChunk(chunk);
      outcome = Outcome::Cancelled;
      break;
    }
    if (read != 1 || got != ask) {
      encoder.ReleaseChunk(chunk);
      reason = "the scan ended after " + std::to_string(done + got) + " of " +
               std::to_string(lines) + " lines";
      outcome = Outcome::Failed;
      break;
    }
    encoder.SubmitChunk(chunk, static_cast<size_t>(got));
    done += got;
  }
  // Reached from every way out of the loop. The flag's pointer is dropped before the caller's
  // `cancel` can go away, and the encoder is drained even after a failure, whose own reason is
  // kept.
  StopScan();
  g_cancelOfRunningScan = nullptr;
  const int encoded = encoder.Drain();
  if (outcome != Outcome::Scanned) return outcome;
  if (!encoded || !writer.Finish()) {
    reason = "encoding failed: " + writer.ErrorText();
    return Outcome::Failed;
  }
  return outcome;
}

std::optional<uint8_t> Scanner::PollKey() {
  std::lock_guard lock(exports_);
  if (claimed_) return std::nullopt;
  uint8_t key = 0;
  // A key of 255 counts as no report, while 0 is passed on.
  if (GetKeyStatus(&key) != 1 || key == 255) return std::nullopt;
  return key;
}

}  // namespace kvrscand
