/*
 * Joins the options, the live scan session and the frames held in memory into one open device.
 * Start either lets the session stream straight to Read, or collects the whole scan in memory and
 * passes it to the frames for cropping or straightening. Later calls ask the frames first and fall
 * back to the session. The object also tracks the instance lock, which has to be given up for a
 * moment to read the front-panel button.
 */
#include "OpenScanner.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

#include "KVRScanSDK.h"

namespace kvrsane {

OpenScanner::OpenScanner(DeviceList& devices, DeviceRecord& record)
    : devices_(devices), record_(record), options_([this] { return ReadButton(); }) {}

OpenScanner::~OpenScanner() {
  // The session must end before the lock goes, since its reader thread uses the device.
  session_.Finish();
  if (lockHeld_) FreeDriver();
}

const SANE_Option_Descriptor* OpenScanner::Descriptor(SANE_Int option) const {
  return options_.Descriptor(option);
}

SANE_Status OpenScanner::Control(SANE_Int option, SANE_Action action, void* value,
                                 SANE_Int* info) {
  // A running scan keeps the settings it was started with; new values apply
  // to the next sane_start.
  return options_.Control(option, action, value, info);
}

SANE_Status OpenScanner::GetParameters(SANE_Parameters* parameters) const {
  if (parameters == nullptr) return SANE_STATUS_INVAL;
  if (frames_.Delivering()) {
    *parameters = frames_.Parameters();
  } else {
    *parameters = session_.Delivering() ? session_.Parameters() : options_.Request().parameters;
  }
  return SANE_STATUS_GOOD;
}

SANE_Status OpenScanner::Start() {
  const ScanRequest request = options_.Request();
  // With three items read to their ends, the second and third starts deliver held frames, the
  // fourth gives NO_DOCS and empties the list, and the fifth scans again.
  if (request.framePerItem && frames_.Loaded()) return frames_.StartNext();
  frames_.Clear();
  const auto prepare = [this] {
    if (!EnsureLock()) return false;
    devices_.Use(record_);
    return true;
  };
  if (!request.Processed()) return session_.Start(request, prepare);
  const SANE_Status started = session_.Start(request, prepare);
  if (started != SANE_STATUS_GOOD) return started;
  kvrdoc::PageImage page;
  const SANE_Status scanned = ScanIntoMemory(request, page);
  if (scanned != SANE_STATUS_GOOD) return scanned;
  return frames_.Load(std::move(page), request);
}

SANE_Status OpenScanner::ScanIntoMemory(const ScanRequest& request, kvrdoc::PageImage& page) {
  const SANE_Parameters& p = request.parameters;
  kvrdoc::PageDescription& d = page.description;
  d.width = static_cast<uint32_t>(p.pixels_per_line);
  d.height = static_cast<uint32_t>(p.lines);
  d.channels = p.format == SANE_FRAME_RGB ? 3 : 1;
  d.bitsPerSample = static_cast<uint32_t>(p.depth);
  d.dpi = static_cast<uint32_t>(request.resolutionDpi);
  try {
    page.rows.resize(d.ImageBytes());
  } catch (const std::bad_alloc&) {
    session_.Cancel();
    session_.Finish();
    return SANE_STATUS_NO_MEM;
  }
  // Blocking reads keep the loop below from spinning while no data is ready.
  session_.SetIoMode(SANE_FALSE);
  size_t filled = 0;
  for (;;) {
    // Once the page is full, reads go into this spare byte so that the loop can still see EOF. A
    // byte that does arrive makes the total larger than the page, which ends in IO_ERROR.
    SANE_Byte spare = 0;
    SANE_Byte* into = filled < page.rows.size() ? page.rows.data() + filled : &spare;
    const size_t room = filled < page.rows.size() ? page.rows.size() - filled : 1;
    SANE_Int got = 0;
    const SANE_Status status =
        session_.Read(into, static_cast<SANE_Int>(std::min<size_t>(room, 1 << 20)), &got);
    if (status == SANE_STATUS_EOF) break;
    if (status != SANE_STATUS_GOOD) return status;
    if (filled + static_cast<size_t>(got) > page.rows.size()) return SANE_STATUS_IO_ERROR;
    filled += static_cast<size_t>(got);
  }
  // The session hands 16-bit samples over in host order; the page keeps the
  // library's low byte first.
  if constexpr (std::endian::native == std::endian::big) {
    if (d.bitsPerSample == 16) {
      for (size_t i = 0; i + 1 < page.rows.size(); i += 2) std::swap(page.rows[i], page.rows[i + 1]);
    }
  }
  return filled == page.rows.size() ? SANE_STATUS_GOOD : SANE_STATUS_IO_ERROR;
}

SANE_Status OpenScanner::Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length) {
  // After a cancel Delivering is false, but Waiting is still true for the unfinished frame, so the
  // read gets to the frames and returns CANCELLED.
  if (frames_.Delivering() || frames_.Waiting()) return frames_.Read(data, maxLength, length);
  return session_.Read(data, maxLength, length);
}

void OpenScanner::Cancel() {
  frames_.Cancel();
  session_.Cancel();
}

SANE_Status OpenScanner::SetIoMode(SANE_Bool nonBlocking) {
  // A held frame is always ready.
  if (frames_.Delivering()) {
    return nonBlocking == SANE_FALSE || nonBlocking == SANE_TRUE ? SANE_STATUS_GOOD
                                                                 : SANE_STATUS_INVAL;
  }
  return session_.SetIoMode(nonBlocking);
}

SANE_Status OpenScanner::SelectFd(SANE_Int* fd) {
  if (frames_.Delivering()) return SANE_STATUS_UNSUPPORTED;
  return session_.SelectFd(fd);
}

bool OpenScanner::EnsureLock() {
  if (!lockHeld_) lockHeld_ = LoadDriver() == 1;
  return lockHeld_;
}

bool OpenScanner::ReadButton() {
  if (record_.pendingPress) {
    record_.pendingPress = false;
    return true;
  }
  // The device belongs to the reader thread while a scan runs.
  if (session_.Busy()) return false;
  // GetKeyStatus fails while a client holds the lock, this one included, so it is released for the
  // call and taken again after. If another client gets it first, lockHeld_ stays false and the
  // next scan tries once more.
  if (lockHeld_) FreeDriver();
  lockHeld_ = false;
  devices_.Use(record_);
  uint8_t key = 0;
  // The result is checked too, because a failed call can leave 255 in the key.
  const bool pressed = GetKeyStatus(&key) == 1 && key != 0;
  EnsureLock();
  return pressed;
}

}  // namespace kvrsane
