/*
 * Makes sure a whole scan delivers the same bytes on every platform: scans
 * once through the public exports and writes every delivered byte to a file,
 * so that the run on Linux and the run of the same program cross-built for
 * Windows (in Wine) can be compared byte for byte.
 *
 * Usage: scan_bytes MODE RESOLUTION LEFT TOP PIXELS LINES COLOURORDER OUTPUT [stale]
 * "stale" first leaves a cache file of our own from an earlier, crashed scan
 * in the temporary-files directory; the scan must replace it and StopScan
 * must delete it.
 * Exit codes: 0 success, 2 usage, 3 an export failed, 4 a file problem.
 */
#include <KVRScanSDK.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

static int Fail(const char* what, int code) {
  fprintf(stderr, "scan_bytes: %s\n", what);
  return code;
}

static int32_t KVRSCAN_CALL KeepGoing(uint32_t progress, uint16_t maximum) {
  return progress <= maximum ? 1 : 0;
}

static void CachePath(char* path, size_t size) {
#ifdef _WIN32
  char directory[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof directory, directory);
  if (length == 0 || length >= sizeof directory) directory[0] = '\0';
  snprintf(path, size, "%sNQ4471wia.tmp", directory);
#else
  const char* directory = getenv("TMPDIR");
  if (directory == NULL || directory[0] == '\0') directory = "/tmp";
  snprintf(path, size, "%s/NQ4471wia.tmp", directory);
#endif
}

int main(int argc, char** argv) {
  if (argc != 9 && argc != 10) return Fail("usage: MODE DPI LEFT TOP PIXELS LINES ORDER OUT [stale]", 2);
  const int32_t mode = atoi(argv[1]);
  const int32_t resolution = atoi(argv[2]);
  const int32_t left = atoi(argv[3]);
  const int32_t top = atoi(argv[4]);
  const int32_t pixels = atoi(argv[5]);
  const int32_t lines = atoi(argv[6]);
  const uint8_t colourOrder = (uint8_t)atoi(argv[7]);
  const int plantStale = argc == 10 && strcmp(argv[9], "stale") == 0;

  char cachePath[600];
  CachePath(cachePath, sizeof cachePath);
  if (plantStale) {
    FILE* stale = fopen(cachePath, "wb");
    if (stale == NULL || fputs("left by a crashed scan", stale) < 0) return Fail("cannot plant", 4);
    fclose(stale);
  }

  /* No LoadDriver: the exports do not consult the instance lock, and a
   * client elsewhere on the machine holding it must not fail this run. */
  if (SetParameter(mode, resolution, left, top, pixels, lines) != 1) return Fail("SetParameter", 3);
  int32_t dpi = 0, width = 0, lineBytes = 0, lineCount = 0, linesPerBlock = 0;
  if (GetParameter(&dpi, &width, &lineBytes, &lineCount, &linesPerBlock) != 1 || lineBytes <= 0 ||
      linesPerBlock <= 0 || lineCount != lines)
    return Fail("GetParameter", 3);

  unsigned char* buffer = malloc((size_t)lineBytes * (size_t)linesPerBlock);
  FILE* out = fopen(argv[8], "wb");
  if (buffer == NULL || out == NULL) return Fail("cannot open the output", 4);
  if (StartScan(KeepGoing) != 1) return Fail("StartScan", 3);

  int32_t delivered = 0;
  while (delivered < lineCount) {
    const int32_t ask = lineCount - delivered < linesPerBlock ? lineCount - delivered : linesPerBlock;
    int32_t got = -1;
    if (ReadScanData(buffer, ask, &got, colourOrder) != 1 || got != ask) {
      StopScan();
      return Fail("ReadScanData", 3);
    }
    if (fwrite(buffer, (size_t)lineBytes, (size_t)got, out) != (size_t)got) return Fail("write", 4);
    delivered += got;
  }
  if (StopScan() != 1) return Fail("StopScan", 3);
  if (fclose(out) != 0) return Fail("close", 4);
  free(buffer);

  FILE* left_behind = fopen(cachePath, "rb");
  if (left_behind != NULL) {
    fclose(left_behind);
    return Fail("the cache file is still there after StopScan", 4);
  }
  return 0;
}
