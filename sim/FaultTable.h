// Faults the test asked for, matched against each transfer as it arrives.
#pragma once

#include <optional>
#include <vector>

#include "VirtualScanner.h"

namespace kvrsim {

class FaultTable {
 public:
  void Add(const Fault& fault);
  void Clear();
  // Counts the transfer against every fault of its kind and returns the first
  // fault that fires on it.
  std::optional<Fault> Match(TransferKind kind);

 private:
  struct Armed {
    Fault fault;
    uint64_t seen = 0;
  };
  std::vector<Armed> armed_;
};

}  // namespace kvrsim
