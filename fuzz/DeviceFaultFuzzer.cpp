// A small scan against a virtual scanner that answers with fuzzer-chosen
// faults (failed, stalled and short transfers, missing trailers, an unplug,
// anywhere in the scan's two thousand or so transfers) and fuzzer-chosen
// data (a counting pattern instead of an image, noise, the seed, a flat
// document of any grey). The exports must return within their limits (the
// clock passes every limit at once), give 0 or 1, report truthful line
// counts, and leave nothing behind: a clean scan succeeds right after.
#include <KVRScanSDK.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "api/Library.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckResult(int32_t result) { Check(result == 0 || result == 1); }

// One scan through the exports, one block per ReadScanData call. Returns 1
// when every export succeeded and every line arrived.
int32_t Scan(int32_t mode, int32_t resolution, int32_t lines) {
  if (!SetParameter(mode, resolution, 0, 0, 32, lines)) return 0;
  int32_t r = 0, w = 0, bytes = 0, count = 0, perBlock = 0;
  Check(GetParameter(&r, &w, &bytes, &count, &perBlock) == 1);
  const int32_t started = StartScan(nullptr);
  CheckResult(started);
  std::vector<uint8_t> buffer(static_cast<size_t>(bytes) * static_cast<size_t>(perBlock));
  int32_t delivered = 0, read = started;
  while (read == 1 && delivered < lines) {
    const int32_t ask = std::min(perBlock, lines - delivered);
    int32_t got = -1;
    read = ReadScanData(buffer.data(), ask, &got, 0);
    CheckResult(read);
    // A call that fails says how many lines it delivered; one that
    // succeeds delivered them all.
    Check(got >= 0 && got <= ask && (read == 0 || got == ask));
    delivered += got;
  }
  const int32_t stopped = StopScan();
  CheckResult(stopped);
  Check(!kvr::WriterIsRunning());
  return started && read && stopped && delivered == lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvrfuzz::Input in(data, size);
  kvrsim::Options options = kvrfuzz::FuzzScannerOptions();
  const uint8_t dataChoice = in.Byte();
  options.countingPattern = dataChoice & 1;
  options.noise = dataChoice & 2;
  options.seed = 1 + (dataChoice >> 4);
  if (dataChoice & 4) options.document = kvrsim::MakeFlatDocument(in.Byte() / 255.0);
  auto scanner = kvrfuzz::FreshLibrary(options);

  const kvrsim::FaultAction actions[] = {
      kvrsim::FaultAction::Fail, kvrsim::FaultAction::Stall, kvrsim::FaultAction::DropTrailer,
      kvrsim::FaultAction::ShortRead, kvrsim::FaultAction::Unplug};
  const kvrsim::TransferKind kinds[] = {kvrsim::TransferKind::ControlIn,
                                        kvrsim::TransferKind::ControlOut,
                                        kvrsim::TransferKind::BulkIn, kvrsim::TransferKind::BulkOut,
                                        kvrsim::TransferKind::Any};
  const uint8_t faults = in.Byte() % 5;
  for (uint8_t i = 0; i < faults && !in.Empty(); ++i) {
    kvrsim::Fault fault;
    fault.action = in.Pick(actions);
    fault.kind = in.Pick(kinds);
    // A small scan makes about 2 300 transfers; 0 breaks every one.
    fault.nth = in.Word() % 2600;
    fault.shortBy = 1 + in.Byte();
    scanner->InjectFault(fault);
  }
  // Low resolutions and few lines keep a unit well under a second; 16-bit
  // colour at 200 dpi holds 67 lines per block, so up to 80 lines make two.
  const int32_t modes[] = {0, 1, 3, 4};
  const int32_t resolutions[] = {200, 300, 600};
  const int32_t mode = in.Pick(modes);
  const int32_t resolution = in.Pick(resolutions);
  const int32_t lines = 1 + in.Byte() % 80;
  Scan(mode, resolution, lines);

  // Whatever happened, a healthy scanner scans again.
  scanner->ClearFaults();
  if (!scanner->Plugged()) return 0;
  Check(Scan(mode, resolution, lines) == 1);
  return 0;
}
