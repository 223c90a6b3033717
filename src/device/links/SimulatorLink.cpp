/*
 * Carries the scanner transfers to an in-process virtual scanner instead of USB. A search reaches
 * one of two long-lived backends, one for a scanner handed in by the caller and one for a scanner
 * built from environment settings; each offers at most one candidate and opens links that share
 * its scanner. The links pass each transfer on and, except for key reports and id queries, turn
 * its result into 1 or 0 in one common function, which also notes the failure. The environment
 * backend keeps its scanner between searches until the setting changes or the backends are reset.
 */
#include "device/links/SimulatorLink.h"

#include <PnmFile.h>
#include <VirtualScanner.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/ScannerIds.h"
#include "platform/Failure.h"
#include "platform/Clock.h"
#include "platform/Log.h"

namespace kvr {
namespace {

// A device that does not answer holds the host until its time limit runs out.
void WaitOutLimit(uint32_t limitMs) {
  const uint64_t start = platform::NowMs();
  for (;;) {
    // Sleeps in slices of at most 10 ms and reads the clock again after each: with a limit of 50
    // and 43 ms gone, the next sleep is 7 ms. The subtraction below cannot wrap, because the
    // return comes first once the limit is reached.
    const uint64_t elapsed = platform::NowMs() - start;
    if (elapsed >= limitMs) return;
    platform::SleepMs(static_cast<uint32_t>(std::min<uint64_t>(limitMs - elapsed, 10)));
  }
}

// The virtual scanner's failures carry the codes libusb gives for the same
// events on a real device.
constexpr int32_t kIoErrorCode = -1;
constexpr int32_t kTimeoutCode = -7;

// Only an Ok result that moved exactly `expected` bytes gives 1; 512 expected and 500 moved is a
// failure noted with 500. `limitMs` matters for a stall alone, which blocks the caller that long
// before failing; an error fails at once.
int Complete(const kvrsim::Result& result, uint32_t expected, uint32_t limitMs) {
  switch (result.status) {
    case kvrsim::Status::Ok:
      if (result.transferred == expected) return 1;
      NotePlatformError(ErrorSource::VirtualScanner, static_cast<int32_t>(result.transferred),
                        "short transfer: bytes moved");
      return 0;
    case kvrsim::Status::Stall:
      WaitOutLimit(limitMs);
      NotePlatformError(ErrorSource::VirtualScanner, kTimeoutCode, "timed out");
      return 0;
    case kvrsim::Status::Error:
      break;
  }
  NotePlatformError(ErrorSource::VirtualScanner, kIoErrorCode, "I/O error");
  return 0;
}

class SimulatorLink final : public Link {
 public:
  explicit SimulatorLink(std::shared_ptr<kvrsim::VirtualScanner> scanner)
      : scanner_(std::move(scanner)) {}

  int ControlRead(uint16_t command, uint16_t argument, uint16_t length,
                  uint8_t* buffer) override {
    // Uses the same mapping as the USB link, so a one-byte read goes out as request 0x0C and a
    // two-byte read as 0x04, both with type 0xC0.
    const ControlSetup setup = VendorControlSetup(true, command, argument, length);
    return Complete(scanner_->ControlTransfer(setup.requestType, setup.request, setup.value,
                                              setup.index, buffer, setup.length),
                    length, kTransferTimeoutMs);
  }

  int ControlWrite(uint16_t command, uint16_t argument, uint16_t length,
                   const uint8_t* data) override {
    // The device only reads an out transfer's payload.
    const ControlSetup setup = VendorControlSetup(false, command, argument, length);
    return Complete(scanner_->ControlTransfer(setup.requestType, setup.request, setup.value,
                                              setup.index, const_cast<uint8_t*>(data),
                                              setup.length),
                    length, kTransferTimeoutMs);
  }

  int ReadBulkPipe(uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    // The moved count is handed over before the result is judged, so that Link::BulkRead can keep
    // it as the partial count when the read fails.
    const kvrsim::Result result = scanner_->BulkIn(buffer, count);
    *transferred = result.transferred;
    return Complete(result, count, kTransferTimeoutMs);
  }

  int BulkWrite(const uint8_t* data, uint32_t count) override {
    return Complete(scanner_->BulkOut(data, count), count, kTransferTimeoutMs);
  }

  // Does not go through Complete: a wait without a report is normal and must not be noted as a
  // failure. Only a stall uses up the 50 ms; an error or an empty report returns 0 at once.
  int WaitKeyReport(uint8_t* buffer, uint32_t length) override {
    const kvrsim::Result result = scanner_->InterruptIn(buffer, length);
    if (result.status == kvrsim::Status::Ok && result.transferred > 0) return 1;
    if (result.status == kvrsim::Status::Stall) WaitOutLimit(kKeyReportTimeoutMs);
    if (length > 0) buffer[0] = 0;
    return 0;
  }

  int QueryIds(uint16_t* vendorId, uint16_t* productId) override {
    return scanner_->DeviceDescriptor(vendorId, productId).status == kvrsim::Status::Ok ? 1 : 0;
  }

 private:
  std::shared_ptr<kvrsim::VirtualScanner> scanner_;
};

class SimulatorBackend final : public LinkBackend {
 public:
  // buttonIntervalMs < 0: no button presses; otherwise the button starts at
  // the first open.
  void Set(std::shared_ptr<kvrsim::VirtualScanner> scanner, double buttonIntervalMs = -1) {
    scanner_ = std::move(scanner);
    buttonIntervalMs_ = buttonIntervalMs;
  }
  const std::shared_ptr<kvrsim::VirtualScanner>& Scanner() const { return scanner_; }

  size_t CandidateCount() override { return scanner_ && scanner_->Plugged() ? 1 : 0; }

  std::unique_ptr<Link> OpenCandidate(size_t index) override {
    // Checks again what CandidateCount checked, since the scanner may have been unplugged between
    // the two calls.
    if (index != 0 || !scanner_ || !scanner_->Plugged()) return nullptr;
    if (buttonIntervalMs_ >= 0) {
      scanner_->PressButtonEvery(buttonIntervalMs_);
      // Marks the presses as started, so that opening another link to this scanner does not start
      // them again; the next Set decides anew.
      buttonIntervalMs_ = -1;
    }
    return MakeSimulatorLink(scanner_);
  }

 private:
  // Shared with every link opened from here, so an open link keeps its scanner when Set replaces
  // it.
  std::shared_ptr<kvrsim::VirtualScanner> scanner_;
  double buttonIntervalMs_ = -1;
};

// KVRSCAN_SIMULATOR_BUTTON: whole milliseconds, or -1 when unset or not a number.
double ButtonIntervalFromEnvironment() {
  const char* text = std::getenv("KVRSCAN_SIMULATOR_BUTTON");
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  const double ms = std::strtod(text, &end);
  // The whole text must be a number: "250" gives 250, while "250ms" stops at the "m" and gives -1.
  return (*end == '\0' && ms >= 0 && ms < 1e9) ? ms : -1;
}

bool RealSpeedFromEnvironment() {
  const char* text = std::getenv("KVRSCAN_SIMULATOR_SPEED");
  return text != nullptr && std::string_view(text) == "real";
}

SimulatorBackend g_attachedBackend;
SimulatorBackend g_environmentBackend;
std::string g_environmentSetting;

}  // namespace

std::unique_ptr<Link> MakeSimulatorLink(std::shared_ptr<kvrsim::VirtualScanner> scanner) {
  return std::make_unique<SimulatorLink>(std::move(scanner));
}

LinkBackend& SimulatorBackendFor(std::shared_ptr<kvrsim::VirtualScanner> scanner) {
  // Leaves the interval at its default of -1, so opening an attached scanner starts no button
  // presses.
  g_attachedBackend.Set(std::move(scanner));
  return g_attachedBackend;
}

LinkBackend& EnvironmentSimulatorBackend(const char* setting) {
  // An unchanged setting returns the existing scanner with its state, and the button and speed
  // variables are not read again. After a document failed to load there is no scanner, so the next
  // search tries the same setting once more.
  if (g_environmentSetting != setting || !g_environmentBackend.Scanner()) {
    g_environmentSetting = setting;
    kvrsim::Options options;
    options.vendorId = ScannerVendorId;
    options.productId = ScannerProductId;
    // A host may scan many pages in one process: keep no transfer log.
    options.logCapacity = 0;
    options.logImageReads = false;
    options.realTime = RealSpeedFromEnvironment();
    std::shared_ptr<kvrsim::VirtualScanner> scanner;
    if (g_environmentSetting != "1") {
      std::string problem;
      std::shared_ptr<const kvrsim::DocumentSource> document =
          kvrsim::LoadPnmDocument(g_environmentSetting, kvrsim::kDefaultDocumentDpi, &problem);
      if (document) {
        options.document = std::move(document);
      } else {
        // Without its document the virtual scanner is not there: say why,
        // since the device search can only report that nothing answered.
        platform::Log(platform::LogLevel::Failures,
                      "virtual scanner: cannot use the document '%s': %s",
                      g_environmentSetting.c_str(), problem.c_str());
      }
    }
    // The setting "1" needs no document; any other value is a document path and needs one that
    // loaded. Otherwise the backend gets a null scanner and reports 0 candidates.
    if (g_environmentSetting == "1" || options.document)
      scanner = std::make_shared<kvrsim::VirtualScanner>(std::move(options));
    g_environmentBackend.Set(std::move(scanner), ButtonIntervalFromEnvironment());
  }
  return g_environmentBackend;
}

// With scanner and setting both gone, the next environment search builds a new scanner even for
// the same setting.
void ResetSimulatorBackends() {
  g_attachedBackend.Set(nullptr);
  g_environmentBackend.Set(nullptr);
  g_environmentSetting.clear();
}

}  // namespace kvr
