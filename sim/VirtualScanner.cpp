// The wire side of the virtual scanner: decodes and validates each transfer,
// applies injected faults, keeps the decoded log and device time, and hands
// the commands to the device model.
#include "VirtualScanner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "ControllerState.h"
#include "DeviceModel.h"
#include "FaultTable.h"
#include "Flatbed.h"
#include "TransferLog.h"

namespace kvrsim {

namespace {

constexpr uint8_t kRequestIn = 0xC0;
constexpr uint8_t kRequestOut = 0x40;
constexpr uint8_t kRequestMulti = 0x04;   // wLength > 1
constexpr uint8_t kRequestSingle = 0x0C;  // wLength == 1
constexpr uint16_t kReadCommand = 0x8E;
constexpr uint16_t kWriteCommand = 0x83;
constexpr uint16_t kHeaderCommand = 0x82;
constexpr uint16_t kAuxCommand = 0x8C;
constexpr uint8_t kTrailer = 0x55;
constexpr uint8_t kLinkStatus = 0x01;  // link up

// Marks a transfer that did not complete in its decoded log text.
void NoteFailure(TransferRecord& record) {
  if (record.status != Status::Ok) record.decoded += record.status == Status::Stall ? " (stall)" : " (error)";
}

// Device time each control and interrupt transfer takes. Repeating the same
// register read with nothing in between doubles the step up to kMaxPollUs,
// so that polling loops reach the end of long moves in few reads.
constexpr double kControlUs = 100;
// Starting from 100, the steps run 200, 400, 800, 1600, 3200, so the sixth identical read in a row
// is the first to take the full step.
constexpr double kMaxPollUs = 3200;
constexpr double kBulkBytesPerUs = 40;  // USB 2.0 high speed, in practice
constexpr double kInterruptUs = 1000;

// Device time of the bytes of bulk phases: they cross the bus one after
// another at kBulkBytesPerUs, none before the host asks for it and no image
// byte before its line is captured. Time is counted in whole bytes from the
// last moment the bus had to wait, so a phase split into transfers that
// follow one another ends when it ends in one transfer.
class BusClock {
 public:
  // With the anchor at 1000 us and 4000 bytes moved since, the bus is at 1000 + 4000 / 40 = 1100
  // us.
  double NowUs() const { return anchorUs_ + double(bytes_) / kBulkBytesPerUs; }
  // `count` bytes that exist from `readyUs` on cross the bus.
  void Move(uint64_t count, double readyUs) {
    WaitUntil(readyUs);
    bytes_ += count;
  }
  // Nothing crosses before `timeUs` (when the host asks).
  void WaitUntil(double timeUs) {
    // A time already passed changes nothing, so the bus clock never runs backwards and a busy bus
    // keeps its byte count.
    if (timeUs > NowUs()) {
      anchorUs_ = timeUs;
      bytes_ = 0;
    }
  }

 private:
  double anchorUs_ = 0;
  uint64_t bytes_ = 0;
};

uint32_t Le32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}

// A null pointer gives an empty payload, which lets rejected transfers be logged without touching
// their buffer.
std::vector<uint8_t> Payload(const uint8_t* data, uint32_t length) {
  if (data == nullptr) return {};
  return std::vector<uint8_t>(data, data + std::min<size_t>(length, TransferLog::kPayloadBytes));
}

}  // namespace

// All state behind the public class. The mutex is not recursive and the methods here do not take
// it: the public methods lock first, then call them. A wire transfer accounts for its time, takes
// a fault, acts unless the fault imposes a status, and is logged last.
struct VirtualScanner::Model {
  explicit Model(const Options& opts)
      : options(opts), device(opts), log(opts.logCapacity),
        wallStart(std::chrono::steady_clock::now()) {}

  // The bulk phase opened by the last accepted header command. BulkOut serves only MemoryWrite and
  // BulkIn only ImageRead; a new header replaces a phase that is not finished.
  enum class Pending { None, MemoryWrite, ImageRead };

  Options options;
  mutable std::mutex mutex;
  DeviceModel device;
  TransferLog log;
  FaultTable faults;
  std::deque<uint8_t> keys;
  // Set by Unplug() or by an unplug fault and not reset afterwards: the device stays gone for the
  // life of the model.
  bool unplugged = false;
  Pending pending = Pending::None;
  // Where the next BulkOut chunk goes; it advances with each accepted chunk.
  uint32_t pendingAddress = 0;
  // Bytes the open phase still has to move. A bulk transfer asking for more is rejected, and
  // reaching 0 closes the phase.
  uint32_t pendingBytes = 0;
  // The all-ones value means that the last transfer was no register read. It cannot equal a real
  // key, because the low byte of a register read's value is 0x8E.
  uint32_t lastPoll = 0xFFFFFFFF;  // (value << 16 | index) of the last register read
  double pollStepUs = kControlUs;
  BusClock bus;
  std::chrono::steady_clock::time_point wallStart;
  // The button on the wall clock: pressed from buttonDueUs on, every
  // buttonIntervalUs after a report; a negative interval: never.
  double buttonIntervalUs = -1;
  double buttonDueUs = 0;

  double WallUs() const {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wallStart)
        .count();
  }

  // Paced by the wall clock, device time is the wall clock's.
  void FollowWallClock() {
    if (options.realTime) device.AdvanceTo(WallUs());
  }

  // Moves device time on for one control or interrupt transfer.
  void Tick(double us) {
    if (options.realTime) {
      FollowWallClock();
    } else {
      device.Advance(us);
    }
  }

  // Moves device time on for `count` bytes a bulk transfer moves: on the
  // wall clock, or to when they have crossed the bus (image bytes as their
  // lines are captured). Not per transfer: how the host splits a phase does
  // not change device time.
  void TickBulk(uint32_t count, bool image) {
    if (options.realTime) {
      FollowWallClock();
      return;
    }
    // Control transfers may have moved device time past the bus clock since the last bulk
    // transfer; these bytes cannot cross earlier than now.
    bus.WaitUntil(device.NowUs());
    if (!image) {
      // A ready time of 0 means no wait: the host already has these bytes.
      bus.Move(count, 0);
    } else {
      const uint64_t lineBytes = device.ImageLineBytes();
      const uint64_t read = device.ImageBytesRead();
      for (uint64_t done = 0; done < count;) {
        // Cuts the transfer at line ends, as each line has its own capture time. With 1000-byte
        // lines, 900 bytes already read and 300 asked for, the parts are 100 and 200 bytes.
        const uint64_t part = std::min<uint64_t>(count - done, lineBytes - (read + done) % lineBytes);
        bus.Move(part, device.ImageReadyUs(done + part));
        done += part;
      }
    }
    device.AdvanceTo(bus.NowUs());
  }

  void TickControl(bool registerRead, uint16_t value, uint16_t index) {
    // Value 0x018E and index 0x0322 give the key 0x018E0322, so reads of different registers or
    // banks do not count as repeats.
    const uint32_t key = (uint32_t{value} << 16) | index;
    if (registerRead && key == lastPoll) {
      pollStepUs = std::min(pollStepUs * 2, kMaxPollUs);
    } else {
      pollStepUs = kControlUs;
    }
    // A control transfer that is not a register read clears the key, so the next read starts again
    // at the short step, even for the same register.
    lastPoll = registerRead ? key : 0xFFFFFFFF;
    Tick(pollStepUs);
  }

  bool Logging() const { return options.logCapacity > 0; }
  void Record(TransferRecord record) { log.Append(std::move(record)); }

  // The fault injected for this transfer, if any; an unplug fault unplugs
  // the device from this transfer on.
  std::optional<Fault> TakeFault(TransferKind kind) {
    // Once unplugged, the fault table is no longer asked, so later transfers do not use up its
    // faults.
    std::optional<Fault> fault = unplugged ? std::nullopt : faults.Match(kind);
    // Must be set before ImposedStatus runs, which looks at this flag and not at the unplug
    // action; that is how the current transfer already fails.
    if (fault && fault->action == FaultAction::Unplug) unplugged = true;
    return fault;
  }

  // What a fault makes of a transfer before the device acts on it: an error
  // once unplugged or for a failed transfer, no answer for a stalled one.
  std::optional<Status> ImposedStatus(const std::optional<Fault>& fault) const {
    // Unplugged is tested first and so wins over a stall. DropTrailer and ShortRead impose nothing
    // here: the transfer goes ahead and the caller alters its answer.
    if (unplugged || (fault && fault->action == FaultAction::Fail)) return Status::Error;
    if (fault && fault->action == FaultAction::Stall) return Status::Stall;
    return std::nullopt;
  }

  Status RegisterRead(uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                      bool dropTrailer, uint32_t* transferred);
  Status ControlOut(uint16_t value, uint16_t index, const uint8_t* data, uint16_t length);
};

VirtualScanner::VirtualScanner(Options options) : model_(std::make_unique<Model>(options)) {}

VirtualScanner::~VirtualScanner() = default;

// Answers either the one-byte link status or a register read, filling `data` and `*transferred`
// only on success. The caller has already checked that `data` is not null and that the command
// byte is 0x8E.
Status VirtualScanner::Model::RegisterRead(uint16_t value, uint16_t index, uint8_t* data,
                                           uint16_t length, bool dropTrailer,
                                           uint32_t* transferred) {
  const uint16_t bank = value >> 8;
  if (index == 0 && length == 1 && bank == 0) {
    data[0] = kLinkStatus;
    *transferred = 1;
    return Status::Ok;
  }
  // The low byte of the index must be 0x22, the high byte is the register number. Lengths 2 and 5
  // stand for one or four values plus the trailer byte.
  if ((index & 0xFF) != 0x22 || (length != 2 && length != 5)) return Status::Error;
  // Value 0x018E with index 0x0322 gives bank 1, register 0x03, so 0x103.
  const uint16_t first = static_cast<uint16_t>((bank << 8) | (index >> 8));
  const int values = length - 1;
  // Only the low byte of the number wraps: four values from 0x1FE come from 0x1FE, 0x1FF, 0x100
  // and 0x101.
  for (int i = 0; i < values; ++i) {
    // Multi-byte reads stay within the bank.
    const auto reg = static_cast<uint16_t>((bank << 8) | ((first + i) & 0xFF));
    data[i] = device.ReadRegister(reg);
  }
  data[values] = kTrailer;
  *transferred = length;
  // The status stays Ok, so the host can notice the fault only by the count, one short, or by the
  // missing 0x55.
  if (dropTrailer) {
    data[values] = 0;
    *transferred = length - 1;
  }
  return Status::Ok;
}

// Carries out register writes, bulk headers and aux settings. Each form is checked completely
// before it changes anything, so a rejected command leaves the registers and the pending phase as
// they were.
Status VirtualScanner::Model::ControlOut(uint16_t value, uint16_t index, const uint8_t* data,
                                         uint16_t length) {
  const uint16_t command = value & 0xFF;
  const uint16_t bank = value >> 8;
  // Only this command carries a bank in its high byte. The two below are compared with the whole
  // value, so for them a high byte other than 0 is rejected.
  if (command == kWriteCommand && bank <= 1) {
    if (index != 0 || length < 2 || length > 64 || length % 2 != 0) return Status::Error;
    // Data is register/value pairs, written in the order sent: 03 9F 04 02 sets register 0x03 to
    // 0x9F, then 0x04 to 0x02. At most 32 pairs fit.
    for (uint16_t i = 0; i < length; i += 2) {
      device.WriteRegister(static_cast<uint16_t>((bank << 8) | data[i]), data[i + 1]);
    }
    return Status::Ok;
  }
  if (value == kHeaderCommand) {
    // Eight bytes hold two little-endian words, address then count: 00 10 00 00 reads as 0x1000.
    // Index 1 announces a memory write, index 0 an image read.
    if (length != 8 || index > 1) return Status::Error;
    const uint32_t address = Le32(data);
    const uint32_t count = Le32(data + 4);
    if (index == 1) {
      if (!ControllerState::MemoryRangeValid(address, count)) return Status::Error;
      // A count of 0 is accepted but opens no phase, and it cancels one that was still open.
      pending = count > 0 ? Pending::MemoryWrite : Pending::None;
    } else {
      if (address != mem::kImageFifo) return Status::Error;
      pending = count > 0 ? Pending::ImageRead : Pending::None;
    }
    pendingAddress = address;
    pendingBytes = count;
    return Status::Ok;
  }
  if (value == kAuxCommand) {
    if (length != 1 || index > 0xFF) return Status::Error;
    device.State().SetAux(static_cast<uint8_t>(index), data[0]);
    return Status::Ok;
  }
  return Status::Error;
}

Result VirtualScanner::ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                       uint16_t index, uint8_t* data, uint16_t length) {
  std::lock_guard<std::mutex> lock(model_->mutex);
  Model& m = *model_;
  const bool in = (requestType & 0x80) != 0;
  const bool registerRead = in && (value & 0xFF) == kReadCommand;
  // Time passes before the fault and format checks, so rejected and stalled transfers cost device
  // time as well.
  m.TickControl(registerRead, value, index);
  TransferRecord record;
  record.kind = in ? TransferKind::ControlIn : TransferKind::ControlOut;
  record.requestType = requestType;
  record.request = request;
  record.value = value;
  record.index = index;
  record.length = length;

  Result result{Status::Error, 0};
  bool dropTrailer = false;
  const std::optional<Fault> fault = m.TakeFault(record.kind);
  // An imposed status skips the device altogether: no register changes and no bytes are reported
  // as moved.
  if (const std::optional<Status> imposed = m.ImposedStatus(fault)) {
    result.status = *imposed;
  } else {
    dropTrailer = fault && fault->action == FaultAction::DropTrailer;
    // The request byte must agree with the length: 0x0C for exactly one byte, 0x04 for more.
    const uint8_t expected = length == 1 ? kRequestSingle : kRequestMulti;
    // This check lets RegisterRead and ControlOut use `data` without testing it; an empty transfer
    // or a null buffer ends as an error.
    const bool framed = (requestType == kRequestIn || requestType == kRequestOut) &&
                        request == expected && length > 0 && (data != nullptr);
    if (framed && in) {
      result.status = registerRead
                          ? m.RegisterRead(value, index, data, length, dropTrailer, &result.transferred)
                          : Status::Error;
    } else if (framed) {
      result.status = m.ControlOut(value, index, data, length);
      if (result.status == Status::Ok) result.transferred = length;
    }
  }
  // Leaves before the payload is copied and the text is built, so a disabled log costs neither.
  if (!m.Logging()) return result;
  record.status = result.status;
  record.transferred = result.transferred;
  // What the host sent is recorded even when rejected; an answer is recorded only when there is
  // one, as the buffer otherwise holds nothing from the device.
  if (!in) {
    record.data = Payload(data, length);
  } else if (result.status == Status::Ok) {
    record.data = Payload(data, result.transferred);
  }
  record.decoded = DescribeControl(in, value, index, data, length, in && result.status == Status::Ok);
  NoteFailure(record);
  m.Record(std::move(record));
  return result;
}

// Accepts one chunk of the memory write announced by a header. A phase may be split freely: 1000
// bytes can come as 600 and 400, while a chunk longer than what remains is rejected whole and
// leaves the phase open.
Result VirtualScanner::BulkOut(const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(model_->mutex);
  Model& m = *model_;
  // A bulk transfer counts as something in between, so it ends a run of repeated register reads.
  m.lastPoll = 0xFFFFFFFF;
  m.FollowWallClock();
  TransferRecord record;
  record.kind = TransferKind::BulkOut;
  record.length = length;
  // Taken before the write advances the address, so that the log shows where this chunk began.
  const uint32_t address = m.pendingAddress;
  Result result{Status::Error, 0};
  const std::optional<Fault> fault = m.TakeFault(record.kind);
  if (const std::optional<Status> imposed = m.ImposedStatus(fault)) {
    result.status = *imposed;
  } else if (m.pending == Model::Pending::MemoryWrite && length > 0 && length <= m.pendingBytes &&
             data != nullptr) {
    m.TickBulk(length, false);
    m.device.State().WriteMemory(m.pendingAddress, data, length);
    m.pendingAddress += length;
    m.pendingBytes -= length;
    if (m.pendingBytes == 0) m.pending = Model::Pending::None;
    result = {Status::Ok, length};
  }
  if (!m.Logging()) return result;
  record.status = result.status;
  record.transferred = result.transferred;
  record.data = Payload(data, length);
  record.decoded = DescribeBulk(false, length, address, result.status == Status::Ok);
  NoteFailure(record);
  m.Record(std::move(record));
  return result;
}

// Delivers the next bytes of the announced image read. It needs a unique_lock, unlike the other
// methods, because the real-time wait releases the mutex while it sleeps.
Result VirtualScanner::BulkIn(uint8_t* data, uint32_t length) {
  std::unique_lock<std::mutex> lock(model_->mutex);
  Model& m = *model_;
  m.lastPoll = 0xFFFFFFFF;
  m.FollowWallClock();
  TransferRecord record;
  record.kind = TransferKind::BulkIn;
  record.length = length;
  Result result{Status::Error, 0};
  const std::optional<Fault> fault = m.TakeFault(record.kind);
  if (const std::optional<Status> imposed = m.ImposedStatus(fault)) {
    result.status = *imposed;
  } else if (m.pending == Model::Pending::ImageRead && length > 0 && length <= m.pendingBytes &&
             data != nullptr) {
    uint32_t deliver = length;
    if (fault && fault->action == FaultAction::ShortRead) {
      // Clamped so the unsigned subtraction cannot wrap: 512 asked with shortBy 1 delivers 511,
      // with shortBy 600 nothing.
      deliver = length > fault->shortBy ? length - fault->shortBy : 0;
    }
    const double readyUs = m.device.ImageReadyUs(deliver);
    if (readyUs == DeviceModel::kNever) {
      // The data will never come: the host's time limit ends the transfer.
      result.status = Status::Stall;
    } else {
      if (m.options.realTime) {
        // Wait for the data on the wall clock without holding the model.
        while (m.WallUs() < readyUs) {
          lock.unlock();
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          lock.lock();
        }
        // The wall clock has passed readyUs by now; this brings the device to the moment the last
        // requested byte exists.
        m.device.AdvanceTo(readyUs);
      }
      // Comes before ReadImage because the line boundaries and capture times are worked out from
      // the read position at the start of this transfer.
      m.TickBulk(deliver, true);
      m.device.ReadImage(data, deliver);
      // Counts the length asked for, not the bytes delivered, so after a short read the phase
      // still ends where the host expects it.
      m.pendingBytes -= length;
      if (m.pendingBytes == 0) m.pending = Model::Pending::None;
      result = {Status::Ok, deliver};
    }
  }
  if (!m.Logging() || !m.options.logImageReads) return result;
  record.status = result.status;
  record.transferred = result.transferred;
  if (result.status == Status::Ok) record.data = Payload(data, result.transferred);
  record.decoded = DescribeBulk(true, length, mem::kImageFifo, false);
  NoteFailure(record);
  m.Record(std::move(record));
  return result;
}

// Reports at most one key byte per call, queued keys first and then the timed button. The time
// step is taken even when there is nothing to report.
Result VirtualScanner::InterruptIn(uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(model_->mutex);
  Model& m = *model_;
  m.lastPoll = 0xFFFFFFFF;
  m.Tick(kInterruptUs);
  TransferRecord record;
  record.kind = TransferKind::Interrupt;
  record.length = length;
  Result result{Status::Error, 0};
  const std::optional<Fault> fault = m.TakeFault(record.kind);
  if (const std::optional<Status> imposed = m.ImposedStatus(fault)) {
    result.status = *imposed;
  } else if (length == 0 || data == nullptr) {
    result.status = Status::Error;
  } else if (m.keys.empty()) {
    // The button runs on the wall clock even when device time does not, so it fires at human speed
    // in both modes.
    if (m.buttonIntervalUs >= 0 && m.WallUs() >= m.buttonDueUs) {
      data[0] = kButtonKey;
      // The next press is timed from this report and not from the last due time, so presses do not
      // pile up while nobody reads.
      m.buttonDueUs = m.WallUs() + m.buttonIntervalUs;
      result = {Status::Ok, 1};
    } else {
      result.status = Status::Stall;  // no report yet
    }
  } else {
    data[0] = m.keys.front();
    m.keys.pop_front();
    result = {Status::Ok, 1};
  }
  record.status = result.status;
  record.transferred = result.transferred;
  if (result.status == Status::Ok) record.data = {data[0]};
  record.decoded = result.status == Status::Ok ? "key report" : "key report (none)";
  // Needs no Logging() check, since Append discards records when the capacity is 0.
  m.Record(std::move(record));
  return result;
}

// Either pointer may be null when that id is not wanted. The 4 bytes reported are the two 16-bit
// ids; the call takes no device time, uses up no fault and is not logged.
Result VirtualScanner::DeviceDescriptor(uint16_t* vendorId, uint16_t* productId) {
  std::lock_guard<std::mutex> lock(model_->mutex);
  if (model_->unplugged) return {Status::Error, 0};
  if (vendorId != nullptr) *vendorId = model_->options.vendorId;
  if (productId != nullptr) *productId = model_->options.productId;
  return {Status::Ok, 4};
}

bool VirtualScanner::Plugged() const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  return !model_->unplugged;
}

void VirtualScanner::InjectFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(model_->mutex);
  model_->faults.Add(fault);
}

void VirtualScanner::ClearFaults() {
  std::lock_guard<std::mutex> lock(model_->mutex);
  model_->faults.Clear();
}

void VirtualScanner::Unplug() {
  std::lock_guard<std::mutex> lock(model_->mutex);
  model_->unplugged = true;
}

void VirtualScanner::PressKey(uint8_t keyByte) {
  std::lock_guard<std::mutex> lock(model_->mutex);
  model_->keys.push_back(keyByte);
}

// Milliseconds become microseconds: 500 gives 500000. A negative interval is raised to 0, which
// makes the button due at every read, because a negative stored value means no button.
void VirtualScanner::PressButtonEvery(double intervalMs) {
  std::lock_guard<std::mutex> lock(model_->mutex);
  model_->buttonIntervalUs = std::max(0.0, intervalMs) * 1000;
  model_->buttonDueUs = model_->WallUs() + model_->buttonIntervalUs;
}

const std::vector<TransferRecord>& VirtualScanner::Log() const { return model_->log.Records(); }

// The copy is complete before the lock is released, so a transfer on another thread cannot change
// the vector halfway through.
std::vector<TransferRecord> VirtualScanner::LogSnapshot() const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  return model_->log.Records();
}

void VirtualScanner::ClearLog() {
  std::lock_guard<std::mutex> lock(model_->mutex);
  model_->log.Clear();
}

// Goes straight to the device model and not through ControlTransfer, so looking at a register
// moves no device time, adds no log record and does not disturb the polling step.
uint8_t VirtualScanner::Register(uint16_t index) const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  return model_->device.ReadRegister(index);
}

uint16_t VirtualScanner::AfeRegister(uint8_t number) const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  return model_->device.State().Afe(number);
}

uint8_t VirtualScanner::AuxByte(uint8_t setting) const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  return model_->device.State().Aux(setting);
}

std::vector<uint8_t> VirtualScanner::Memory(uint32_t address, uint32_t length) const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  std::vector<uint8_t> bytes(length);
  model_->device.State().ReadMemory(address, bytes.data(), length);
  return bytes;
}

bool VirtualScanner::LampOn() const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  return model_->device.State().LampLit();
}

bool VirtualScanner::MotorBusy() const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  return model_->device.MotorBusy();
}

// Position 0 is home, and anything below it counts as home too.
bool VirtualScanner::AtHome() const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  return model_->device.CarriageSixteenths() <= 0;
}

int64_t VirtualScanner::CarriageMicrosteps() const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  // The small offset keeps a position that rounding left just under a whole step from losing one:
  // 99.9999999 becomes 100, while 99.5 is still 99.
  return static_cast<int64_t>(std::floor(model_->device.CarriageSixteenths() + 1e-6));
}

double VirtualScanner::CarriageInches() const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  return model_->device.CarriageSixteenths() / flatbed::kSixteenthsPerInch;
}

double VirtualScanner::DeviceTimeMs() const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  return model_->device.NowUs() / 1000;
}

uint32_t VirtualScanner::ImageBytesBuffered() const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  // Clamped to the largest 32-bit value, as a plain cast of a larger count would wrap to a small
  // number.
  return static_cast<uint32_t>(std::min<uint64_t>(model_->device.ImageBytesBuffered(), 0xFFFFFFFFu));
}

uint64_t VirtualScanner::PassesStarted() const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  return model_->device.PassesStarted();
}

double VirtualScanner::FirstLineInches() const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  return model_->device.FirstLineInches();
}

double VirtualScanner::LinePitchInches() const {
  std::lock_guard<std::mutex> lock(model_->mutex);
  return model_->device.LinePitchInches();
}

const DocumentSource& VirtualScanner::Document() const { return model_->device.Document(); }

double VirtualScanner::DocumentTopInches() { return flatbed::kDocumentTopInches; }

// The middle of the strip, halfway between its start and end.
double VirtualScanner::CalibrationStripInches() {
  return (flatbed::kStripStartInches + flatbed::kStripEndInches) / 2;
}

void VirtualScanner::SetCarriageMicrosteps(int64_t microsteps) {
  std::lock_guard<std::mutex> lock(model_->mutex);
  // Microsteps are already sixteenths of a full step, so the number is converted to double without
  // scaling.
  model_->device.SetCarriageSixteenths(static_cast<double>(microsteps));
}

}  // namespace kvrsim
