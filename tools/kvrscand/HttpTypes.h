// A request as the service sees it and the answer it gives, independent of
// the HTTP library: the server fills the one and sends the other.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DocumentSpool.h"

namespace kvrscand {

struct HttpRequest {
  std::string method;
  std::string path;       // without query, repeated slashes made one, no trailing slash
  std::string authority;  // host[:port] for absolute URLs: the Host header or the socket's address
  std::string peer;       // the client's address, for the log
  std::string body;
};

struct HttpAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // A document streamed as it is produced (chunked on HTTP/1.1). `onEnd`
  // learns whether the client got all of it.
  std::shared_ptr<DocumentSpool> stream;
  std::function<void(bool whole)> onEnd;
};

using HttpHandler = std::function<HttpAnswer(const HttpRequest&)>;

}  // namespace kvrscand
