#include "api/Library.h"

#include <array>
#include <iterator>
#include <new>
#include <string>

#include "api/ScanControl.h"
#include "api/ScanRequest.h"
#include "device/UsbScanDevice.h"
#include "engine/ScanPlan.h"
#include "platform/LibraryUnload.h"
#include "platform/Log.h"
#include "platform/PrivateFile.h"

namespace kvr {
namespace {

Library* g_library = nullptr;

// How long unloading waits for a cancelled writer: it ends after the block
// it is reading, whose transfers each end within their limit.
constexpr uint32_t kUnloadWriterWaitMs = 2 * kTransferTimeoutMs;

// At unload (dlclose, process exit) a scan still under way is ended as
// StopScan ends it: the writer is cancelled and waited for, so that it
// never runs on in code that is about to go; then the cache file goes, the
// pass ends, the carriage is homed and the device closed. Where the
// library's threads cannot be waited for (Windows' detach), or the writer
// does not end within the limit, the writer is cancelled and the session
// and device are left to it; only the lock is released. On Windows the
// writer holds a reference of the module, so the detach comes only once
// the writer has ended (or at process exit, which has stopped it): its
// thread is let go without waiting for it to leave, which needs the loader
// lock the detach holds, and the library object goes with the cache file.
// A forked child
// that ends leaves the scan, the device and the cache file to its parent,
// and its copy of the library object as it is: still referenced, not a
// leak of the ending child.
void DestroyAtUnload(bool threadsCanEnd) {
  Library* library = g_library;
  if (library == nullptr) return;
  if (library->process != platform::CurrentProcessId()) return;
  ScanSession* session = library->session.get();
  if (session != nullptr && session->WriterRunning()) {
    session->RequestCancel();
    if (!threadsCanEnd || !session->WaitForWriterEnd(kUnloadWriterWaitMs)) {
      g_library = nullptr;
      ReleaseLock(library->lock);
      return;
    }
  }
  if (!threadsCanEnd && session != nullptr) session->LeaveWriter();
  if (threadsCanEnd && session != nullptr) StopScan();
  DestroyLibrary();
}

// Which states each export runs in: the device-using exports and the
// settings are refused from a successful StartScan to its StopScan, since
// the scan (and, while it reads, its writer thread) owns the device link
// and the settings; the lock, the reported geometry, the reading and the
// stopping run everywhere.
constexpr uint8_t Bit(LibraryState state) {
  return uint8_t{1} << static_cast<int>(state);
}
constexpr uint8_t kAnyState = 0x1F;
constexpr uint8_t kOutsideAScan = Bit(LibraryState::Idle) | Bit(LibraryState::Opened);

struct ExportRule {
  Export call;
  const char* name;
  uint8_t allowed;
};
constexpr ExportRule kRules[] = {
    {Export::LoadDriver, "LoadDriver", kAnyState},
    {Export::FreeDriver, "FreeDriver", kAnyState},
    {Export::Open, "_Open", kOutsideAScan},
    {Export::Close, "_Close", kOutsideAScan},
    {Export::GetKeyStatus, "GetKeyStatus", kOutsideAScan},
    {Export::CarriageHome, "CarriageHome", kOutsideAScan},
    {Export::SetParameter, "SetParameter", kOutsideAScan},
    {Export::GetParameter, "GetParameter", kAnyState},
    {Export::StartScan, "StartScan", kOutsideAScan},
    {Export::StopScan, "StopScan", kAnyState},
    {Export::ReadScanData, "ReadScanData", kAnyState},
    {Export::TestEntry, "TestEntry", kOutsideAScan},
};

constexpr bool RulesInExportOrder() {
  for (size_t i = 0; i < std::size(kRules); ++i)
    if (static_cast<size_t>(kRules[i].call) != i) return false;
  return std::size(kRules) == static_cast<size_t>(Export::TestEntry) + 1;
}
static_assert(RulesInExportOrder());

const ExportRule& RuleOf(Export call) {
  return kRules[static_cast<int>(call)];
}

constexpr size_t kStateCount = static_cast<size_t>(LibraryState::WriterEnded) + 1;
constexpr size_t kExportCount = std::size(kRules);

// The refusal of `call` in `state`: the state met and the states the export
// runs in, e.g. "not allowed in state scan programmed (runs in: idle,
// opened)". Made once for every pair, so the failure can keep the text.
const char* RefusalText(Export call, LibraryState state) {
  static const auto texts = [] {
    std::array<std::array<std::string, kStateCount>, kExportCount> all;
    for (size_t e = 0; e < kExportCount; ++e) {
      std::string allowed;
      for (size_t s = 0; s < kStateCount; ++s) {
        if ((kRules[e].allowed & Bit(static_cast<LibraryState>(s))) == 0) continue;
        if (!allowed.empty()) allowed += ", ";
        allowed += StateName(static_cast<LibraryState>(s));
      }
      for (size_t s = 0; s < kStateCount; ++s)
        all[e][s] = std::string("not allowed in state ") +
                    StateName(static_cast<LibraryState>(s)) + " (runs in: " + allowed + ")";
    }
    return all;
  }();
  return texts[static_cast<size_t>(call)][static_cast<size_t>(state)].c_str();
}

}  // namespace

const char* StateName(LibraryState state) {
  switch (state) {
    case LibraryState::Idle:
      return "idle";
    case LibraryState::Opened:
      return "opened";
    case LibraryState::ScanProgrammed:
      return "scan programmed";
    case LibraryState::Reading:
      return "reading";
    case LibraryState::WriterEnded:
      return "writer ended";
  }
  return "unknown";
}

const char* ExportName(Export call) {
  return RuleOf(call).name;
}

Library& TheLibrary() {
  if (g_library == nullptr) {
    g_library = new Library;
    g_library->process = platform::CurrentProcessId();
    platform::OnLibraryUnload(DestroyAtUnload);
  }
  return *g_library;
}

void DestroyLibrary() {
  Library* library = g_library;
  g_library = nullptr;
  if (library == nullptr) return;
  library->session.reset();  // cancels and joins a writer still running
  ReleaseLock(library->lock);
  delete library;
}

LibraryState CurrentState() {
  if (g_library == nullptr) return LibraryState::Idle;
  const ScanSession* session = g_library->session.get();
  if (session == nullptr)
    return DeviceIsOpen(g_library->device) ? LibraryState::Opened : LibraryState::Idle;
  if (!session->ReadingStarted()) return LibraryState::ScanProgrammed;
  return session->WriterEnded() ? LibraryState::WriterEnded : LibraryState::Reading;
}

namespace {

// The exports a progress callback may not call back: they would end or
// change the scan (or read it) under the ReadScanData that runs the
// callback. The callback ends a scan by returning 0.
bool RefusedInProgressCallback(Export call) {
  switch (call) {
    case Export::LoadDriver:
    case Export::FreeDriver:
    case Export::GetParameter:
      return false;
    default:
      return true;
  }
}

}  // namespace

bool ExportAllowed(Export call) {
  const ScanSession* session = CurrentSession();
  if (session != nullptr && session->InProgressCallback() && RefusedInProgressCallback(call)) {
    FailStep(ExportName(call), Step::CallingOrder, "not allowed from the progress callback");
    return false;
  }
  const LibraryState state = CurrentState();
  if ((RuleOf(call).allowed & Bit(state)) != 0) return true;
  FailStep(ExportName(call), Step::CallingOrder, RefusalText(call, state));
  return false;
}

void BeginScanSession(const ScanPlan& plan, ProgressCallback callback) {
  Library& library = TheLibrary();
  library.session.reset();
  library.session = std::make_unique<ScanSession>(library.device, plan, callback);
}

ScanSession* CurrentSession() {
  return g_library ? g_library->session.get() : nullptr;
}

int EndScanSession() {
  if (g_library == nullptr || !g_library->session) return 1;
  std::unique_ptr<ScanSession> session = std::move(g_library->session);
  session->JoinWriter();
  const int released = DestroyCache(session->cache);
  return released;
}

bool WriterIsRunning() {
  const ScanSession* session = CurrentSession();
  return session != nullptr && session->WriterRunning();
}

void WaitForWriterEnd() {
  if (ScanSession* session = CurrentSession()) session->JoinWriter();
}

}  // namespace kvr
