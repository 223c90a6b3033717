// kvrscand: the NQ4471 on the network. Reads its settings, serves eSCL and
// the web page over HTTP, announces itself over mDNS, runs the button's
// action, and ends cleanly on SIGTERM or SIGINT (the service withdrawn, a
// running scan cancelled and the carriage home).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "ButtonAction.h"
#include "DaemonConfig.h"
#include "EsclService.h"
#include "HttpServer.h"
#include "JobTable.h"
#include "MdnsAnnouncer.h"
#include "Scanner.h"
#include "ServiceIdentity.h"

namespace {

std::mutex g_logLock;

// One line on standard error (the journal under systemd).
void Log(const std::string& line) {
  std::lock_guard lock(g_logLock);
  std::fprintf(stderr, "kvrscand: %s\n", line.c_str());
  std::fflush(stderr);
}

// Points the library at the configured scanner before its first use.
void ChooseScanner(const std::string& scanner) {
  if (scanner == "usb")
    unsetenv("KVRSCAN_SIMULATOR");
  else if (scanner == "virtual")
    setenv("KVRSCAN_SIMULATOR", "1", 1);
  else
    setenv("KVRSCAN_SIMULATOR", scanner.substr(8).c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kvrscand;
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, line, error)) {
    std::fprintf(stderr, "kvrscand: %s\n", error.c_str());
    return 2;
  }
  if (line.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (line.version) {
    std::printf("kvrscand %s\n", KVRSCAN_VERSION);
    return 0;
  }
  DaemonConfig config;
  if (!ReadConfigFile(line.configPath, line.configGiven, config, error)) {
    std::fprintf(stderr, "kvrscand: %s\n", error.c_str());
    return 2;
  }
  ApplyCommandLine(line, config);
  std::vector<ListenAddress> addresses;
  for (const std::string& text : config.listen) {
    if (!ParseListenAddress(text, addresses, error)) {
      std::fprintf(stderr, "kvrscand: %s\n", error.c_str());
      return 2;
    }
  }
  ChooseScanner(config.scanner);
  // The library prints a diagnostic line per scan pass on standard output;
  // the service's own output is its log on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;

  // Signals are taken by sigwait below, never by another thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const bool virtualScanner = config.scanner != "usb";
  ServiceDescription description;
  description.makeAndModel = virtualScanner ? "KVR NQ4471 (virtual scanner)" : "KVR NQ4471";
  description.uuid = config.uuid.empty() ? StableUuid(MachineId(), config.name) : config.uuid;
  // Units of one model stay apart on a network: the name carries the last
  // six hexadecimal digits of the service's UUID, as devices carry their MAC's.
  if (config.name.empty()) {
    std::string tail = description.uuid.substr(description.uuid.size() - 6);
    for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    config.name = "NQ4471 [" + tail + "]";
  }
  description.serialNumber = description.uuid.substr(24);
  description.defaults = config.defaults;
  description.formats = config.formats;

  JobSettings jobSettings;
  const char* tmp = std::getenv("TMPDIR");
  jobSettings.spoolDirectory = !config.spoolDirectory.empty() ? config.spoolDirectory
                               : tmp != nullptr && *tmp != '\0' ? tmp
                                                                : "/tmp";
  jobSettings.expiry = config.jobExpiry;

  Scanner scanner;
  JobTable jobs(scanner, jobSettings, Log);
  EsclService service(jobs, description);
  HttpServer server;
  ServerLimits limits;
  limits.idleSeconds = config.idleSeconds;
  limits.localNetworksOnly = config.localNetworksOnly;
  if (!server.Start(addresses, [&](const HttpRequest& request) { return service.Answer(request); },
                    limits, error)) {
    Log(error);
    return 1;
  }
  for (const ListenAddress& bound : server.Bound())
    Log("listening on http://" + AddressText(reinterpret_cast<const sockaddr*>(&bound.address)) + "/");

  MdnsAnnouncer announcer(Log);
  if (config.mdns) {
    Announcement announcement;
    announcement.name = config.name;
    announcement.port = AddressPort(reinterpret_cast<const sockaddr*>(&server.Bound().front().address));
    announcement.makeAndModel = description.makeAndModel;
    announcement.note = config.note;
    announcement.uuid = description.uuid;
    announcement.formats = config.formats;
    if (!announcer.Start(announcement)) Log("mDNS: not announced (no avahi client)");
  }
  ButtonAction button(scanner, jobs, config.button, Log);
  if (config.button.enabled && !button.Start(error)) {
    Log(error);
    return 2;
  }
  Log("ready (" + config.scanner + " scanner)");

  int received = 0;
  sigwait(&stopSignals, &received);
  Log(std::string("stopping (") + strsignal(received) + ")");
  button.Stop();
  announcer.Stop();
  server.Quiesce();
  jobs.Shutdown();
  server.Stop();
  return 0;
}
