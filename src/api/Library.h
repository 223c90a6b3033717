// The library object: one per loaded library, created on first use and
// destroyed at unload (tests make a fresh one with ResetLibraryForTests).
// It owns the instance lock of this module, the request of the last
// SetParameter, the calibration state one scan leaves for the next, the
// device (link, register shadow, controller, motor and pass values), the
// scan session from a successful StartScan to its StopScan, and the reason
// of the last failure, and it decides which export may run in which state,
// in one place.
//
// States (the device and scan side; the instance lock is held or not in
// any of them):
//   Idle            no device open, no scan
//   Opened          the device is open without a scan (_Open, or a failed
//                   StartScan that left it open)
//   ScanProgrammed  StartScan succeeded; no ReadScanData yet
//   Reading         the cache writer thread reads the pass
//   WriterEnded     the writer has ended (all lines read, cancelled, or
//                   failed); delivery drains the cache until StopScan
// StartScan: Idle/Opened -> ScanProgrammed (or stays, on failure);
// the first ReadScanData: ScanProgrammed -> Reading; the writer's end:
// Reading -> WriterEnded; StopScan: any -> Idle.
#pragma once

#include <cstdint>
#include <memory>

#include "api/InstanceLock.h"
#include "cache/ScanSession.h"
#include "device/Device.h"
#include "platform/Failure.h"

namespace kvr {

enum class LibraryState : uint8_t { Idle, Opened, ScanProgrammed, Reading, WriterEnded };

enum class Export : uint8_t {
  LoadDriver,
  FreeDriver,
  Open,
  Close,
  GetKeyStatus,
  CarriageHome,
  SetParameter,
  GetParameter,
  StartScan,
  StopScan,
  ReadScanData,
  TestEntry,
};

const char* StateName(LibraryState state);
const char* ExportName(Export call);

struct Library {
  InstanceLock lock;                     // this module's claim of the scanner
  ScanRequest request;                   // replaced by SetParameter only
  CalibrationState calibration;          // refined by each scan's calibration
  Device device;                         // the scanner; outlives the session
  std::unique_ptr<ScanSession> session;  // from StartScan to StopScan
  Failure lastFailure;                   // why the last export that gave 0 failed
  uint64_t process = 0;                  // the process it was made in
};

// The library object; created on first use.
Library& TheLibrary();
// Destroys it (library unload, tests): a writer still running is cancelled
// and joined first.
void DestroyLibrary();

LibraryState CurrentState();
// True when `call` may run in the current state; otherwise records and logs
// the refusal (level 1, step "calling order", naming the state met and the
// states the export runs in) and returns false.
bool ExportAllowed(Export call);

// StartScan's last act: the session of the programmed pass, with the
// scan's plan and the caller's `callback`. Replaces any session left.
void BeginScanSession(const ScanPlan& plan, ProgressCallback callback);
ScanSession* CurrentSession();
// StopScan: waits for the writer to end, then ends the session (releasing
// its cache). Returns DestroyCache's result; 1 without a session.
int EndScanSession();
// True while the session's writer thread runs.
bool WriterIsRunning();
// Waits until the session's writer (if any) has ended and joins it.
void WaitForWriterEnd();

}  // namespace kvr
