/*
 * Instantiates one scalar template per layout to fill the portable kernel table.
 */
#include "datapath/ReorderKernels.h"

#include "datapath/ReorderScalarRun.h"

namespace kvr {
namespace {

// Template arguments are sample bytes, then components; entries must follow the struct's field
// order.
constexpr ReorderKernels kPortable = {"portable", ScalarReorderRun<1, 1>, ScalarReorderRun<2, 1>,
                                      ScalarReorderRun<1, 3>, ScalarReorderRun<2, 3>};

}  // namespace

const ReorderKernels& PortableReorderKernels() { return kPortable; }

}  // namespace kvr
