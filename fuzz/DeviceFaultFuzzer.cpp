// A small scan against a virtual scanner that answers with fuzzer-chosen
// faults: failed, stalled and short transfers, missing trailers, an unplug.
// The exports must return within their limits (the clock passes every limit
// at once), give 0 or 1, and leave nothing behind: a clean scan succeeds
// right after.
#include <KVRScanSDK.h>

#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"

namespace {

void Check(int32_t result) {
  if (result != 0 && result != 1) std::abort();
}

int32_t Scan(int32_t mode, int32_t resolution) {
  if (!SetParameter(mode, resolution, 0, 0, 32, 6)) return 0;
  int32_t r, w, bytes, lines, perBlock;
  GetParameter(&r, &w, &bytes, &lines, &perBlock);
  const int32_t started = StartScan(nullptr);
  Check(started);
  std::vector<uint8_t> buffer(static_cast<size_t>(bytes) * lines);
  int32_t got = 0;
  const int32_t read = started ? ReadScanData(buffer.data(), lines, &got, 0) : 0;
  Check(read);
  if (got < 0 || got > lines) std::abort();
  const int32_t stopped = StopScan();
  Check(stopped);
  return started && read && stopped && got == lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto scanner = kvrfuzz::FreshLibrary();
  kvrfuzz::Input in(data, size);
  const kvrsim::FaultAction actions[] = {
      kvrsim::FaultAction::Fail, kvrsim::FaultAction::Stall, kvrsim::FaultAction::DropTrailer,
      kvrsim::FaultAction::ShortRead, kvrsim::FaultAction::Unplug};
  const kvrsim::TransferKind kinds[] = {kvrsim::TransferKind::ControlIn,
                                        kvrsim::TransferKind::ControlOut,
                                        kvrsim::TransferKind::BulkIn, kvrsim::TransferKind::BulkOut,
                                        kvrsim::TransferKind::Any};
  for (int i = 0; i < 4 && !in.Empty(); ++i) {
    kvrsim::Fault fault;
    fault.action = in.Pick(actions);
    fault.kind = in.Pick(kinds);
    fault.nth = in.Word() % 600;
    fault.shortBy = 1 + in.Byte();
    scanner->InjectFault(fault);
  }
  const int32_t modes[] = {0, 1, 3, 4};
  const int32_t resolutions[] = {200, 300, 600};
  const int32_t mode = in.Pick(modes);
  const int32_t resolution = in.Pick(resolutions);
  Scan(mode, resolution);

  // Whatever happened, a healthy scanner scans again.
  scanner->ClearFaults();
  if (!scanner->Plugged()) return 0;
  if (!Scan(mode, resolution)) std::abort();
  return 0;
}
