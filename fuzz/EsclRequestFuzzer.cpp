// Raw bytes as an HTTP request to kvrscand's server on loopback: the request
// head and body through libmicrohttpd and the service's limits, the routes, and the
// ScanSettings XML through the parser and the negotiation against the
// capabilities. The fuzzer runs in a network namespace of its own (its own
// loopback, and its own instance lock, which is an abstract socket) and holds
// the scanner's lock there itself, so a job that would start is answered
// busy and no unit waits for a scan: what is explored is the parsing. Every unit must get an answer or a closed
// connection within its bounds; no crash, leak or read outside a buffer.
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "EsclService.h"
#include "HttpServer.h"
#include "JobTable.h"
#include "KVRScanSDK.h"
#include "Scanner.h"

namespace {

// A network namespace of this process's own, its loopback up; as root a
// plain one, otherwise inside a user namespace that maps the user to itself.
void EnterOwnNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) std::abort();
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0) std::abort();
  request.ifr_flags |= IFF_UP;
  if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) std::abort();
  close(fd);
}

struct Service {
  kvrscand::Scanner scanner;
  kvrscand::JobTable jobs{scanner, kvrscand::JobSettings{}, nullptr};
  kvrscand::EsclService escl{jobs, kvrscand::ServiceDescription{"KVR NQ4471", "0", "0", {}}};
  kvrscand::HttpServer server;

  Service() {
    setenv("KVRSCAN_SIMULATOR", "1", 1);
    if (LoadDriver() != 1) std::abort();
    kvrscand::ServerLimits limits;
    limits.idleSeconds = 2;
    std::vector<kvrscand::ListenAddress> addresses;
    std::string error;
    if (!kvrscand::ParseListenAddress("127.0.0.1:0", addresses, error) ||
        !server.Start(addresses, [this](const kvrscand::HttpRequest& r) { return escl.Answer(r); },
                      limits, error))
      std::abort();
    port = kvrscand::AddressPort(reinterpret_cast<const sockaddr*>(&server.Bound().front().address));
  }

  uint16_t port = 0;
};

}  // namespace

// Before libFuzzer starts any thread: a namespace must be entered by a
// process of one thread.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EnterOwnNetwork();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service* service = new Service;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(service->port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) std::abort();
  // libFuzzer's time-out alarm interrupts calls now and then: EINTR is retried.
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  // Read the answer until the server closes (bounded by its idle time-out).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) std::abort();  // the server neither answered nor closed
    pollfd wait{fd, POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) std::abort();
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
  }
  // Reset rather than close: no TIME_WAIT, so the units never run out of ports.
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
  return 0;
}
