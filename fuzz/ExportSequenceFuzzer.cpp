// Random sequences of the twelve exports with random arguments (modes,
// resolutions, negative and huge areas, line counts, colour orders, null
// pointers) on the virtual scanner. Every call must return 0 or 1 and
// nothing may crash, hang or touch memory outside the buffers given.
#include <KVRScanSDK.h>

#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "api/Library.h"
#include "api/ScanRequest.h"

namespace {

// A unit must stay well under a second or two. A scan's cost is its
// calibration (the whole sensor width at the sensor's resolution) plus its
// lines, and StopScan waits until the writer has read every line of the
// scan: so StartScan runs at most twice per unit, only up to 1200 dpi and
// for at most 256 lines. The refused and odd settings still reach every
// other export; 2400 dpi and long scans are covered by the end-to-end tests.
constexpr int kStartScansPerUnit = 2;
constexpr uint32_t kMostScannedDpi = 1200;
constexpr int32_t kMostScannedLines = 256;

bool ScanIsCheap() {
  const kvr::RequestedArea& s = kvr::TheLibrary().request.area;
  return s.resolution <= kMostScannedDpi && s.lineCount <= kMostScannedLines;
}

int32_t KVRSCAN_CALL CancelSoon(uint32_t progress, uint16_t) { return progress < 50 ? 1 : 0; }
int32_t KVRSCAN_CALL Continue(uint32_t, uint16_t) { return 1; }

void Check(int32_t result) {
  if (result != 0 && result != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvrfuzz::FreshLibrary();
  kvrfuzz::Input in(data, size);
  int startScans = 0;
  int32_t modes[] = {0, 1, 2, 3, 4, -1, 5, 255};
  int32_t resolutions[] = {200, 300, 600, 1200, 2400, 199, 400, 500, 4800, 0, -1, 100};
  for (int call = 0; call < 24 && !in.Empty(); ++call) {
    switch (in.Byte() % 12) {
      case 0: Check(LoadDriver()); break;
      case 1: Check(FreeDriver()); break;
      case 2: Check(_Open()); break;
      case 3: Check(_Close()); break;
      case 4: {
        uint8_t key = 0;
        Check(GetKeyStatus(in.Byte() & 1 ? &key : nullptr));
        break;
      }
      case 5: Check(CarriageHome()); break;
      case 6: {
        const int32_t mode = in.Pick(modes);
        const int32_t resolution = in.Byte() & 0x80 ? in.Int() : in.Pick(resolutions);
        const bool small = in.Byte() & 1;
        const int32_t left = small ? in.Byte() : in.Int();
        const int32_t top = small ? in.Byte() : in.Int();
        const int32_t width = small ? in.Byte() : in.Int();
        const int32_t lines = small ? in.Byte() % 16 : in.Int();
        Check(SetParameter(mode, resolution, left, top, width, lines));
        break;
      }
      case 7: {
        int32_t v[5];
        Check(GetParameter(&v[0], &v[1], &v[2], in.Byte() & 1 ? &v[3] : nullptr, &v[4]));
        break;
      }
      case 8: {
        const uint8_t which = in.Byte() % 3;
        if (startScans == kStartScansPerUnit || !ScanIsCheap()) break;
        ++startScans;
        Check(StartScan(which == 0 ? nullptr : which == 1 ? Continue : CancelSoon));
        break;
      }
      case 9: Check(StopScan()); break;
      case 10: {
        int32_t resolution = 0, width = 0, bytes = 0, lines = 0, perBlock = 0;
        GetParameter(&resolution, &width, &bytes, &lines, &perBlock);
        const int32_t ask = in.Byte() & 0x80 ? in.Int() : in.Byte() % 8;
        // The buffer is sized for the lines asked whenever that is sane;
        // otherwise the call gets a null buffer and must refuse it.
        const bool sane = ask > 0 && bytes > 0 && static_cast<int64_t>(ask) * bytes < (64 << 20);
        std::vector<uint8_t> buffer(sane ? static_cast<size_t>(ask) * bytes : 0);
        int32_t got = 0;
        Check(ReadScanData(sane ? buffer.data() : nullptr, ask, in.Byte() & 1 ? &got : nullptr,
                           in.Byte()));
        break;
      }
      case 11: Check(TestEntry(in.Int())); break;
    }
  }
  StopScan();
  FreeDriver();
  return 0;
}
