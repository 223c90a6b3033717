// The NQ4471 behind its wire: registers with their side effects, the status
// the host polls, carriage moves and scan passes, all in device time.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "ControllerState.h"
#include "MotionPlan.h"
#include "SensorModel.h"
#include "VirtualScanner.h"

namespace kvrsim {

class ScanPass;

class DeviceModel {
 public:
  explicit DeviceModel(const Options& options);
  ~DeviceModel();

  ControllerState& State() { return state_; }
  const ControllerState& State() const { return state_; }
  const DocumentSource& Document() const { return *document_; }

  double NowUs() const { return nowUs_; }
  void AdvanceTo(double timeUs);
  void Advance(double us) { AdvanceTo(nowUs_ + us); }

  // A register as the host reads it: status registers are computed live.
  uint8_t ReadRegister(uint16_t index) const;
  // A register write with its effects (AFE latch, start trigger, pass end).
  void WriteRegister(uint16_t index, uint8_t value);

  uint8_t Status() const;
  bool MotorBusy() const { return carriage_.Busy(nowUs_); }
  double CarriageSixteenths() const { return carriage_.PositionAt(nowUs_); }
  void SetCarriageSixteenths(double position);

  // Image data of the current pass.
  uint64_t ImageBytesBuffered() const;
  // Device time at which `count` more bytes will have been produced; infinity
  // when the pass will never produce them.
  double ImageReadyUs(uint64_t count) const;
  void ReadImage(uint8_t* out, uint32_t count);
  // Bytes of one line of the current pass (1 without a pass) and the bytes
  // of it the host has read.
  uint32_t ImageLineBytes() const;
  uint64_t ImageBytesRead() const;

  uint64_t PassesStarted() const { return passesStarted_; }
  double FirstLineInches() const { return firstLineInches_; }
  double LinePitchInches() const { return linePitchInches_; }

  static constexpr double kNever = std::numeric_limits<double>::infinity();

 private:
  void Trigger();
  void StartMove();
  void StartPass();
  void EndPass();

  Options options_;
  std::shared_ptr<const DocumentSource> document_;
  ControllerState state_;
  SensorModel sensor_;
  MotionPlan carriage_;
  std::unique_ptr<ScanPass> pass_;
  double nowUs_ = 0;
  bool passMoves_ = false;  // the carriage runs the pass's motion
  uint64_t passesStarted_ = 0;
  double firstLineInches_ = 0;
  double linePitchInches_ = 0;
};

}  // namespace kvrsim
