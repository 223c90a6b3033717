// Why an operation failed: the step of the export that failed, the transfer
// within it (kind, command, register) and the platform's own error code
// (libusb's error code, Windows' error value, the virtual scanner's), kept
// as the platform gave it. The exports still return 0 or 1; the reason goes
// to the log (platform/Log.h) and to the library's last-failure record.
//
// How the layers fill it in, all on the calling thread:
//   links      NotePlatformError(source, code, name) where the platform
//              reports a failed operation;
//   device     NoteTransferFailure(...) when a transfer fails, which takes
//              the noted platform code along;
//   exports    StepRun runs the steps of an export; a failed step becomes a
//              Failure with the last transfer failure inside it and is
//              logged at level 1; every step is logged at level 2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr {

enum class ErrorSource : uint8_t { None, Libusb, Windows, VirtualScanner };

struct PlatformError {
  ErrorSource source = ErrorSource::None;
  int32_t code = 0;
  const char* name = nullptr;  // the platform's name of the code, if it has one (static)
};

// Link layers: the platform's code of the operation failing on this thread.
// `name` must outlive the program (a literal, or libusb_error_name()).
void NotePlatformError(ErrorSource source, int32_t code, const char* name = nullptr);
// Takes and clears the code noted on this thread.
PlatformError TakePlatformError();

enum class Transfer : uint8_t {
  None,
  DeviceSearch,
  ControlRead,
  ControlWrite,
  BulkRead,
  BulkWrite,
  KeyReport
};

struct TransferFailure {
  Transfer transfer = Transfer::None;
  uint16_t command = 0;
  uint16_t argument = 0;
  int32_t registerIndex = -1;  // the register read or first written, -1 when none
  uint32_t length = 0;
  PlatformError platform;
};

// Device layer: the transfer that failed on this thread, with the platform
// code noted for it.
void NoteTransferFailure(Transfer transfer, uint16_t command, uint16_t argument,
                         int32_t registerIndex, uint32_t length);

// The steps of the exports, in the order a scan runs them.
enum class Step : uint8_t {
  None,
  CallingOrder,  // the export is not allowed in the library's state
  Settings,      // no valid scan described
  OpenDevice,
  InitController,
  Calibration,
  Lamp,
  GammaTables,
  ProgramPass,
  StartPass,
  CreateCache,
  StartWriter,
  ReadLines,
  CacheBlock,
  ReleaseCache,
  EndPass,
  Homing,
  KeyReport,
};

const char* StepName(Step step);

struct Failure {
  Step step = Step::None;
  TransferFailure transfer;      // transfer.transfer == None: no transfer failed
  const char* detail = nullptr;  // a static text when no transfer tells why
};

// "<step>: <transfer> ...: <platform> error <code> (<name>)" into `text`.
void DescribeFailure(const Failure& failure, char* text, size_t size);

// Forgets the transfer failure noted on this thread (a step begins).
void ClearTransferFailure();
// The failure of `step`, with the transfer failure noted since the step
// began; logged at level 1 as "<operation> failed at <description>".
Failure FailStep(const char* operation, Step step, const char* detail = nullptr);

// The last failure FailStep made on this thread (step None when there was
// none since ClearLastFailure).
Failure LastFailure();
void ClearLastFailure();

// Runs the steps of one export in order: logs each at level 2 and turns the
// first that fails into the export's Failure.
class StepRun {
 public:
  explicit StepRun(const char* operation) : operation_(operation) {}

  template <typename Body>
  bool operator()(Step step, Body&& body) {
    Begin(step);
    if (body()) return true;
    failure_ = FailStep(operation_, step);
    return false;
  }
  // Records a failure found without running a step.
  bool Fail(Step step, const char* detail) {
    failure_ = FailStep(operation_, step, detail);
    return false;
  }
  const Failure& failure() const { return failure_; }

 private:
  void Begin(Step step);
  const char* operation_;
  Failure failure_;
};

}  // namespace kvr
