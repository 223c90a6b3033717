/*
 * Speaks HTTP/1.1 over a plain socket and builds the eSCL settings the tests post. The read
 * methods share pending_: ReadMore appends what arrives, and a reader takes its part from the
 * front and leaves the rest for the next call. So ReadHead comes before ReadSome on an answer,
 * while ReadAnswer calls ReadHead itself. Request() ties these together on a new connection per
 * call, and a failure shows as status 0 or as an answer that is not complete.
 */
#include "EsclClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kvrscand::testing {

namespace {

using Clock = std::chrono::steady_clock;

std::string Lower(std::string text) {
  // Takes unsigned char because tolower is undefined for negative values, which a plain char above
  // 127 can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::string HttpResponse::Header(const std::string& name) const {
  // The name is lowered like the stored keys, so case does not matter; a missing header and an
  // empty one both give "".
  const auto found = headers.find(Lower(name));
  return found == headers.end() ? "" : found->second;
}

HttpConnection::HttpConnection(uint16_t port, bool ipv6) {
  fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address{};
  socklen_t length;
  if (ipv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_addr = in6addr_loopback;
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *v4;
  }
  // After a failed connect Connected() is false, and later sends and reads fail at once.
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) Close();
}

HttpConnection::~HttpConnection() { Close(); }

void HttpConnection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool HttpConnection::SendRaw(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a hang-up by the
    // server into an error return instead of a SIGPIPE that would end the test.
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

// Reads more into pending_; false at end of stream, error or time-out.
static bool ReadMore(int fd, std::string& pending, Clock::time_point deadline) {
  if (fd < 0) return false;
  // Worked out anew on each call, so many small reads cannot stretch the caller's deadline.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd wait{fd, POLLIN, 0};
  if (poll(&wait, 1, static_cast<int>(left)) <= 0) return false;
  char buffer[65536];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  pending.append(buffer, static_cast<size_t>(n));
  return true;
}

HttpResponse HttpConnection::ReadHead(int seconds) {
  HttpResponse response;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
    if (!ReadMore(fd_, pending_, deadline)) return response;
  const std::string head = pending_.substr(0, end);
  // Body bytes that came with the head stay in pending_ for the next reader.
  pending_.erase(0, end + 4);
  size_t lineEnd = head.find("\r\n");
  const std::string statusLine = head.substr(0, lineEnd);
  if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12) return response;
  // In "HTTP/1.1 200 OK" the code starts at index 9, and the length check of 12 ensures three
  // characters are there.
  response.status = std::atoi(statusLine.c_str() + 9);
  while (lineEnd != std::string::npos) {
    const size_t next = head.find("\r\n", lineEnd + 2);
    // lineEnd is the CRLF before this line, so the text starts two further on; the last line runs
    // to the end of head.
    const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      response.headers[Lower(line.substr(0, colon))] = value;
    }
    lineEnd = next;
  }
  response.chunked = Lower(response.Header("Transfer-Encoding")) == "chunked";
  return response;
}

std::string HttpConnection::ReadSome(size_t count, int seconds) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  while (pending_.size() < count && ReadMore(fd_, pending_, deadline)) {
  }
  const std::string taken = pending_.substr(0, std::min(count, pending_.size()));
  pending_.erase(0, taken.size());
  return taken;
}

HttpResponse HttpConnection::ReadAnswer(int seconds) {
  // Taken before ReadHead, so head and body share one time limit.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  HttpResponse response = ReadHead(seconds);
  if (response.status == 0) return response;
  if (response.chunked) {
    for (;;) {
      size_t lineEnd;
      while ((lineEnd = pending_.find("\r\n")) == std::string::npos)
        if (!ReadMore(fd_, pending_, deadline)) return response;
      // strtoul stops at the first character that is not a hex digit. For "5\r\nhello\r\n" lineEnd
      // is 1 and size 5, so 1 + 2 + 5 + 2 = 10 bytes must be there before the chunk is taken.
      const size_t size = std::strtoul(pending_.c_str(), nullptr, 16);
      while (pending_.size() < lineEnd + 2 + size + 2)
        if (!ReadMore(fd_, pending_, deadline)) return response;
      response.body.append(pending_, lineEnd + 2, size);
      pending_.erase(0, lineEnd + 2 + size + 2);
      // Only the zero-size chunk completes the answer; a stream cut earlier returns the chunks so
      // far with complete still false.
      if (size == 0) {
        response.complete = true;
        return response;
      }
    }
  }
  const std::string length = response.Header("Content-Length");
  if (!length.empty()) {
    const size_t size = std::strtoul(length.c_str(), nullptr, 10);
    while (pending_.size() < size)
      if (!ReadMore(fd_, pending_, deadline)) break;
    response.body = pending_.substr(0, std::min(size, pending_.size()));
    // With a length of 100 and only 60 bytes received, the body holds the 60 and complete is
    // false.
    response.complete = response.body.size() == size;
    pending_.erase(0, response.body.size());
    return response;
  }
  // Delimited by the end of the connection (HTTP/1.0).
  while (ReadMore(fd_, pending_, deadline)) {
  }
  response.body = std::move(pending_);
  pending_.clear();
  response.complete = true;
  return response;
}

bool HttpConnection::ClosedByServer(int seconds) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    pollfd wait{fd_, POLLIN, 0};
    if (poll(&wait, 1, 100) > 0) {
      char byte;
      // Data still arriving is read and dropped; a recv that gives 0 or an error, such as a reset,
      // counts as closed.
      if (recv(fd_, &byte, 1, 0) <= 0) return true;
    }
  }
  return false;
}

HttpResponse Request(uint16_t port, const std::string& method, const std::string& path,
                     const std::string& body, const std::vector<std::string>& headers, int seconds) {
  HttpConnection connection(port);
  bool hostGiven = false;
  // A given header that starts with exactly "Host:" replaces the default one.
  for (const std::string& header : headers) hostGiven = hostGiven || header.rfind("Host:", 0) == 0;
  std::string request = method + " " + path + " HTTP/1.1\r\n";
  if (!hostGiven) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  request += "Connection: close\r\n";
  for (const std::string& header : headers) request += header + "\r\n";
  // An empty POST or PUT still states a Content-Length of 0.
  if (!body.empty() || method == "POST" || method == "PUT")
    request += "Content-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  if (!connection.SendRaw(request)) return {};
  return connection.ReadAnswer(seconds);
}

std::string Settings(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
         "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\">"
         "<pwg:Version>2.0</pwg:Version>" + inner + "</scan:ScanSettings>";
}

std::string RegionSettings(int x, int y, int width, int height, int dpi, const std::string& mode,
                           const std::string& format) {
  // Offsets and sizes are in 1/300 inch whatever the dpi: a width of 300 at 200 dpi asks for 200
  // pixels. The format goes into both format elements.
  return Settings("<pwg:ScanRegions><pwg:ScanRegion>"
                  "<pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches</pwg:ContentRegionUnits>"
                  "<pwg:XOffset>" + std::to_string(x) + "</pwg:XOffset><pwg:YOffset>" +
                  std::to_string(y) + "</pwg:YOffset><pwg:Width>" + std::to_string(width) +
                  "</pwg:Width><pwg:Height>" + std::to_string(height) +
                  "</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>"
                  "<pwg:InputSource>Platen</pwg:InputSource>"
                  "<pwg:DocumentFormat>" + format + "</pwg:DocumentFormat>"
                  "<scan:DocumentFormatExt>" + format + "</scan:DocumentFormatExt>"
                  "<scan:XResolution>" + std::to_string(dpi) + "</scan:XResolution>"
                  "<scan:YResolution>" + std::to_string(dpi) + "</scan:YResolution>"
                  "<scan:ColorMode>" + mode + "</scan:ColorMode>");
}

std::string JobPath(const std::string& location) {
  // Dropping scheme and host lets the job be requested through the test's own port; a Location
  // without the job path gives "".
  const size_t at = location.find("/eSCL/ScanJobs/");
  return at == std::string::npos ? "" : location.substr(at);
}

}  // namespace kvrscand::testing
