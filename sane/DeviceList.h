// The devices the backend offers: the configured ones that answer, as SANE
// device records, and the switch that points the library at one of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ConfigFile.h"
#include "SaneApi.h"

namespace kvrsane {

// What a probe of a device found.
enum class Presence { Absent, Present, HeldByAnotherClient };

struct DeviceRecord {
  ConfiguredDevice configured;
  std::string name;  // kvrscan:usb, kvrscan:virtual
  SANE_Device device{};
  // A front-panel key press the probe took from the device, kept until the
  // `scan` option reports it.
  bool pendingPress = false;
};

// One device list per sane_init. The library reaches the virtual scanner when
// KVRSCAN_SIMULATOR is set at the moment it opens the device, so the list
// sets or clears that variable before every library call made for a device;
// the process's own value is kept and put back by RestoreEnvironment.
class DeviceList {
 public:
  DeviceList();
  ~DeviceList();
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  // Reads the configuration. A KVRSCAN_SIMULATOR setting in the process's
  // environment adds the virtual scanner with that document when the
  // configuration has no `virtual` line.
  void Load();

  // Probes every configured device and returns the NULL-terminated array of
  // those that answer (or are held by another client); valid until the next
  // call or the list's end. With probe false the last result is returned.
  const SANE_Device** Devices(bool probe);

  // The device of a name: "kvrscan:usb" or "usb" (the form a meta-backend
  // passes on); null when no configured device has that name.
  DeviceRecord* Find(const std::string& name);
  // The first device of a fresh probe, or null.
  DeviceRecord* First();

  // Keeps an opened device in the list that Devices(false) returns.
  void KeepListed(const DeviceRecord& record);

  // Points the library at the device (sets or clears KVRSCAN_SIMULATOR).
  void Use(const DeviceRecord& record);
  // Asks the library whether the device answers (GetKeyStatus, which does
  // not touch a device some client holds). A held lock counts for the USB
  // scanner only when one is plugged in.
  Presence Probe(DeviceRecord& record);

  void RestoreEnvironment();

 private:
  std::vector<std::unique_ptr<DeviceRecord>> records_;
  std::vector<const SANE_Device*> listed_;
  bool hadSimulatorSetting_ = false;
  std::string simulatorSetting_;
};

}  // namespace kvrsane
