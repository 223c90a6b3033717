/*
 * Publishes the scanner service through an avahi client that runs on its own poll thread. Start
 * creates the poll, then the client, and starts the thread last; from there avahi's callbacks
 * drive the work. A running client leads to Register, which fills and commits the entry group, and
 * the group's later states arrive in OnGroupState. A name conflict, found at either point, picks
 * another name and registers again. The callbacks use the group and the current name without a
 * lock, so Stop halts the thread before it frees anything.
 */
#include "MdnsAnnouncer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include "ScannerFacts.h"

namespace kvrscand {

namespace {

constexpr const char* kServiceType = "_uscan._tcp";

// Avahi takes plain function pointers, so `self` carries the announcer given at creation. The
// object must stay alive and in place until Stop.
void ClientCallback(AvahiClient* client, AvahiClientState state, void* self) {
  static_cast<MdnsAnnouncer*>(self)->OnClientState(client, state);
}

void GroupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
  static_cast<MdnsAnnouncer*>(self)->OnGroupState(group, state);
}

}  // namespace

std::vector<std::string> TxtRecords(const Announcement& announcement, const std::string& host) {
  const std::string base = "http://" + host + ":" + std::to_string(announcement.port) + "/";
  std::string pdl;
  for (DocumentFormat format : announcement.formats)
    pdl += (pdl.empty() ? "" : ",") + std::string(FormatRow(format).mimeType);
  return {
      "txtvers=1",
      "vers=2.63",
      "rs=eSCL",
      "ty=" + announcement.makeAndModel,
      "note=" + announcement.note,
      "adminurl=" + base,
      "representation=" + base + "icon-256.png",
      "pdl=" + pdl,
      "cs=color,grayscale",
      "is=platen",
      "duplex=F",
      "uuid=" + announcement.uuid,
  };
}

MdnsAnnouncer::~MdnsAnnouncer() { Stop(); }

int MdnsAnnouncer::Start(Announcement announcement) {
  announcement_ = std::move(announcement);
  // Renames change name_ alone; announcement_ keeps the name that was asked for.
  name_ = announcement_.name;
  poll_ = avahi_threaded_poll_new();
  if (poll_ == nullptr) return 0;
  int error = 0;
  // NO_FAIL: without a running avahi daemon the client waits for one.
  client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, ClientCallback,
                             this, &error);
  if (client_ == nullptr) {
    if (log_) log_(std::string("mDNS: ") + avahi_strerror(error));
    avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
    return 0;
  }
  // The client exists by now, so Stop is used to free it along with the poll.
  if (avahi_threaded_poll_start(poll_) < 0) {
    Stop();
    return 0;
  }
  return 1;
}

void MdnsAnnouncer::Stop() {
  // A null poll_ means not started or already stopped, so Stop can be repeated and the destructor
  // can follow a failed Start.
  if (poll_ == nullptr) return;
  // Once this returns no callback can run, so the members can be freed. It waits for the poll
  // thread and so must not be called from a callback.
  avahi_threaded_poll_stop(poll_);
  // Freeing the group and the client withdraws the records (the daemon
  // sends their goodbye packets).
  if (group_ != nullptr) avahi_entry_group_free(group_);
  group_ = nullptr;
  if (client_ != nullptr) avahi_client_free(client_);
  client_ = nullptr;
  avahi_threaded_poll_free(poll_);
  poll_ = nullptr;
  if (log_) log_("mDNS: withdrawn");
}

// Avahi can call this from inside avahi_client_new, before client_ is assigned, so work with the
// `client` passed in.
void MdnsAnnouncer::OnClientState(AvahiClient* client, int state) {
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      Register(client);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The host name is not settled in these states and the records depend on it. The entries are
      // dropped here, and the next running state registers them again with the new name.
      if (group_ != nullptr) avahi_entry_group_reset(group_);
      break;
    case AVAHI_CLIENT_CONNECTING:
      if (log_) log_("mDNS: waiting for the avahi daemon");
      break;
    case AVAHI_CLIENT_FAILURE:
      // The daemon went away; the client frees its group with itself.
      if (log_) log_(std::string("mDNS: ") + avahi_strerror(avahi_client_errno(client)));
      group_ = nullptr;
      break;
    default:
      break;
  }
}

void MdnsAnnouncer::OnGroupState(AvahiEntryGroup* group, int state) {
  if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
    if (log_) log_("mDNS: announced as \"" + name_ + "\" (" + kServiceType + ")");
  } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
    // Avahi derives the next name, such as "Scanner #2" from "Scanner". The string is allocated by
    // avahi, so it is copied into name_ before being freed.
    char* alternative = avahi_alternative_service_name(name_.c_str());
    name_ = alternative;
    avahi_free(alternative);
    Register(avahi_entry_group_get_client(group));
  } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
    if (log_) log_(std::string("mDNS: ") +
                   avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
  }
}

void MdnsAnnouncer::Register(AvahiClient* client) {
  if (group_ == nullptr) group_ = avahi_entry_group_new(client, GroupCallback, this);
  if (group_ == nullptr) return;
  // The group is reused across calls; emptying it first keeps a rename or a daemon restart from
  // adding a second entry beside the old one.
  avahi_entry_group_reset(group_);
  const char* fqdn = avahi_client_get_host_name_fqdn(client);
  AvahiStringList* txt = nullptr;
  for (const std::string& record : TxtRecords(announcement_, fqdn != nullptr ? fqdn : "localhost"))
    txt = avahi_string_list_add(txt, record.c_str());
  // avahi_string_list_add prepends: reverse so txtvers comes first.
  txt = avahi_string_list_reverse(txt);
  // Unspecified interface and protocol mean all of them, and the null domain and host take the
  // daemon's defaults. The call does not keep `txt`, so the list is freed right after.
  const int added = avahi_entry_group_add_service_strlst(
      group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), name_.c_str(),
      kServiceType, nullptr, nullptr, announcement_.port, txt);
  avahi_string_list_free(txt);
  // A conflict with a service on this same daemon shows up at once as an error; one with another
  // machine comes later through OnGroupState.
  if (added == AVAHI_ERR_COLLISION) {
    char* alternative = avahi_alternative_service_name(name_.c_str());
    name_ = alternative;
    avahi_free(alternative);
    Register(client);
    return;
  }
  // The commit is tried only when the entry was added. Its success means submitted, not announced:
  // that is reported by the established state.
  if (added < 0 || avahi_entry_group_commit(group_) < 0) {
    if (log_) log_(std::string("mDNS: cannot announce: ") + avahi_strerror(avahi_client_errno(client)));
  }
}

}  // namespace kvrscand
