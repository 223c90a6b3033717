/*
 * Turns one finished transfer into a readable log line and, when it failed, into a failure note
 * carrying the register it touched. RecordTransfer is the way in: with transfer logging enabled it
 * has LogDecoded build and write the text, then it passes failures other than key waits to
 * NoteTransferFailure. Both steps depend on the noted platform error, so LogDecoded takes it for
 * its text and notes it again before returning. The register in the failure note does not depend
 * on the log level.
 */
#include "device/TransferLog.h"

#include <cstdio>

#include "platform/Log.h"

namespace kvr {
namespace {

// The controller's command numbers, as the register protocol sends them.
constexpr uint16_t kRegisterRead = 0x8E;
constexpr uint16_t kRegisterWrite = 0x83;
constexpr uint16_t kMemoryHeader = 0x82;
// Bit of the command number that selects the second register bank: 0x18E reads from it, 0x8E from
// the first.
constexpr uint16_t kSecondBank = 0x100;

bool IsCommand(uint16_t command, uint16_t base) {
  return (command & ~kSecondBank) == base;
}

// Register number with the bank in bit 8, or -1 when the transfer is not a register access. A read
// with command 0x18E and argument 0x0522 gives 0x100 | 0x05 = 0x105. A write may carry several
// register and value pairs; just the first register is returned.
int32_t RegisterOf(Transfer transfer, uint16_t command, uint16_t argument, uint32_t length,
                   const uint8_t* data) {
  const int32_t bank = (command & kSecondBank) != 0 ? 0x100 : 0;
  if (transfer == Transfer::ControlRead && IsCommand(command, kRegisterRead) &&
      (argument & 0xFF) == 0x22)
    return bank | (argument >> 8);
  if (transfer == Transfer::ControlWrite && IsCommand(command, kRegisterWrite) && length >= 2 &&
      data != nullptr)
    return bank | data[0];
  return -1;
}

const char* Outcome(int ok) {
  return ok ? "ok" : "FAILED";
}

void LogDecoded(Transfer transfer, uint16_t command, uint16_t argument, uint32_t length,
                const uint8_t* data, int ok) {
  char text[400];
  int used = 0;
  const unsigned bank = (command & kSecondBank) != 0 ? 1 : 0;
  switch (transfer) {
    case Transfer::ControlRead:
      if (IsCommand(command, kRegisterRead) && (argument & 0xFF) == 0x22) {
        platform::AppendText(text, sizeof text, &used,
                             "read register 0x%03X:", bank << 8 | (argument >> 8));
      } else {
        platform::AppendText(text, sizeof text, &used,
                             "control read command 0x%02X argument 0x%04X:", unsigned{command},
                             unsigned{argument});
      }
      // After a failed read the buffer need not hold bytes from the device, so they are printed on
      // success only, at most 16.
      if (ok && data != nullptr)
        for (uint32_t i = 0; i < length && i < 16; ++i)
          platform::AppendText(text, sizeof text, &used, " %02X", unsigned{data[i]});
      break;
    case Transfer::ControlWrite:
      if (IsCommand(command, kRegisterWrite) && data != nullptr) {
        platform::AppendText(text, sizeof text, &used, "write registers (bank %u):", bank);
        // Testing i + 1 keeps data[i + 1] inside the payload: with length 5 the pairs at 0 and 2
        // are printed and the odd last byte is left out.
        for (uint32_t i = 0; i + 1 < length; i += 2)
          platform::AppendText(text, sizeof text, &used, " %02X=%02X", unsigned{data[i]},
                               unsigned{data[i + 1]});
      } else if (command == kMemoryHeader && length == 8 && data != nullptr) {
        // Address and count are little-endian: bytes 00 00 01 00 give 0x00010000. Widening to
        // uint32_t before the shift keeps a top byte of 0x80 or more out of an int's sign bit.
        const uint32_t address = uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                                 uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
        const uint32_t count = uint32_t{data[4]} | uint32_t{data[5]} << 8 |
                               uint32_t{data[6]} << 16 | uint32_t{data[7]} << 24;
        platform::AppendText(text, sizeof text, &used, "memory %s at 0x%08X, %u bytes",
                             argument != 0 ? "write" : "read", static_cast<unsigned>(address),
                             static_cast<unsigned>(count));
      } else {
        platform::AppendText(text, sizeof text, &used,
                             "control write command 0x%02X argument 0x%04X:", unsigned{command},
                             unsigned{argument});
        for (uint32_t i = 0; data != nullptr && i < length && i < 16; ++i)
          platform::AppendText(text, sizeof text, &used, " %02X", unsigned{data[i]});
      }
      break;
    case Transfer::BulkRead:
      platform::AppendText(text, sizeof text, &used, "bulk read %u bytes",
                           static_cast<unsigned>(length));
      break;
    case Transfer::BulkWrite:
      platform::AppendText(text, sizeof text, &used, "bulk write %u bytes",
                           static_cast<unsigned>(length));
      break;
    case Transfer::KeyReport:
      if (ok && data != nullptr && length > 0)
        platform::AppendText(text, sizeof text, &used, "key report 0x%02X", unsigned{data[0]});
      else
        platform::AppendText(text, sizeof text, &used, "key report: none");
      // Returns before the outcome is appended, because a wait without a report is ordinary and
      // must not read as FAILED.
      platform::Log(platform::LogLevel::Transfers, "%s", text);
      return;
    case Transfer::DeviceSearch:
    case Transfer::None:
      platform::AppendText(text, sizeof text, &used, "device search");
      break;
  }
  if (ok) {
    platform::Log(platform::LogLevel::Transfers, "%s: %s", text, Outcome(ok));
    return;
  }
  // A failed transfer names the platform's code (also when a retry
  // recovers and no step fails); the code stays noted for the failure record.
  const PlatformError platform = TakePlatformError();
  if (platform.source == ErrorSource::None) {
    platform::Log(platform::LogLevel::Transfers, "%s: %s", text, Outcome(ok));
  } else {
    platform::Log(platform::LogLevel::Transfers, "%s: %s (error %d, %s)", text, Outcome(ok),
                  static_cast<int>(platform.code), platform.name != nullptr ? platform.name : "?");
  }
  // Puts back what TakePlatformError handed out, since RecordTransfer calls NoteTransferFailure
  // after this.
  NotePlatformError(platform.source, platform.code, platform.name);
}

}  // namespace

void RecordTransfer(Transfer transfer, uint16_t command, uint16_t argument, uint32_t length,
                    const uint8_t* data, int ok) {
  if (platform::LogEnabled(platform::LogLevel::Transfers))
    LogDecoded(transfer, command, argument, length, data, ok);
  // A key wait that saw no report is not a failure of the link.
  if (!ok && transfer != Transfer::KeyReport)
    NoteTransferFailure(transfer, command, argument,
                        RegisterOf(transfer, command, argument, length, data), length);
}

}  // namespace kvr
