/*
 * Turns the configuration into device records and finds out which of them answer. Load builds the
 * records, Devices and First probe them, and each probe goes through Use, which sets or clears
 * KVRSCAN_SIMULATOR so that the next library call reaches the right device. That variable is
 * shared by the whole process, so Use must come before such a call, and the destructor puts back
 * the value the constructor saved.
 */
#include "DeviceList.h"

#include <cstdlib>

#include "BackendLog.h"
#include "KVRScanSDK.h"
#include "PnmFile.h"
#include "UsbPresence.h"

namespace kvrsane {
namespace {

constexpr const char* kNamePrefix = "kvrscan:";
constexpr const char* kVendor = "KVR";
constexpr const char* kModel = "NQ4471";
constexpr const char* kVirtualModel = "NQ4471 (virtual scanner)";
constexpr const char* kType = "flatbed scanner";
constexpr const char* kSimulatorVariable = "KVRSCAN_SIMULATOR";
// GetKeyStatus writes this byte when a client holds the instance lock.
constexpr uint8_t kKeyByteHeld = 255;

}  // namespace

DeviceList::DeviceList() {
  const char* setting = std::getenv(kSimulatorVariable);
  hadSimulatorSetting_ = setting != nullptr;
  if (setting != nullptr) simulatorSetting_ = setting;
}

DeviceList::~DeviceList() { RestoreEnvironment(); }

void DeviceList::Load() {
  std::vector<ConfiguredDevice> configured = ReadConfiguredDevices();
  bool haveVirtual = false;
  for (const ConfiguredDevice& device : configured)
    haveVirtual |= device.kind == ConfiguredDevice::Kind::Virtual;
  // An empty setting adds no device, though the constructor still notes it so that it can be
  // restored as empty.
  if (!haveVirtual && !simulatorSetting_.empty())
    configured.push_back({ConfiguredDevice::Kind::Virtual, simulatorSetting_});
  records_.clear();
  // Holds the closing null from the start, so the stored array can be returned or extended before
  // the first probe.
  listed_.assign(1, nullptr);
  for (const ConfiguredDevice& device : configured) {
    auto record = std::make_unique<DeviceRecord>();
    record->configured = device;
    const bool isVirtual = device.kind == ConfiguredDevice::Kind::Virtual;
    record->name = std::string(kNamePrefix) + (isVirtual ? "virtual" : "usb");
    // Points into the record's own name string. The records live behind unique_ptr, so these
    // pointers and those in listed_ survive growth of records_.
    record->device = {record->name.c_str(), kVendor, isVirtual ? kVirtualModel : kModel, kType};
    records_.push_back(std::move(record));
  }
}

const SANE_Device** DeviceList::Devices(bool probe) {
  if (probe) {
    listed_.clear();
    for (const auto& record : records_) {
      if (Probe(*record) != Presence::Absent) listed_.push_back(&record->device);
    }
    listed_.push_back(nullptr);
  }
  return listed_.data();
}

DeviceRecord* DeviceList::Find(const std::string& name) {
  for (const auto& record : records_) {
    // The prefix is 8 characters long, so kvrscan:usb also matches as usb.
    if (name == record->name || name == record->name.substr(std::string(kNamePrefix).size()))
      return record.get();
  }
  return nullptr;
}

DeviceRecord* DeviceList::First() {
  const SANE_Device** devices = Devices(true);
  return devices[0] != nullptr ? Find(devices[0]->name) : nullptr;
}

void DeviceList::KeepListed(const DeviceRecord& record) {
  for (const SANE_Device* device : listed_)
    if (device == &record.device) return;
  // Goes in before the last element, which must remain the null.
  listed_.insert(listed_.end() - 1, &record.device);
}

void DeviceList::Use(const DeviceRecord& record) {
  if (record.configured.kind == ConfiguredDevice::Kind::Virtual)
    setenv(kSimulatorVariable, record.configured.document.c_str(), 1);
  else
    unsetenv(kSimulatorVariable);
}

Presence DeviceList::Probe(DeviceRecord& record) {
  // The library can only find no scanner when the virtual one's document
  // cannot be read: the log names the file and the reason.
  const std::string& document = record.configured.document;
  if (record.configured.kind == ConfiguredDevice::Kind::Virtual && document != "1") {
    const std::string problem = kvrsim::CheckPnmDocument(document);
    if (!problem.empty()) {
      Log(1, "%s: cannot use the document '%s': %s", record.name.c_str(), document.c_str(),
          problem.c_str());
      return Presence::Absent;
    }
  }
  Use(record);
  uint8_t key = 0;
  if (GetKeyStatus(&key)) {
    if (key != 0) record.pendingPress = true;
    return Presence::Present;
  }
  // A failed call that leaves the key at 0 means no device; 255 means the lock is held and leads
  // to the check below.
  if (key != kKeyByteHeld) return Presence::Absent;
  // Every client takes the lock, the virtual scanner's too: a held lock is a
  // USB scanner only when one is plugged in (or that cannot be known).
  if (record.configured.kind == ConfiguredDevice::Kind::Usb &&
      kvrpresence::ScannerOnUsb() == kvrpresence::UsbPresence::Absent)
    return Presence::Absent;
  return Presence::HeldByAnotherClient;
}

void DeviceList::RestoreEnvironment() {
  if (hadSimulatorSetting_)
    setenv(kSimulatorVariable, simulatorSetting_.c_str(), 1);
  else
    unsetenv(kSimulatorVariable);
}

}  // namespace kvrsane
