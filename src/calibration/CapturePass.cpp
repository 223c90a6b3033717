#include "calibration/CapturePass.h"

#include <cstring>
#include <new>

#include "datapath/LineAcquisition.h"
#include "device/ControllerStatus.h"
#include "engine/JobBuilders.h"
#include "engine/ScanProgramming.h"

namespace kvr {

bool CaptureBuffer::Take(const ScanSettings& working) {
  if (working.lineCount < 1) return false;
  const size_t size = size_t{working.rawLineBytes} * static_cast<uint32_t>(working.lineCount);
  if (size == 0) return false;
  bytes_.reset(new (std::nothrow) uint8_t[size]());
  size_ = bytes_ ? size : 0;
  return bytes_ != nullptr;
}

int CaptureLines(Device& device, const ScanSettings& working, PassKind kind, LampState lamp,
                 LineOrder order, CaptureBuffer& buffer) {
  // A failed lamp query skips the switch.
  int lampOn = 0;
  const int wantOn = lamp == LampState::On ? 1 : 0;
  if (IsLampOn(device, &lampOn) && (lampOn != 0) != (wantOn != 0)) SetLamp(device, wantOn);

  if (kind == PassKind::Stationary)
    PrepareStationaryPass(device, 1, 0, 0, working);
  else
    PrepareShadingPass(device, 0, 0, 0, working);
  StartPass(device);

  std::memset(buffer.Data(), 0, buffer.Size());
  // The controller sends lines of the length the pass was programmed with;
  // a pass that disagrees with the settings must not write past the buffer.
  const size_t readBytes = size_t{device.pass.LineBytes} * static_cast<uint32_t>(working.lineCount);
  int read = 0;
  if (readBytes != 0 && readBytes <= buffer.Size()) {
    const PassFormat format = ProgrammedPassFormat(device);
    read = order == LineOrder::Raw
               ? ReadLines(device, format, buffer.Data(), working.lineCount)
               : ReadReorderedLines(device, format, buffer.Data(), working.lineCount);
  }

  if (EndPass(device)) WaitMotorIdle(device);
  return read;
}

}  // namespace kvr
