// Transfers as the log and the failure record see them: every transfer
// decoded at log level 3 (register reads and writes by register, memory
// headers by address and count, bulk and key transfers by size), and a
// failed one noted with its register as this thread's transfer failure.
#pragma once

#include <cstdint>

#include "platform/Failure.h"

namespace kvr {

// After a transfer: logs it (level 3) and, when `ok` is 0, notes it as the
// thread's transfer failure. `data` holds `length` bytes sent or received
// (may be null for bulk transfers, which are logged by size only).
void RecordTransfer(Transfer transfer, uint16_t command, uint16_t argument, uint32_t length,
                    const uint8_t* data, int ok);

}  // namespace kvr
