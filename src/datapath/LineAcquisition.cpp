#include "datapath/LineAcquisition.h"

namespace kvr {

int StartPass() { return 0; }
int WaitForImageData() { return 0; }
int ReadLines(void*, int32_t) { return 0; }
int ReadReorderedLines(void*, int32_t) { return 0; }
int EndPass() { return 0; }

}  // namespace kvr
