// The C face of the virtual scanner for the usbscan shim driver: one scanner
// behind a lock, replaced whole by KvrSimCreate.
#include "VirtualScannerDevice.h"

#include <VirtualScanner.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Guards the g_scanner pointer and g_logCopy. Transfers run on the scanner after the lock is
// released.
std::mutex g_mutex;
std::shared_ptr<kvrsim::VirtualScanner> g_scanner;
// The log as last copied, so that reading it line by line copies it once.
std::vector<kvrsim::TransferRecord> g_logCopy;

// Returns a counted reference, so a scanner replaced or destroyed during a call lives until that
// call lets go of it. Null before the first create and after a destroy. g_mutex is not recursive,
// so callers must not hold it here.
std::shared_ptr<kvrsim::VirtualScanner> Scanner() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_scanner;
}

// The byte count is passed on for stalls and errors as well. A stall keeps its own code because
// the driver leaves such a request pending instead of failing it.
int32_t Outcome(const kvrsim::Result& result, uint32_t* transferred) {
  if (transferred != nullptr) *transferred = result.transferred;
  switch (result.status) {
    case kvrsim::Status::Ok:
      return KVRSIM_OK;
    case kvrsim::Status::Stall:
      return KVRSIM_STALL;
    case kvrsim::Status::Error:
      break;
  }
  return KVRSIM_ERROR;
}

// The answer when there is no scanner: an error, with the count zeroed so that the caller does not
// read a stale one.
int32_t Gone(uint32_t* transferred) {
  if (transferred != nullptr) *transferred = 0;
  return KVRSIM_ERROR;
}

const char* KindName(kvrsim::TransferKind kind) {
  switch (kind) {
    case kvrsim::TransferKind::ControlIn:
      return "control-in";
    case kvrsim::TransferKind::ControlOut:
      return "control-out";
    case kvrsim::TransferKind::BulkIn:
      return "bulk-in";
    case kvrsim::TransferKind::BulkOut:
      return "bulk-out";
    case kvrsim::TransferKind::Interrupt:
      return "interrupt";
    case kvrsim::TransferKind::Any:
      break;
  }
  return "any";
}

const char* StatusName(kvrsim::Status status) {
  switch (status) {
    case kvrsim::Status::Ok:
      return "ok";
    case kvrsim::Status::Stall:
      return "stall";
    case kvrsim::Status::Error:
      break;
  }
  return "error";
}

}  // namespace

extern "C" {

int32_t KvrSimCreate(uint16_t vendorId, uint16_t productId) {
  kvrsim::Options options;
  options.vendorId = vendorId;
  options.productId = productId;
  std::shared_ptr<kvrsim::VirtualScanner> scanner;
  // Construction happens before the lock and no exception may leave through the C interface. On
  // failure the previous scanner and its log copy stay in place.
  try {
    scanner = std::make_shared<kvrsim::VirtualScanner>(std::move(options));
  } catch (...) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_scanner = std::move(scanner);
  // Without this, a read of record 1 or later could still return the previous scanner's transfers.
  g_logCopy.clear();
  return 1;
}

void KvrSimDestroy(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_scanner.reset();
  g_logCopy.clear();
}

int32_t KvrSimControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                      uint8_t* data, uint16_t length, uint32_t* transferred) {
  const std::shared_ptr<kvrsim::VirtualScanner> scanner = Scanner();
  if (!scanner) return Gone(transferred);
  return Outcome(scanner->ControlTransfer(requestType, request, value, index, data, length),
                 transferred);
}

int32_t KvrSimBulkIn(uint8_t* data, uint32_t length, uint32_t* transferred) {
  const std::shared_ptr<kvrsim::VirtualScanner> scanner = Scanner();
  if (!scanner) return Gone(transferred);
  return Outcome(scanner->BulkIn(data, length), transferred);
}

int32_t KvrSimBulkOut(const uint8_t* data, uint32_t length, uint32_t* transferred) {
  const std::shared_ptr<kvrsim::VirtualScanner> scanner = Scanner();
  if (!scanner) return Gone(transferred);
  return Outcome(scanner->BulkOut(data, length), transferred);
}

int32_t KvrSimInterruptIn(uint8_t* data, uint32_t length, uint32_t* transferred) {
  const std::shared_ptr<kvrsim::VirtualScanner> scanner = Scanner();
  if (!scanner) return Gone(transferred);
  return Outcome(scanner->InterruptIn(data, length), transferred);
}

int32_t KvrSimDescriptor(uint16_t* vendorId, uint16_t* productId) {
  const std::shared_ptr<kvrsim::VirtualScanner> scanner = Scanner();
  if (!scanner) return KVRSIM_ERROR;
  // The two ids go straight to the caller's variables; there is no byte count to report, hence the
  // null.
  return Outcome(scanner->DeviceDescriptor(vendorId, productId), nullptr);
}

int32_t KvrSimPlugged(void) {
  const std::shared_ptr<kvrsim::VirtualScanner> scanner = Scanner();
  return scanner && scanner->Plugged() ? 1 : 0;
}

void KvrSimInjectFault(int32_t action, int32_t kind, uint64_t nth, uint32_t shortBy) {
  const std::shared_ptr<kvrsim::VirtualScanner> scanner = Scanner();
  // Values out of range are dropped silently, so the control request still succeeds. The casts
  // below keep the number as it is, so the KVRSIM_* values and the scanner's enumerations must be
  // numbered alike.
  if (!scanner || action < KVRSIM_FAIL || action > KVRSIM_UNPLUG || kind < KVRSIM_CONTROL_IN ||
      kind > KVRSIM_ANY)
    return;
  kvrsim::Fault fault;
  fault.action = static_cast<kvrsim::FaultAction>(action);
  fault.kind = static_cast<kvrsim::TransferKind>(kind);
  fault.nth = nth;
  fault.shortBy = shortBy;
  scanner->InjectFault(fault);
}

void KvrSimClearFaults(void) {
  if (const std::shared_ptr<kvrsim::VirtualScanner> scanner = Scanner()) scanner->ClearFaults();
}

void KvrSimUnplug(void) {
  if (const std::shared_ptr<kvrsim::VirtualScanner> scanner = Scanner()) scanner->Unplug();
}

void KvrSimPressKey(uint8_t keyByte) {
  if (const std::shared_ptr<kvrsim::VirtualScanner> scanner = Scanner()) scanner->PressKey(keyByte);
}

uint32_t KvrSimLogCount(void) {
  const std::shared_ptr<kvrsim::VirtualScanner> scanner = Scanner();
  // Counts a fresh snapshot and leaves g_logCopy alone, so a line-by-line read in progress is not
  // disturbed.
  return scanner ? static_cast<uint32_t>(scanner->LogSnapshot().size()) : 0;
}

uint32_t KvrSimLogLine(uint32_t number, char* text, uint32_t size) {
  const std::shared_ptr<kvrsim::VirtualScanner> scanner = Scanner();
  if (!scanner) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  // With 3 records copied, numbers 1 and 2 come from the copy. Number 3 takes a new snapshot: if
  // the log has grown to 5, reading goes on with 3 and 4, otherwise 0 marks the end.
  if (number == 0 || number >= g_logCopy.size()) g_logCopy = scanner->LogSnapshot();
  if (number >= g_logCopy.size()) return 0;
  const kvrsim::TransferRecord& record = g_logCopy[number];
  const int written = std::snprintf(
      text, size, "%s 0x%02X 0x%02X 0x%04X 0x%04X %u %s %u %s", KindName(record.kind),
      record.requestType, record.request, record.value, record.index,
      static_cast<unsigned>(record.length), StatusName(record.status),
      static_cast<unsigned>(record.transferred), record.decoded.c_str());
  // This is the full length of the line, even when the text was cut to fit: a 600-character line
  // in a 512-byte buffer returns 600, and the driver then reports 512 bytes. A formatting error
  // gives 0, the same as no record.
  return written > 0 ? static_cast<uint32_t>(written) : 0;
}

void KvrSimClearLog(void) {
  // The scanner's log goes first; were the copy cleared first, a read in between could fill it
  // again with the old records.
  if (const std::shared_ptr<kvrsim::VirtualScanner> scanner = Scanner()) scanner->ClearLog();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_logCopy.clear();
}

}  // extern "C"
