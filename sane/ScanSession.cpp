#include "ScanSession.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <new>
#include <system_error>

#include "KVRScanSDK.h"
#include "QuietStandardOutput.h"
#include "document/Page.h"

namespace kvrsane {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free,
              "sane_cancel stores a flag from a signal handler");

// The library has one scan at a time per process; its progress callback
// carries no context, so it finds the session here.
std::atomic<ScanSession*> g_scanning{nullptr};

// A bigger pipe means fewer wake-ups per block; the kernel may refuse it.
constexpr int kPipeBytes = 1 << 20;

bool MakePipe(int& readEnd, int& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readEnd = fds[0];
  writeEnd = fds[1];
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}


}  // namespace

ScanSession::ScanSession() {
  if (!MakePipe(wakeRead_, wakeWrite_)) wakeRead_ = wakeWrite_ = -1;
}

ScanSession::~ScanSession() {
  Finish();
  CloseFd(wakeRead_);
  CloseFd(wakeWrite_);
}

int32_t ScanSession::OnProgress(uint32_t, uint16_t) {
  ScanSession* session = g_scanning.load();
  if (session != nullptr && session->cancelRequested_.load()) {
    session->callbackCancelled_.store(true);
    return 0;
  }
  return 1;
}

SANE_Status ScanSession::Start(const ScanRequest& request, const std::function<bool()>& prepare) {
  if (state_ == State::Running) {
    // A scan whose lines are not all read yet may only be replaced after a
    // cancel; the end of one that was cancelled or completed is collected.
    if (!cancelRequested_.load() && bytesDelivered_ < bytesExpected_)
      return SANE_STATUS_DEVICE_BUSY;
    Collect();
  }
  ClosePipe();
  state_ = State::Idle;
  if (request.AreaIsEmpty()) return SANE_STATUS_INVAL;
  if (!prepare()) return SANE_STATUS_DEVICE_BUSY;

  cancelRequested_.store(false);
  callbackCancelled_.store(false);
  char drained[64];
  while (read(wakeRead_, drained, sizeof drained) > 0) {
  }
  readerFailure_ = SANE_STATUS_GOOD;
  pipeFailed_ = false;
  nonBlocking_ = false;
  bytesDelivered_ = 0;

  if (!SetParameter(request.libraryMode, request.resolutionDpi, request.leftPixels,
                    request.topLines, request.pixelsPerLine, request.lineCount))
    return SANE_STATUS_INVAL;
  int32_t dpi = 0, pixels = 0, lineBytes = 0, lines = 0, perBlock = 0;
  if (!GetParameter(&dpi, &pixels, &lineBytes, &lines, &perBlock) || perBlock <= 0)
    return SANE_STATUS_INVAL;
  parameters_ = request.parameters;
  parameters_.pixels_per_line = pixels;
  parameters_.bytes_per_line = lineBytes;
  parameters_.lines = lines;
  linesPerBlock_ = perBlock;
  bytesExpected_ = static_cast<int64_t>(lineBytes) * lines;

  block_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(perBlock) * lineBytes]);
  if (!block_) return SANE_STATUS_NO_MEM;
  if (!MakePipe(dataRead_, dataWrite_)) return SANE_STATUS_NO_MEM;
  fcntl(dataWrite_, F_SETPIPE_SZ, kPipeBytes);

  g_scanning.store(this);
  int32_t started = 0;
  {
    QuietStandardOutput quiet;
    started = StartScan(&ScanSession::OnProgress);
  }
  if (!started || cancelRequested_.load()) {
    StopScan();  // closes the device a failed start may leave open
    g_scanning.store(nullptr);
    ClosePipe();
    return started ? SANE_STATUS_CANCELLED : SANE_STATUS_IO_ERROR;
  }
  // The reader (and the library's writer thread it starts) block every
  // signal, so that the front end's handlers, such as one that calls
  // sane_cancel, run on the front end's own threads.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool threadStarted = true;
  try {
    reader_ = std::thread(&ScanSession::ReadAllLines, this);
  } catch (const std::system_error&) {
    threadStarted = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!threadStarted) {
    StopScan();
    g_scanning.store(nullptr);
    ClosePipe();
    return SANE_STATUS_NO_MEM;
  }
  state_ = State::Running;
  return SANE_STATUS_GOOD;
}

void ScanSession::ReadAllLines() {
  const int64_t lineBytes = parameters_.bytes_per_line;
  int64_t remaining = parameters_.lines;
  bool readingBegun = false;
  while (remaining > 0 && !cancelRequested_.load()) {
    const auto asked = static_cast<int32_t>(std::min<int64_t>(linesPerBlock_, remaining));
    int32_t delivered = 0;
    readingBegun = true;
    const int32_t complete = ReadScanData(block_.get(), asked, &delivered, 0);
    if (cancelRequested_.load()) break;
    const int32_t usable = complete ? asked : std::clamp(delivered, 0, asked);
    const size_t bytes = static_cast<size_t>(usable * lineBytes);
    // SANE wants host order; the page conversions are the document library's.
    kvrdoc::DeliveredToHostOrder(block_.get(), bytes, static_cast<uint32_t>(parameters_.depth));
    if (!WriteToPipe(block_.get(), bytes)) break;
    if (!complete) {
      readerFailure_ = SANE_STATUS_IO_ERROR;
      break;
    }
    remaining -= asked;
  }
  if (cancelRequested_.load() && readingBegun && remaining > 0 && !callbackCancelled_.load()) {
    // A call for no lines still asks the callback, which now answers 0, so
    // that StopScan does not wait for the rest of the page.
    int32_t delivered = 0;
    ReadScanData(block_.get(), 0, &delivered, 0);
  }
  StopScan();
  g_scanning.store(nullptr);
  CloseFd(dataWrite_);  // sane_read sees the end once the carriage is home
}

bool ScanSession::WriteToPipe(const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t written = write(dataWrite_, data, length);
    if (written > 0) {
      data += written;
      length -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) {
      readerFailure_ = SANE_STATUS_IO_ERROR;
      return false;
    }
    pollfd waits[2] = {{dataWrite_, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0 && errno != EINTR) {
      readerFailure_ = SANE_STATUS_IO_ERROR;
      return false;
    }
    if (cancelRequested_.load()) return false;
  }
  return true;
}

SANE_Status ScanSession::Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length) {
  if (length != nullptr) *length = 0;
  if (data == nullptr || length == nullptr || maxLength <= 0) return SANE_STATUS_INVAL;
  if (state_ == State::Idle) return SANE_STATUS_INVAL;
  if (state_ == State::Ended) return endStatus_;
  for (;;) {
    if (cancelRequested_.load()) return Collect();
    const ssize_t got = read(dataRead_, data, static_cast<size_t>(maxLength));
    if (got > 0) {
      *length = static_cast<SANE_Int>(got);
      bytesDelivered_ += got;
      return SANE_STATUS_GOOD;
    }
    if (got == 0) return Collect();
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      pipeFailed_ = true;
      return Collect();
    }
    if (nonBlocking_) return SANE_STATUS_GOOD;
    pollfd waits[2] = {{dataRead_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    poll(waits, 2, -1);
  }
}

SANE_Status ScanSession::Collect() {
  if (reader_.joinable()) reader_.join();
  ClosePipe();
  block_.reset();
  if (cancelRequested_.load())
    endStatus_ = SANE_STATUS_CANCELLED;
  else if (pipeFailed_)
    endStatus_ = SANE_STATUS_IO_ERROR;
  else if (readerFailure_ != SANE_STATUS_GOOD)
    endStatus_ = readerFailure_;
  else
    endStatus_ = bytesDelivered_ == bytesExpected_ ? SANE_STATUS_EOF : SANE_STATUS_IO_ERROR;
  state_ = State::Ended;
  return endStatus_;
}

void ScanSession::Cancel() {
  cancelRequested_.store(true);
  if (wakeWrite_ >= 0) {
    const char byte = 1;
    const ssize_t ignored = write(wakeWrite_, &byte, 1);  // a full pipe is awake already
    (void)ignored;
  }
}

SANE_Status ScanSession::SetIoMode(SANE_Bool nonBlocking) {
  if (state_ == State::Idle) return SANE_STATUS_INVAL;
  if (nonBlocking != SANE_FALSE && nonBlocking != SANE_TRUE) return SANE_STATUS_INVAL;
  nonBlocking_ = nonBlocking == SANE_TRUE;
  return SANE_STATUS_GOOD;
}

SANE_Status ScanSession::SelectFd(SANE_Int* fd) const {
  if (fd == nullptr || state_ != State::Running || dataRead_ < 0) return SANE_STATUS_INVAL;
  *fd = dataRead_;
  return SANE_STATUS_GOOD;
}

void ScanSession::Finish() {
  if (state_ != State::Running) return;
  Cancel();
  Collect();
}

void ScanSession::ClosePipe() {
  CloseFd(dataRead_);
  CloseFd(dataWrite_);
}

}  // namespace kvrsane
