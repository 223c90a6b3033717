// Raw bytes as an HTTP request to kvrscand's server: the request head and
// body through libmicrohttpd and the service's limits, the routes, and the
// ScanSettings XML through the parser and the negotiation against the
// capabilities. The fuzzer holds the scanner's instance lock itself, so a
// job that would start is answered busy and no unit waits for a scan: what
// is explored is the parsing. Every unit must get an answer or a closed
// connection within its bounds; no crash, leak or read outside a buffer.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "EsclService.h"
#include "HttpServer.h"
#include "JobTable.h"
#include "KVRScanSDK.h"
#include "Scanner.h"

namespace {

struct Service {
  kvrscand::Scanner scanner;
  kvrscand::JobTable jobs{scanner, kvrscand::JobSettings{}, nullptr};
  kvrscand::EsclService escl{jobs, kvrscand::ServiceDescription{"KVR NQ4471", "0", "0", {}}};
  kvrscand::HttpServer server;

  Service() {
    setenv("KVRSCAN_SIMULATOR", "1", 1);
    LoadDriver();
    kvrscand::ServerLimits limits;
    limits.idleSeconds = 2;
    if (!server.StartUnbound([this](const kvrscand::HttpRequest& r) { return escl.Answer(r); }, limits))
      std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service* service = new Service;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!service->server.AddConnection(pair[0], reinterpret_cast<sockaddr*>(&peer), sizeof peer)) {
    close(pair[1]);
    return 0;
  }
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(pair[1], SHUT_WR);
  // Read the answer until the server closes (bounded by its idle time-out).
  char buffer[65536];
  for (;;) {
    pollfd wait{pair[1], POLLIN, 0};
    if (poll(&wait, 1, 5000) <= 0) std::abort();  // the server neither answered nor closed
    if (recv(pair[1], buffer, sizeof buffer, 0) <= 0) break;
  }
  close(pair[1]);
  return 0;
}
