#include "calibration/CapturePass.h"

#include <cstring>
#include <new>

#include "datapath/LineAcquisition.h"
#include "device/ControllerStatus.h"
#include "engine/JobBuilders.h"
#include "engine/ScanProgramming.h"

namespace kvr {

namespace {

// The pass of a capture: the calibration band's geometry in the capture's
// samples, with the calibration's current values.
PassSettings CapturePassSettings(const CaptureWindow& window, const Capture& capture,
                                 const CalibrationValues& values) {
  PassSettings pass;
  pass.row = window.row;
  pass.grey = capture.grey;
  pass.bitsPerSample = capture.bitsPerSample;
  pass.segmentPixels = window.band.segmentPixels;
  pass.lineCount = capture.lines;
  pass.linePeriod = values.linePeriod;
  for (int c = 0; c < 3; ++c) {
    pass.exposure[c] = values.exposure[c];
    pass.afeGain[c] = values.afeGain[c];
    pass.afeOffset[c] = values.afeOffset[c];
  }
  return pass;
}

}  // namespace

bool CaptureBuffer::Take(const CaptureWindow& window, const Capture& capture) {
  if (capture.lines < 1) return false;
  const size_t size = size_t{capture.LineBytes(window)} * static_cast<uint32_t>(capture.lines);
  if (size == 0) return false;
  bytes_.reset(new (std::nothrow) uint8_t[size]());
  size_ = bytes_ ? size : 0;
  return bytes_ != nullptr;
}

int CaptureLines(Device& device, const CaptureWindow& window, const Capture& capture,
                 const CalibrationValues& values, CaptureBuffer& buffer) {
  // A failed lamp query skips the switch.
  int lampOn = 0;
  const int wantOn = capture.lamp == LampState::On ? 1 : 0;
  if (IsLampOn(device, &lampOn) && (lampOn != 0) != (wantOn != 0)) SetLamp(device, wantOn);

  // The pass's own result does not stop the capture: its read finds what
  // the controller sends.
  const PassSettings pass = CapturePassSettings(window, capture, values);
  if (capture.kind == CaptureKind::Stationary)
    PrepareStationaryPass(device, 1, 0, 0, pass);
  else
    PrepareShadingPass(device, 0, 0, 0, pass);
  StartPass(device);

  std::memset(buffer.Data(), 0, buffer.Size());
  // The controller sends lines of the length the pass was programmed with;
  // a pass that disagrees with the capture must not write past the buffer.
  const PassFormat format = ProgrammedPassFormat(device);
  const size_t readBytes = size_t{format.lineBytes} * static_cast<uint32_t>(capture.lines);
  int read = 0;
  if (readBytes != 0 && readBytes <= buffer.Size()) {
    read = capture.order == LineOrder::Raw
               ? ReadLines(device, format, buffer.Data(), capture.lines)
               : ReadReorderedLines(device, format, buffer.Data(), capture.lines);
  }

  if (EndPass(device)) WaitMotorIdle(device);
  return read;
}

}  // namespace kvr
