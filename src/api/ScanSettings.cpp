#include "api/ScanSettings.h"

namespace kvr {

ScanSettings StoredSettings;

int SetParameter(int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int GetParameter(int32_t*, int32_t*, int32_t*, int32_t*, int32_t*) { return 0; }
uint32_t LinesPerBlock(const ScanSettings&) { return 0; }
int ScanSettingsAreScannable(const ScanSettings&) { return 0; }

}  // namespace kvr
