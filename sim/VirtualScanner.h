// The virtual NQ4471: a software scanner that speaks the device's USB wire
// protocol (vendor control transfers, bulk pipes, interrupt pipe) and models
// its controller, mechanics and optics. It knows nothing of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvrsim {

// What a transfer did, as the USB bus would report it.
enum class Status {
  Ok,     // completed; `transferred` bytes moved
  Error,  // the device rejected it (stall/pipe error) or is gone
  Stall,  // the device does not answer: the host's time limit decides
};

struct Result {
  Status status = Status::Ok;
  uint32_t transferred = 0;
};

enum class TransferKind : uint8_t { ControlIn, ControlOut, BulkIn, BulkOut, Interrupt, Any };

enum class FaultAction : uint8_t {
  Fail,         // the transfer is rejected (Status::Error)
  Stall,        // the transfer never completes (Status::Stall)
  DropTrailer,  // a register read answers without its 0x55 trailer
  ShortRead,    // a bulk read delivers `shortBy` bytes fewer than asked
  Unplug,       // this transfer and every later one fail; enumeration no longer finds it
};

struct Fault {
  FaultAction action = FaultAction::Fail;
  TransferKind kind = TransferKind::Any;
  // 1-based number of the transfer, counted among transfers of `kind` from the
  // moment the fault is injected; 0 means every such transfer.
  uint64_t nth = 0;
  uint32_t shortBy = 1;
};

// A decoded record of one transfer, in the order the device saw them.
struct TransferRecord {
  TransferKind kind = TransferKind::ControlOut;
  uint8_t requestType = 0;  // control transfers: bmRequestType
  uint8_t request = 0;      // control transfers: bRequest
  uint16_t value = 0;       // control transfers: wValue (the command)
  uint16_t index = 0;       // control transfers: wIndex (the argument)
  uint32_t length = 0;      // bytes asked for (control: wLength, bulk: count)
  Status status = Status::Ok;
  uint32_t transferred = 0;
  // Payload sent (out) or answer given (in). Bulk payloads keep at most their
  // first 64 bytes; `length` has the full count.
  std::vector<uint8_t> data;
  // Human-readable decoding, e.g. "write bank0 0x03=0x9F 0x04=0x02".
  std::string decoded;
};

// The document lying on the glass, seen through the optics.
class DocumentSource {
 public:
  virtual ~DocumentSource() = default;
  virtual double WidthInches() const = 0;
  virtual double HeightInches() const = 0;
  // Reflectance 0..1 of channel 0 (red), 1 (green) or 2 (blue) at a point
  // measured from the document's top-left corner; 1 outside the document
  // (the white lid).
  virtual double Reflectance(double xInches, double yInches, int channel) const = 0;
  // Mean reflectance of `count` adjacent boxes [xLeft + k*pitch, xLeft + (k+1)*pitch)
  // x [yTop, yBottom) for the three channels, written to red/green/blue[k]. The
  // scanner calls this once per line; the default samples Reflectance at the box
  // centres, realisations override it with true area sampling.
  virtual void AreaRow(double yTop, double yBottom, double xLeft, double pitch, uint32_t count,
                       float* red, float* green, float* blue) const;
};

// A test chart generated in code: grey steps, colour patches, fine line
// pairs and a ruler, A4 sized.
std::unique_ptr<DocumentSource> MakeTestChart();
// A uniform document of the given reflectance (flat-field tests).
std::unique_ptr<DocumentSource> MakeFlatDocument(double reflectance);
// A P5/P6 PNM image (8 or 16 bit) read from `path`, at the resolution its
// "# resolution N dpi" comment names, else at `dpi` dots per inch. Returns
// null when the file cannot be read or is not such an image, with the reason
// (PnmFile.h) in *problem when it is given.
std::unique_ptr<DocumentSource> LoadPnmDocument(const std::string& path, double dpi = 300.0,
                                                std::string* problem = nullptr);

struct Options {
  uint16_t vendorId = 0;   // reported in the device descriptor
  uint16_t productId = 0;
  std::shared_ptr<const DocumentSource> document;  // null: the test chart
  uint64_t seed = 1;        // noise and non-uniformity are deterministic per seed
  bool noise = true;        // seeded sensor noise
  bool nonUniformity = true;  // per-pixel response and lamp fall-off
  // Counting pattern: raw samples encode (line number, plane, sample index)
  // instead of an image, so data-path tests can spot a dropped, doubled or
  // reordered line without reference images. See CountingSample().
  bool countingPattern = false;
  // Pace device time against the wall clock (a real scanner's speed). Off:
  // device time jumps ahead whenever the host waits for the device.
  bool realTime = false;
  // The transfer log keeps at most this many records; when it is full the
  // older half is dropped. 0 disables logging.
  size_t logCapacity = 200000;
  // Log the bulk reads of image data (long scans make many of them).
  bool logImageReads = true;
  // Width of each of the sensor's three segments in 2400-dpi pixels: the
  // NQ4471's 10368 (4.32 inches), or another model's.
  uint32_t segmentPixels = 10368;
};

// Value of a sample in counting-pattern mode: line (0-based line of the
// pass), plane (0..2), position (0-based index within the plane). 8-bit
// samples take the low byte of the result.
uint16_t CountingSample(uint32_t line, uint32_t plane, uint32_t position);

class VirtualScanner {
 public:
  explicit VirtualScanner(Options options);
  ~VirtualScanner();
  VirtualScanner(const VirtualScanner&) = delete;
  VirtualScanner& operator=(const VirtualScanner&) = delete;

  // ---- the wire (what a USB host can do) --------------------------------
  // A vendor control transfer on the default pipe. requestType bit 7 gives
  // the direction (0xC0 in, 0x40 out); data holds `length` bytes to send or
  // room for the answer.
  Result ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                         uint8_t* data, uint16_t length);
  Result BulkIn(uint8_t* data, uint32_t length);
  Result BulkOut(const uint8_t* data, uint32_t length);
  // The interrupt pipe: one key report byte when a key press is pending,
  // otherwise Status::Stall (no report yet).
  Result InterruptIn(uint8_t* data, uint32_t length);
  // Device descriptor ids; fails once unplugged.
  Result DeviceDescriptor(uint16_t* vendorId, uint16_t* productId);
  bool Plugged() const;

  // ---- test and demo controls --------------------------------------------
  void InjectFault(const Fault& fault);
  void ClearFaults();
  void Unplug();
  void PressKey(uint8_t keyByte);
  // The front-panel button pressed on the wall clock: first `intervalMs`
  // after this call, then `intervalMs` after each press has been reported on
  // the interrupt pipe. A press waits (is held) until it is read; queued
  // PressKey bytes are reported first. The report byte is kButtonKey.
  static constexpr uint8_t kButtonKey = 0x01;
  void PressButtonEvery(double intervalMs);

  // The log itself; read it only while no other thread talks to the device.
  const std::vector<TransferRecord>& Log() const;
  // A copy of the log, safe while another thread uses the wire.
  std::vector<TransferRecord> LogSnapshot() const;
  void ClearLog();

  // ---- inspection (the device's own view) ---------------------------------
  uint8_t Register(uint16_t index) const;          // 0x000..0x1FF
  uint16_t AfeRegister(uint8_t number) const;      // 0..7
  uint8_t AuxByte(uint8_t setting) const;
  std::vector<uint8_t> Memory(uint32_t address, uint32_t length) const;
  bool LampOn() const;
  bool MotorBusy() const;
  bool AtHome() const;
  int64_t CarriageMicrosteps() const;   // from home, in 1/16 full steps
  double CarriageInches() const;        // from home
  double DeviceTimeMs() const;
  // Image bytes the running (or last) pass has produced and not yet handed out.
  uint32_t ImageBytesBuffered() const;
  // Passes started since the scanner was created.
  uint64_t PassesStarted() const;
  // Where the first line of the last started pass was captured, in inches
  // from the document's top edge (negative: above it, on the calibration
  // area), and the vertical pitch between its lines in inches.
  double FirstLineInches() const;
  double LinePitchInches() const;
  const DocumentSource& Document() const;
  // Inches from home to the document's top edge, and to the centre of the
  // white calibration strip.
  static double DocumentTopInches();
  static double CalibrationStripInches();

  // Sets the carriage position directly (tests that start away from home).
  void SetCarriageMicrosteps(int64_t microsteps);

 private:
  struct Model;
  std::unique_ptr<Model> model_;
};

}  // namespace kvrsim
