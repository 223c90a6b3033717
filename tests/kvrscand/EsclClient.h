// An HTTP/1.1 client of the tests' own, on plain sockets, so a test can
// also do what real clients do badly: stop reading, hang up mid-document,
// send too much or nothing at all. Every wait is bounded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvrscand::testing {

struct HttpResponse {
  int status = 0;  // 0: no answer (connection refused, closed or timed out)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool chunked = false;
  bool complete = false;  // the body ended as its framing says

  std::string Header(const std::string& name) const;
};

class HttpConnection {
 public:
  // To 127.0.0.1, or ::1 with `ipv6`.
  explicit HttpConnection(uint16_t port, bool ipv6 = false);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool SendRaw(const std::string& bytes);
  // Reads the answer head (status and headers), at most `seconds` long.
  HttpResponse ReadHead(int seconds = 30);
  // Reads up to `count` body bytes after ReadHead (raw, framing included).
  std::string ReadSome(size_t count, int seconds = 30);
  // Reads the whole answer.
  HttpResponse ReadAnswer(int seconds = 60);
  // Whether the server closed the connection within `seconds`.
  bool ClosedByServer(int seconds);
  void Close();

 private:
  int fd_ = -1;
  std::string pending_;  // read but not yet consumed
};

// One request on a connection of its own. `headers` are sent as given
// after Host.
HttpResponse Request(uint16_t port, const std::string& method, const std::string& path,
                     const std::string& body = "",
                     const std::vector<std::string>& headers = {}, int seconds = 60);

// A ScanSettings document with the usual namespaces around `inner`.
std::string Settings(const std::string& inner);
// ScanSettings for a region (1/300 inch) at a resolution, colour mode and format.
std::string RegionSettings(int x, int y, int width, int height, int dpi, const std::string& mode,
                           const std::string& format);

// The job path ("/eSCL/ScanJobs/<uuid>") of an absolute Location.
std::string JobPath(const std::string& location);

}  // namespace kvrscand::testing
