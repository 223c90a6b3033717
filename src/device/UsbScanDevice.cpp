/*
 * Finds the scanner, keeps its open link in the Device and sends transfers through that link,
 * recording how they ended. Control and bulk operations share one order: drop any old platform
 * error, call the link, then call RecordTransfer, so that an error noted in between belongs to
 * this transfer. On a closed device they skip the link and are recorded as failed with result 0.
 */
#include "device/UsbScanDevice.h"

#include "device/TransferLog.h"
#include "device/links/LinkBackend.h"
#include "platform/Clock.h"

namespace kvr {

namespace {
constexpr uint16_t kLinkStatusCommand = 0x8E;
}

int OpenDevice(Device& device, uint16_t vendorId, uint16_t productId) {
  CloseDevice(device);
  TakePlatformError();
  LinkBackend& backend = CurrentBackend();
  const size_t candidates = backend.CandidateCount();
  for (size_t index = 0; index < candidates; ++index) {
    // A rejected candidate's link is destroyed at the end of its pass, so it is closed before the
    // next one opens.
    std::unique_ptr<Link> link = backend.OpenCandidate(index);
    if (!link) continue;
    // The probe goes to every device that opens, before its ids are known.
    uint8_t status = 0;
    const int probed = link->ControlRead(kLinkStatusCommand, 0, 1, &status);
    platform::BusyPause50us();
    if (!probed) continue;
    uint16_t foundVendor = 0;
    uint16_t foundProduct = 0;
    if (!link->QueryIds(&foundVendor, &foundProduct)) continue;
    // Stored before the comparison, so after a search without a match the fields hold the ids of
    // the last device that reported them.
    device.vendorId = foundVendor;
    device.productId = foundProduct;
    if (foundVendor == vendorId && foundProduct == productId) {
      device.link = std::move(link);
      // Drops errors noted for candidates that were passed over before this one.
      TakePlatformError();
      return 1;
    }
  }
  // The reason, if a candidate's platform gave one, goes with the failure.
  NoteTransferFailure(Transfer::DeviceSearch, 0, 0, -1, 0);
  return 0;
}

int CloseDevice(Device& device) {
  device.link.reset();
  return 1;
}

bool DeviceIsOpen(const Device& device) {
  return device.link != nullptr;
}

int ControlRead(Device& device, uint16_t command, uint16_t argument, uint16_t length,
                uint8_t* buffer) {
  TakePlatformError();
  const int result =
      DeviceIsOpen(device) ? device.link->ControlRead(command, argument, length, buffer) : 0;
  RecordTransfer(Transfer::ControlRead, command, argument, length, buffer, result);
  platform::BusyPause50us();
  return result;
}

int ControlWrite(Device& device, uint16_t command, uint16_t argument, uint16_t length,
                 const uint8_t* data) {
  TakePlatformError();
  const int result =
      DeviceIsOpen(device) ? device.link->ControlWrite(command, argument, length, data) : 0;
  RecordTransfer(Transfer::ControlWrite, command, argument, length, data, result);
  return result;
}

int BulkRead(Device& device, uint8_t* buffer, uint32_t count) {
  TakePlatformError();
  const int result = DeviceIsOpen(device) ? device.link->BulkRead(buffer, count) : 0;
  RecordTransfer(Transfer::BulkRead, 0, 0, count, nullptr, result);
  return result;
}

// Ask before the next BulkRead, which replaces the link's number.
uint32_t PartialBulkReadBytes(const Device& device) {
  return DeviceIsOpen(device) ? device.link->PartialBulkReadBytes() : 0;
}

int BulkWrite(Device& device, const uint8_t* data, uint32_t count) {
  TakePlatformError();
  const int result = DeviceIsOpen(device) ? device.link->BulkWrite(data, count) : 0;
  RecordTransfer(Transfer::BulkWrite, 0, 0, count, nullptr, result);
  return result;
}

// A closed device returns before RecordTransfer, so the wait is not logged, and the buffer gets
// the same leading 0 as after a wait without a report.
int WaitKeyReport(Device& device, uint8_t* buffer, uint32_t length) {
  if (!DeviceIsOpen(device)) {
    if (length > 0) buffer[0] = 0;
    return 0;
  }
  const int result = device.link->WaitKeyReport(buffer, length);
  RecordTransfer(Transfer::KeyReport, 0, 0, length, buffer, result);
  return result;
}

}  // namespace kvr
