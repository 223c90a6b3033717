// A host application's whole scan through the exported functions only:
// `kvrscan_export_scan MODE DPI WIDTH_MM HEIGHT_MM`. Lines are asked for a
// block at a time into one block-sized buffer and dropped, so the process
// holds what the library holds and nothing of the page. The figures table
// runs it as a child process to measure its wall time, CPU time and peak
// resident memory. Exit status 0 when every line came.
#include <KVRScanSDK.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int32_t MillimetresToPixels(double mm, int32_t dpi) {
  return static_cast<int32_t>(mm * dpi / 25.4 + 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s MODE DPI WIDTH_MM HEIGHT_MM\n", argv[0]);
    return 2;
  }
  const int32_t mode = std::atoi(argv[1]);
  const int32_t dpi = std::atoi(argv[2]);
  const int32_t width = MillimetresToPixels(std::atof(argv[3]), dpi);
  const int32_t height = MillimetresToPixels(std::atof(argv[4]), dpi);

  // Another client holding the scanner shows as a failed StartScan below.
  const int32_t claimed = LoadDriver();
  int status = 1;
  if (SetParameter(mode, dpi, 0, 0, width, height)) {
    int32_t resolution = 0, pixels = 0, bytesPerLine = 0, lines = 0, linesPerBlock = 0;
    if (GetParameter(&resolution, &pixels, &bytesPerLine, &lines, &linesPerBlock) &&
        StartScan(nullptr)) {
      std::vector<uint8_t> buffer(static_cast<size_t>(linesPerBlock) * bytesPerLine);
      int32_t delivered = 0;
      while (delivered < lines) {
        const int32_t ask = lines - delivered < linesPerBlock ? lines - delivered : linesPerBlock;
        int32_t got = 0;
        if (!ReadScanData(buffer.data(), ask, &got, 0)) break;
        delivered += got;
      }
      if (StopScan() && delivered == lines) status = 0;
    }
  }
  if (claimed) FreeDriver();
  if (status != 0) std::fprintf(stderr, "export scan failed (scanner claimed: %d)\n", claimed);
  return status;
}
