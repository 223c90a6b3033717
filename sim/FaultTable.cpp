/*
 * Holds the armed faults in the order added, each with its own count of matching transfers, and
 * picks the one that fires.
 */
#include "FaultTable.h"

namespace kvrsim {

void FaultTable::Add(const Fault& fault) { armed_.push_back(Armed{fault, 0}); }

void FaultTable::Clear() { armed_.clear(); }

std::optional<Fault> FaultTable::Match(TransferKind kind) {
  std::optional<Fault> fired;
  for (Armed& armed : armed_) {
    if (armed.fault.kind != TransferKind::Any && armed.fault.kind != kind) continue;
    ++armed.seen;
    const bool fires = armed.fault.nth == 0 || armed.seen == armed.fault.nth;
    // The loop runs on after a hit, so later faults still count this transfer.
    if (fires && !fired) fired = armed.fault;
  }
  return fired;
}

}  // namespace kvrsim
