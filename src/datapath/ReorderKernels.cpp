/*
 * Caches one kernel set for the process, the last entry of the supported list.
 */
#include "datapath/ReorderKernels.h"

namespace kvr {

const ReorderKernels& SelectedReorderKernels() {
  // Concurrent first calls wait for this single initialisation.
  static const ReorderKernels* const selected = [] {
    const ReorderKernelList supported = SupportedReorderKernels();
    return supported.count != 0 ? supported.kernels[supported.count - 1]
                                : &PortableReorderKernels();
  }();
  return *selected;
}

}  // namespace kvr
