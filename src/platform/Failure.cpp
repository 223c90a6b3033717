/*
 * Carries the cause of a failure upwards through per-thread records, then turns it into text. A
 * platform code waits in its slot until NoteTransferFailure takes it, and the transfer record
 * waits until FailStep copies it into a Failure; both hand-overs empty the slot they read. Because
 * the slots are thread-local, a failure noted on one thread is not seen by FailStep or LastFailure
 * on another. StepRun calls Begin before a step's body, so the order is clear, run, then collect.
 */
#include "platform/Failure.h"

#include <cstdio>

#include "platform/Log.h"

namespace kvr {
namespace {

thread_local PlatformError t_platformError;
thread_local TransferFailure t_transferFailure;
thread_local Failure t_lastFailure;

const char* SourceName(ErrorSource source) {
  switch (source) {
    case ErrorSource::Libusb:
      return "libusb";
    case ErrorSource::Windows:
      return "Windows";
    case ErrorSource::VirtualScanner:
      return "virtual scanner";
    case ErrorSource::None:
      break;
  }
  return "";
}

const char* TransferName(Transfer transfer) {
  switch (transfer) {
    case Transfer::DeviceSearch:
      return "device search";
    case Transfer::ControlRead:
      return "control read";
    case Transfer::ControlWrite:
      return "control write";
    case Transfer::BulkRead:
      return "bulk read";
    case Transfer::BulkWrite:
      return "bulk write";
    case Transfer::KeyReport:
      return "key report";
    case Transfer::None:
      break;
  }
  return "";
}

}  // namespace

void NotePlatformError(ErrorSource source, int32_t code, const char* name) {
  t_platformError = PlatformError{source, code, name};
}

// The slot is reset after the copy, so a second call returns source None until another code is
// noted.
PlatformError TakePlatformError() {
  const PlatformError error = t_platformError;
  t_platformError = PlatformError{};
  return error;
}

// The platform code has to be noted before this call, as it is taken here. A later failure in the
// same step overwrites an earlier one, so the last one is reported.
void NoteTransferFailure(Transfer transfer, uint16_t command, uint16_t argument,
                         int32_t registerIndex, uint32_t length) {
  t_transferFailure =
      TransferFailure{transfer, command, argument, registerIndex, length, TakePlatformError()};
}

void ClearTransferFailure() {
  t_transferFailure = TransferFailure{};
}

const char* StepName(Step step) {
  switch (step) {
    case Step::None:
      return "no step";
    case Step::CallingOrder:
      return "calling order";
    case Step::Settings:
      return "scan settings";
    case Step::OpenDevice:
      return "opening the scanner";
    case Step::InitController:
      return "controller initialisation";
    case Step::Calibration:
      return "calibration";
    case Step::Lamp:
      return "switching the lamp on";
    case Step::GammaTables:
      return "gamma table upload";
    case Step::ProgramPass:
      return "programming the scan pass";
    case Step::StartPass:
      return "starting the scan pass";
    case Step::CreateCache:
      return "creating the line cache";
    case Step::StartWriter:
      return "starting the cache writer";
    case Step::ReadLines:
      return "reading scan lines";
    case Step::CacheBlock:
      return "caching a block";
    case Step::ReleaseCache:
      return "releasing the line cache";
    case Step::EndPass:
      return "ending the scan pass";
    case Step::Homing:
      return "homing the carriage";
    case Step::KeyReport:
      return "reading the front-panel key";
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return "unknown step";
}

// For example, a 4-byte control write that timed out can read "starting the scan pass: control
// write command 0x04 argument 0x0083 register 0x10, 4 bytes: libusb error -7
// (LIBUSB_ERROR_TIMEOUT)".
void DescribeFailure(const Failure& failure, char* text, size_t size) {
  if (size == 0) return;
  // snprintf returns the length it wanted, so after a cut `used` is at least `size` and the
  // AppendText calls below add nothing.
  int used = std::snprintf(text, size, "%s", StepName(failure.step));
  if (failure.detail != nullptr) platform::AppendText(text, size, &used, ": %s", failure.detail);
  const TransferFailure& t = failure.transfer;
  if (t.transfer != Transfer::None) {
    platform::AppendText(text, size, &used, ": %s", TransferName(t.transfer));
    if (t.transfer == Transfer::ControlRead || t.transfer == Transfer::ControlWrite)
      platform::AppendText(text, size, &used, " command 0x%02X argument 0x%04X",
                           unsigned{t.command}, unsigned{t.argument});
    // Register 0 is a valid index, so absence is marked by -1 and the test is not against zero.
    if (t.registerIndex >= 0)
      platform::AppendText(text, size, &used, " register 0x%02X",
                           static_cast<unsigned>(t.registerIndex));
    if (t.length != 0)
      platform::AppendText(text, size, &used, ", %u bytes", static_cast<unsigned>(t.length));
    if (t.platform.source != ErrorSource::None) {
      platform::AppendText(text, size, &used, ": %s error %d", SourceName(t.platform.source),
                           static_cast<int>(t.platform.code));
      if (t.platform.name != nullptr)
        platform::AppendText(text, size, &used, " (%s)", t.platform.name);
    } else if (t.transfer == Transfer::DeviceSearch) {
      platform::AppendText(text, size, &used, ": no scanner with the wanted ids answered");
    } else {
      platform::AppendText(text, size, &used, ": failed");
    }
  }
}

Failure FailStep(const char* operation, Step step, const char* detail) {
  // Copied before the slot is cleared; a second FailStep with no new transfer failure therefore
  // names no transfer.
  Failure failure{step, t_transferFailure, detail};
  ClearTransferFailure();
  t_lastFailure = failure;
  // The record above is kept even with the log off; only the formatting is skipped.
  if (platform::LogEnabled(platform::LogLevel::Failures)) {
    char text[512];
    DescribeFailure(failure, text, sizeof text);
    platform::Log(platform::LogLevel::Failures, "%s failed at %s", operation, text);
  }
  return failure;
}

Failure LastFailure() {
  return t_lastFailure;
}

void ClearLastFailure() {
  t_lastFailure = Failure{};
}

// Without the clearing, a transfer failure that an earlier step recovered from would be blamed on
// this one. The name is logged before the body runs, so a step that hangs is the last one shown.
void StepRun::Begin(Step step) {
  ClearTransferFailure();
  platform::Log(platform::LogLevel::Steps, "%s: %s", operation_, StepName(step));
}

}  // namespace kvr
