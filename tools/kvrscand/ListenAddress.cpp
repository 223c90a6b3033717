/*
 * Turns listen address text into socket addresses and turns socket addresses back into text, a
 * port or a local-network verdict. Parsing splits off the port, then tries the host as *,
 * localhost, bracketed IPv6 and plain IPv4 in that order, and appends to the caller's list only
 * once a form has been accepted. The functions share no state, and localhost is the one host name
 * understood.
 */
#include "ListenAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace kvrscand {

namespace {

// The whole text must be digits: from_chars takes no sign or blank for an unsigned value, and
// "80x" fails because it stops before the x. Zero passes, and `port` is untouched on failure.
bool ParsePort(const std::string& text, uint16_t& port) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// `host` is already in network byte order, while `port` is in host order and converted here.
ListenAddress Ipv4(in_addr_t host, uint16_t port, const std::string& text) {
  ListenAddress listen;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&listen.address);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  v4->sin_addr.s_addr = host;
  listen.length = sizeof(sockaddr_in);
  listen.text = text;
  return listen;
}

ListenAddress Ipv6(const in6_addr& host, uint16_t port, const std::string& text) {
  ListenAddress listen;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&listen.address);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(port);
  v6->sin6_addr = host;
  listen.length = sizeof(sockaddr_in6);
  listen.text = text;
  return listen;
}

}  // namespace

bool ParseListenAddress(const std::string& text, std::vector<ListenAddress>& out,
                        std::string& error) {
  // Set before any check so that each early return carries it. It stays set on success too, so go
  // by the return value.
  error = "listen address " + text + " is not ADDR:PORT, [ADDR]:PORT, *:PORT or localhost:PORT";
  // The last colon is the separator because IPv6 addresses contain colons: "[::1]:8090" splits
  // into "[::1]" and "8090". Without brackets, "::1:8090" leaves "::1", which the IPv4 parse at
  // the end refuses.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  uint16_t port = 0;
  if (!ParsePort(text.substr(colon + 1), port)) return false;
  if (host == "*") {
    ListenAddress any = Ipv6(in6addr_any, port, text);
    any.dualStack = true;
    out.push_back(any);
    return true;
  }
  if (host == "localhost") {
    out.push_back(Ipv4(htonl(INADDR_LOOPBACK), port, text));
    out.push_back(Ipv6(in6addr_loopback, port, text));
    return true;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    out.push_back(Ipv6(v6, port, text));
    return true;
  }
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) != 1) return false;
  out.push_back(Ipv4(v4.s_addr, port, text));
  return true;
}

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  // Every family but AF_INET is read as IPv6 here, so pass only those two.
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
}

uint16_t AddressPort(const sockaddr* address) {
  if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
}

bool IsLocalNetworkPeer(const sockaddr* address) {
  uint32_t v4 = 0;
  if (address->sa_family == AF_INET) {
    v4 = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
  } else if (address->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6)) return true;
    if ((v6.s6_addr[0] & 0xFE) == 0xFC) return true;  // unique local, fc00::/7
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
    std::memcpy(&v4, v6.s6_addr + 12, 4);
    v4 = ntohl(v4);
  } else {
    return false;
  }
  return (v4 >> 24) == 127 || (v4 >> 24) == 10 || (v4 >> 20) == 0xAC1 || (v4 >> 16) == 0xC0A8 ||
         (v4 >> 16) == 0xA9FE;
}

}  // namespace kvrscand
