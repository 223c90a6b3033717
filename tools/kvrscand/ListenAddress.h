// Where the service listens: "ADDR:PORT" with an IPv4 address, "[ADDR]:PORT"
// with an IPv6 one, "*:PORT" for every address of both families (one
// dual-stack socket), "localhost:PORT" for 127.0.0.1 and ::1.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvrscand {

struct ListenAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  bool dualStack = false;  // [::] that also takes IPv4
  std::string text;        // as given, for messages
};

// Parses one value; false with `error` set when it is not of a form above.
// "localhost" gives two addresses.
bool ParseListenAddress(const std::string& text, std::vector<ListenAddress>& out,
                        std::string& error);

// "127.0.0.1:8090", "[::1]:8090": an address as it goes into a URL.
std::string AddressText(const sockaddr* address);
uint16_t AddressPort(const sockaddr* address);

// Whether a peer is on this machine or a local network: loopback, link-local
// and the private ranges of IPv4 and IPv6 (10/8, 172.16/12, 192.168/16,
// fc00::/7), IPv4 mapped into IPv6 included.
bool IsLocalNetworkPeer(const sockaddr* address);

}  // namespace kvrscand
