// One scan at a time of an open device: sane_start, sane_read, sane_cancel,
// the I/O mode and the select descriptor.
//
// sane_start runs SetParameter and StartScan on the caller's thread; a reader
// thread then calls ReadScanData a cache block at a time and writes the lines
// into a pipe, whose read end sane_read drains and sane_get_select_fd hands
// out. When the scan ends (complete, failed or cancelled) the reader thread
// runs StopScan, which homes the carriage, and closes the pipe: sane_read
// reports the end only after that. sane_cancel sets an atomic flag and writes
// a byte into a second pipe that the reader thread and sane_read watch; the
// progress callback answers 0 once the flag is set, which stops the
// library's reading. Nothing else is touched, so it is safe from a signal
// handler or another thread and never blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "SaneApi.h"
#include "ScanOptions.h"

namespace kvrsane {

class ScanSession {
 public:
  ScanSession();
  ~ScanSession();
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  // The cancel pipe could be made.
  bool Usable() const { return wakeRead_ >= 0; }

  // prepare runs once no earlier scan uses the library any more; false from
  // it (the scanner could not be claimed) gives DEVICE_BUSY.
  SANE_Status Start(const ScanRequest& request, const std::function<bool()>& prepare);
  SANE_Status Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length);
  void Cancel();
  SANE_Status SetIoMode(SANE_Bool nonBlocking);
  SANE_Status SelectFd(SANE_Int* fd) const;
  // Cancels a running scan and waits until the scanner is stopped and homed.
  void Finish();

  // A scan was started and its end has not yet been collected: the library
  // is in use by the reader thread (or waits for it), so no other library
  // call may be made.
  bool Busy() const { return state_ == State::Running; }
  // A started scan whose frame is still being delivered (not cancelled).
  bool Delivering() const { return state_ == State::Running && !cancelRequested_.load(); }
  // Exact parameters of the started scan (valid once Start succeeded).
  const SANE_Parameters& Parameters() const { return parameters_; }
  bool Started() const { return state_ != State::Idle; }

 private:
  enum class State { Idle, Running, Ended };

  void ReadAllLines();
  bool WriteToPipe(const uint8_t* data, size_t length);
  SANE_Status Collect();  // joins the reader and reports how the scan ended
  void ClosePipe();

  static int32_t OnProgress(uint32_t progress, uint16_t maximum);

  State state_ = State::Idle;
  SANE_Status endStatus_ = SANE_STATUS_EOF;
  SANE_Parameters parameters_{};
  int32_t linesPerBlock_ = 0;
  std::unique_ptr<uint8_t[]> block_;
  std::thread reader_;
  int dataRead_ = -1;
  int dataWrite_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  bool nonBlocking_ = false;
  int64_t bytesExpected_ = 0;
  int64_t bytesDelivered_ = 0;
  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> callbackCancelled_{false};
  SANE_Status readerFailure_ = SANE_STATUS_GOOD;  // written by the reader before it ends
  bool pipeFailed_ = false;                       // sane_read could not read the pipe
};

}  // namespace kvrsane
