// The service announced over mDNS/DNS-SD through the avahi daemon, as
// _uscan._tcp with the TXT keys eSCL clients look for. It follows the
// daemon: announced when it (re)appears, renamed on a name conflict, and
// withdrawn when the announcer stops.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ScannerFacts.h"

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

namespace kvrscand {

struct Announcement {
  std::string name;  // the instance name users see
  uint16_t port = 0;
  std::string makeAndModel;
  std::string note;
  std::string uuid;
  OfferedFormats formats = AllFormats();
};

// The TXT records, "key=value", txtvers first. `host` names this machine
// in the adminurl and representation URLs ("kvr-host.local").
std::vector<std::string> TxtRecords(const Announcement& announcement, const std::string& host);

class MdnsAnnouncer {
 public:
  using Log = std::function<void(const std::string& line)>;

  explicit MdnsAnnouncer(Log log) : log_(std::move(log)) {}
  MdnsAnnouncer(const MdnsAnnouncer&) = delete;
  MdnsAnnouncer& operator=(const MdnsAnnouncer&) = delete;
  ~MdnsAnnouncer();

  // Starts announcing (or waiting for the avahi daemon). 0 when the avahi
  // client cannot be set up at all.
  int Start(Announcement announcement);

  // Withdraws the service and ends the client.
  void Stop();

  // Internal: avahi's callbacks, run on its poll thread.
  void OnClientState(AvahiClient* client, int state);
  void OnGroupState(AvahiEntryGroup* group, int state);

 private:
  void Register(AvahiClient* client);  // on the poll thread

  Log log_;
  Announcement announcement_;
  std::string name_;  // after renames
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
};

}  // namespace kvrscand
