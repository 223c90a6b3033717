// One open path to a scanner: the five kinds of transfer the controller
// needs and the ids of the device behind it. Every member returns 1 for
// success and 0 for failure; a link translates its own errors (OS, libusb,
// virtual device) into that result once, here, and never reports a failed
// transfer as a good one. Only one thread uses a link at a time.
#pragma once

#include <cstdint>
#include <memory>

namespace kvr {

// Time limits of every transfer, in milliseconds.
constexpr uint32_t kTransferTimeoutMs = 60000;
constexpr uint32_t kKeyReportTimeoutMs = 50;

// The setup packet of a vendor control transfer, as the still-image driver
// forms it: vendor type to or from the device, bRequest 0x04 for multi-byte
// and 0x0C for single-byte transfers, the command in wValue and the argument
// in wIndex. Every link that speaks USB uses this one mapping.
struct ControlSetup {
  uint8_t requestType;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
};

constexpr ControlSetup VendorControlSetup(bool toHost, uint16_t command, uint16_t argument,
                                          uint16_t length) {
  return ControlSetup{static_cast<uint8_t>(toHost ? 0xC0 : 0x40),
                      static_cast<uint8_t>(length > 1 ? 0x04 : 0x0C), command, argument, length};
}

class Link {
 public:
  virtual ~Link() = default;

  // Vendor control transfer from the device: `length` bytes into `buffer`
  // (command in wValue, argument in wIndex). Fails unless all `length`
  // bytes arrived within the transfer limit.
  virtual int ControlRead(uint16_t command, uint16_t argument, uint16_t length,
                          uint8_t* buffer) = 0;
  // Vendor control transfer of `length` bytes of `data` to the device.
  virtual int ControlWrite(uint16_t command, uint16_t argument, uint16_t length,
                           const uint8_t* data) = 0;
  // Reads exactly `count` bytes from the bulk-in pipe; a short transfer or
  // the time limit is a failure. Every link keeps what a failed read took
  // here, in one place.
  int BulkRead(uint8_t* buffer, uint32_t count) {
    uint32_t transferred = 0;
    const int done = ReadBulkPipe(buffer, count, &transferred);
    partialReadBytes_ = done ? 0 : transferred;
    return done;
  }
  // Bytes the last BulkRead took from the device although it failed (a
  // short transfer, or one cut off by its limit); 0 after a read that
  // succeeded or moved nothing. Those bytes are gone from the device.
  uint32_t PartialBulkReadBytes() const { return partialReadBytes_; }
  // Writes exactly `count` bytes to the bulk-out pipe.
  virtual int BulkWrite(const uint8_t* data, uint32_t count) = 0;
  // Waits up to 50 ms for one report on the interrupt pipe. On 0 (no report)
  // the first byte of `buffer` is set to 0.
  virtual int WaitKeyReport(uint8_t* buffer, uint32_t length) = 0;
  // The vendor and product ids from the device descriptor.
  virtual int QueryIds(uint16_t* vendorId, uint16_t* productId) = 0;

 protected:
  // One bulk-in transfer of `count` bytes: 1 only when all of them arrived
  // within the limit; `*transferred` the bytes that moved, also on 0.
  virtual int ReadBulkPipe(uint8_t* buffer, uint32_t count, uint32_t* transferred) = 0;

 private:
  uint32_t partialReadBytes_ = 0;
};

// A way of finding scanners: a list of candidates in search order. The
// device search opens candidates one by one and keeps the first that answers
// its probe and reports the wanted ids.
class LinkBackend {
 public:
  virtual ~LinkBackend() = default;
  // Number of candidates to try; called once per search, before OpenCandidate.
  virtual size_t CandidateCount() = 0;
  // Opens candidate `index` (0-based, below CandidateCount()); null when it
  // does not open.
  virtual std::unique_ptr<Link> OpenCandidate(size_t index) = 0;
};

}  // namespace kvr
