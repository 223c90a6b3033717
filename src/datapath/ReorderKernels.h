// The inner copy of the sensor line reorder, one segment run at a time, in a
// portable form and in byte-shuffle forms for the CPUs that have them. Every
// kernel gives the same bytes; the fastest one the CPU runs is chosen once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr {

// Copies `count` output pixels of one segment run: for pixel i and component
// k, the sample that starts at byte source - 3 × i × (sample bytes) of
// planes[k] goes to out + (i × components + k) × (sample bytes). Grey runs
// read planes[0] only. The caller keeps every source byte inside its plane.
using ReorderRun = void (*)(const uint8_t* const* planes, size_t source, uint32_t count,
                            uint8_t* out);

// One kernel per layout: samples of 1 or 2 bytes, 1 or 3 components.
struct ReorderKernels {
  const char* name;
  ReorderRun grey8;
  ReorderRun grey16;
  ReorderRun colour8;
  ReorderRun colour16;
};

// The scalar kernels; they run everywhere.
const ReorderKernels& PortableReorderKernels();

// The kernels this CPU runs, portable first, fastest last.
struct ReorderKernelList {
  static constexpr uint32_t kCapacity = 4;
  const ReorderKernels* kernels[kCapacity] = {};
  uint32_t count = 0;
};
ReorderKernelList SupportedReorderKernels();

// The fastest supported kernels, chosen on first use.
const ReorderKernels& SelectedReorderKernels();

}  // namespace kvr
