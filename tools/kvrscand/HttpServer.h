// The HTTP/1.1 server (libmicrohttpd): one listening socket per address, a
// thread per connection so that a long document transfer or a DELETE that
// waits for the carriage never holds up a status poll, and the limits that
// keep a client from tying it up: request head and body sizes, header
// count, idle time, connections in all and per client address, and which
// client addresses are served at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "HttpTypes.h"
#include "ListenAddress.h"

struct MHD_Daemon;

namespace kvrscand {

struct ServerLimits {
  size_t requestHeadBytes = 16 * 1024;  // request line and headers (answered 431)
  size_t headerCount = 64;              // answered 431
  size_t bodyBytes = 64 * 1024;         // answered 413
  unsigned idleSeconds = 30;            // a silent or stalled client is closed
  unsigned connections = 128;
  unsigned connectionsPerClient = 64;
  bool localNetworksOnly = true;        // loopback, link-local and private ranges
};

class HttpServer {
 public:
  HttpServer() = default;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // Listens on every address and serves `handler`. 0 with `error` set when
  // an address cannot be bound; nothing is left listening then.
  int Start(const std::vector<ListenAddress>& addresses, HttpHandler handler, ServerLimits limits,
            std::string& error);

  // Stops accepting connections, keeping those that are open.
  void Quiesce();

  // Closes every connection and the sockets; waits for the connection threads.
  void Stop();

  // The addresses as bound (a port 0 replaced by the one the system chose).
  const std::vector<ListenAddress>& Bound() const { return bound_; }

  // Internal: the library's callbacks reach the server through these.
  const HttpHandler& Handler() const { return handler_; }
  const ServerLimits& Limits() const { return limits_; }

 private:
  HttpHandler handler_;
  ServerLimits limits_;
  std::vector<MHD_Daemon*> daemons_;
  std::vector<ListenAddress> bound_;
};

}  // namespace kvrscand
