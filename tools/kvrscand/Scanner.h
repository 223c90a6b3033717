// The scanner through the library's exports, for every part of the service.
// The exports share one state in the library and are called from one thread
// at a time: every call here holds one lock. The instance lock (LoadDriver)
// is held only from a job's claim to its release, so kvrscan and the SANE
// backend can use the scanner between jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "ScanRequest.h"
#include "document/ImageWriter.h"

namespace kvrscand {

class Scanner {
 public:
  Scanner() = default;
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;
  ~Scanner();

  // Claims the scanner for a job (LoadDriver). False when another client
  // holds it, or a claim of ours is already held.
  bool Claim();

  // Ends the claim (FreeDriver).
  void Release();

  enum class Outcome { Scanned, Cancelled, Failed };

  // Scans one page of `request` into `writer`, begun by the caller on its
  // stream; the writer is finished here. Encoding runs on a thread of its own
  // while the next block is read. `cancel` is looked at between blocks; a
  // cancelled scan stops reading, homes the carriage and closes the device
  // before this returns. `reason` says why a scan failed.
  Outcome ScanPage(const ScanRequest& request, kvrdoc::ImageWriter& writer,
                   const std::atomic<bool>& cancel, std::string& reason);

  // The front-panel key of an idle scanner: the byte reported (0 none) or
  // nothing when the scanner is held or not found.
  std::optional<uint8_t> PollKey();

  // Description of a page of `request` for the writers.
  static kvrdoc::PageDescription PageOf(const ScanRequest& request);

 private:
  std::mutex exports_;
  bool claimed_ = false;  // guarded by exports_
};

}  // namespace kvrscand
