#include "DeviceModel.h"

#include <algorithm>
#include <cmath>

#include "Flatbed.h"
#include "ScanPass.h"

namespace kvrsim {

DeviceModel::DeviceModel(const Options& options)
    : options_(options), document_(options.document ? options.document : MakeTestChart()),
      sensor_(options.seed, options.nonUniformity, options.noise, options.segmentPixels) {
  carriage_.Rest(0, 0);
}

DeviceModel::~DeviceModel() = default;

void DeviceModel::AdvanceTo(double timeUs) { nowUs_ = std::max(nowUs_, timeUs); }

uint8_t DeviceModel::Status() const {
  uint8_t status = 0;
  if (MotorBusy()) status |= 0x01;
  if (state_.LampLit()) status |= 0x04;
  if (CarriageSixteenths() <= 0) status |= 0x08;
  const bool buffered = ImageBytesBuffered() > 0;
  if (buffered) status |= 0x10;
  if (!buffered && pass_ && pass_->Producing(nowUs_)) status |= 0x40;
  return status;
}

uint8_t DeviceModel::ReadRegister(uint16_t index) const {
  index &= 0x1FF;
  if (index == reg::kStatus) return Status();
  if (index >= reg::kBufferedCount && index < reg::kBufferedCount + 4) {
    const uint32_t count =
        static_cast<uint32_t>(std::min<uint64_t>(ImageBytesBuffered(), 0xFFFFFFFFu));
    return static_cast<uint8_t>(count >> (8 * (3 - (index - reg::kBufferedCount))));
  }
  return state_.Reg(index);
}

void DeviceModel::WriteRegister(uint16_t index, uint8_t value) {
  index &= 0x1FF;
  if (index == reg::kStatus || (index >= reg::kBufferedCount && index < reg::kBufferedCount + 4)) {
    return;  // read-only status
  }
  const bool wasEnabled = state_.Bit(reg::kPassControl, reg::kPassEnableBit);
  state_.SetReg(index, value);
  if (index == reg::kAfeLow) state_.LatchAfe();
  if (index == reg::kStart && value == 0xFF) Trigger();
  if (index == reg::kPassControl && wasEnabled && !(value & reg::kPassEnableBit)) EndPass();
}

void DeviceModel::Trigger() {
  // A start while the motor runs or a pass is producing is ignored.
  if (MotorBusy() || (pass_ && pass_->Producing(nowUs_))) return;
  if (state_.Bit(reg::kPassControl, reg::kPassEnableBit)) {
    StartPass();
  } else {
    StartMove();
  }
}

void DeviceModel::StartMove() {
  // A stand-alone move on the move table: accelerate through its entries,
  // run the 0x3D count at its last rate, decelerate through it backwards.
  // The deceleration runs the second copy of the table (0x10010000) backwards.
  const std::vector<double> accelerate =
      state_.StepTableUs(mem::kSecondaryTable, state_.Field16(reg::kSecondaryLength), false);
  if (accelerate.empty()) return;
  std::vector<double> brake =
      state_.StepTableUs(mem::kSecondaryEndTable, state_.Field16(reg::kSecondaryEndLength), true);
  if (brake.empty()) brake.assign(accelerate.rbegin(), accelerate.rend());
  const int direction = state_.Bit(reg::kMotion, reg::kTowardHomeBit) ? -1 : 1;
  const double sixteenths = 16.0 / state_.SecondaryMicrosteps();
  passMoves_ = false;
  carriage_.Rest(nowUs_, CarriageSixteenths());
  carriage_.AppendRamp(accelerate, direction, sixteenths);
  carriage_.AppendRun(state_.FeedCount(), accelerate.back(), direction, sixteenths);
  carriage_.AppendRamp(brake, direction, sixteenths);
  carriage_.Limit(0, flatbed::kMaxTravelInches * flatbed::kSixteenthsPerInch);
}

void DeviceModel::StartPass() {
  ++passesStarted_;
  pass_ = std::make_unique<ScanPass>(state_, sensor_, *document_, options_, passesStarted_, nowUs_,
                                     carriage_);
  passMoves_ = true;
  firstLineInches_ = 0;
  linePitchInches_ = 0;
  if (pass_->Lines() > 0) {
    const double first = pass_->LineCentreInches(0);
    firstLineInches_ = first - flatbed::kDocumentTopInches;
    if (pass_->Lines() > 1) linePitchInches_ = pass_->LineCentreInches(1) - first;
  }
}

void DeviceModel::EndPass() {
  if (!pass_) return;
  // A pass ended before its last line stops the carriage where it is; one
  // that has captured every line lets the carriage brake as planned, so
  // where it comes to rest does not depend on when the host ends the pass.
  const bool complete = !pass_->Producing(nowUs_);
  pass_->End(nowUs_);
  if (passMoves_ && !complete) carriage_.StopAt(nowUs_);
}

void DeviceModel::SetCarriageSixteenths(double position) {
  passMoves_ = false;
  carriage_.Rest(nowUs_, position);
}

uint64_t DeviceModel::ImageBytesBuffered() const {
  if (!pass_) return 0;
  return pass_->BytesProduced(nowUs_) - pass_->BytesRead();
}

double DeviceModel::ImageReadyUs(uint64_t count) const {
  if (count == 0) return nowUs_;
  if (!pass_) return kNever;
  return pass_->ReadyUs(pass_->BytesRead() + count);
}

uint32_t DeviceModel::ImageLineBytes() const {
  return pass_ && pass_->LineBytes() > 0 ? pass_->LineBytes() : 1;
}

uint64_t DeviceModel::ImageBytesRead() const { return pass_ ? pass_->BytesRead() : 0; }

void DeviceModel::ReadImage(uint8_t* out, uint32_t count) {
  if (pass_ && count > 0) pass_->Read(out, count);
}

}  // namespace kvrsim
