// CPUs without shuffle kernels of their own run the portable kernels.
#include "datapath/ReorderKernels.h"

namespace kvr {

ReorderKernelList SupportedReorderKernels() {
  ReorderKernelList list;
  list.kernels[list.count++] = &PortableReorderKernels();
  return list;
}

}  // namespace kvr
