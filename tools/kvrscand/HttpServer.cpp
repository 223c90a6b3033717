/*
 * Connects libmicrohttpd to the service's handler, with one daemon per listening address. OnAccept
 * filters peers; OnRequest is then called repeatedly for one request, first with the head, then
 * with pieces of the body, and last with no data, when the handler runs and its answer is queued.
 * A RequestState on the library's context pointer links these calls until OnCompleted frees it.
 * Streamed answers are pulled from their spool by ReadStream. Connection threads read the handler
 * and limits without a lock, so both are set before a daemon starts.
 */
#include "HttpServer.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

namespace kvrscand {

namespace {

// A streamed document: the reader's place and whether it reached the end.
struct StreamState {
  std::shared_ptr<DocumentSpool> spool;
  // Set by ReadStream and read by OnCompleted, to tell a complete document from one cut short.
  std::atomic<bool> reachedEnd{false};
};

// What a request gathers between the library's calls of the handler.
struct RequestState {
  std::string body;
  // Remembered instead of answered at once: the rest of the body is still taken in and dropped,
  // and the refusal goes out on the final call.
  bool tooLarge = false;
  std::shared_ptr<StreamState> stream;
  std::function<void(bool)> onEnd;
};

MHD_Result CountHeader(void* count, MHD_ValueKind, const char*, const char*) {
  ++*static_cast<size_t*>(count);
  return MHD_YES;
}

MHD_Result Queue(MHD_Connection* connection, int status, const std::string& type,
                 const std::string& body) {
  // The library copies the bytes because they are sent after this function returns, when the
  // caller's string may be gone. Queueing takes its own reference, so destroying the response
  // below only gives up ours.
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  if (!type.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
  MHD_destroy_response(response);
  return queued;
}

ssize_t ReadStream(void* cls, uint64_t position, char* buffer, size_t capacity) {
  auto& stream = **static_cast<std::shared_ptr<StreamState>*>(cls);
  size_t got = 0;
  switch (stream.spool->Read(position, reinterpret_cast<uint8_t*>(buffer), capacity, got)) {
    case DocumentSpool::ReadResult::Data: return static_cast<ssize_t>(got);
    // Only a proper end sets the flag. An abandoned spool ends with an error instead, which closes
    // the connection so the client does not take a partial document for a complete one.
    case DocumentSpool::ReadResult::End: stream.reachedEnd = true; return MHD_CONTENT_READER_END_OF_STREAM;
    case DocumentSpool::ReadResult::Abandoned: break;
  }
  return MHD_CONTENT_READER_END_WITH_ERROR;
}

// Frees the response's share only; the stream state lives on while the request still holds its
// own.
void FreeStream(void* cls) { delete static_cast<std::shared_ptr<StreamState>*>(cls); }

// Only characters of a host name, an IPv4 or bracketed IPv6 literal (with a
// zone) and a port: the value goes into Location and page URLs verbatim.
bool UsableAuthority(const char* host) {
  // "scanner.local:8080" passes and "a/b" does not. On false, as for a missing Host, the caller
  // falls back to the socket's own address.
  if (host == nullptr || *host == '\0' || std::strlen(host) > 255) return false;
  for (const char* c = host; *c != '\0'; ++c)
    if (!(std::isalnum(static_cast<unsigned char>(*c)) || std::strchr(".-:[]%_", *c) != nullptr))
      return false;
  return true;
}

std::string LocalAuthority(MHD_Connection* connection) {
  // The connection's local end is the address the client actually reached, even when the server
  // listens on a wildcard address.
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (info == nullptr || getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return "localhost";
  return AddressText(reinterpret_cast<sockaddr*>(&local));
}

std::string NormalPath(const char* url) {
  std::string path;
  // "//eSCL//ScanJobs/?x=1" becomes "/eSCL/ScanJobs": a slash after a slash is skipped, the query
  // ends the loop, and the trailing slash is removed below. A lone "/" stays, and an empty path
  // becomes "/".
  for (const char* c = url; *c != '\0' && *c != '?'; ++c)
    if (*c != '/' || path.empty() || path.back() != '/') path += *c;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char* upload, size_t* uploadSize, void** context) {
  auto& server = *static_cast<HttpServer*>(cls);
  const ServerLimits& limits = server.Limits();
  auto* state = static_cast<RequestState*>(*context);
  // The state is stored in the context before any refusal below, so OnCompleted frees it for
  // refused requests too.
  if (state == nullptr) {
    // The head has arrived: check it before any body is read.
    state = new RequestState;
    *context = state;
    size_t headers = 0;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, CountHeader, &headers);
    if (headers > limits.headerCount) return Queue(connection, 431, "text/plain", "too many headers\n");
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                     MHD_HTTP_HEADER_CONTENT_LENGTH);
    // Spares reading a body announced as too large. A chunked body announces no length and is
    // caught by the running count below. A number too big for strtoull saturates and is refused as
    // well.
    if (length != nullptr && std::strtoull(length, nullptr, 10) > limits.bodyBytes)
      return Queue(connection, 413, "text/plain", "request body too large\n");
    return MHD_YES;
  }
  // With a limit of 65536 and 65000 bytes held, a piece of 600 sets the flag. Zeroing the size
  // tells the library that the piece was consumed; otherwise it would offer the bytes again.
  if (*uploadSize != 0) {
    if (state->body.size() + *uploadSize > limits.bodyBytes)
      state->tooLarge = true;
    else
      state->body.append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (state->tooLarge) return Queue(connection, 413, "text/plain", "request body too large\n");

  HttpRequest request;
  request.method = method;
  request.path = NormalPath(url);
  const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  request.authority = UsableAuthority(host) ? host : LocalAuthority(connection);
  const MHD_ConnectionInfo* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (client != nullptr) request.peer = AddressText(client->client_addr);
  request.body = std::move(state->body);

  // Runs on this connection's own thread, so a handler that waits holds up only its own client.
  HttpAnswer answer = server.Handler()(request);
  MHD_Response* response;
  if (answer.stream) {
    // The state is shared twice, by the request for OnCompleted and by the response for
    // ReadStream, so either may be released first.
    state->stream = std::make_shared<StreamState>();
    state->stream->spool = answer.stream;
    state->onEnd = std::move(answer.onEnd);
    response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, ReadStream,
                                                 new std::shared_ptr<StreamState>(state->stream),
                                                 FreeStream);
  } else {
    response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(),
                                               MHD_RESPMEM_MUST_COPY);
  }
  // MHD_NO makes the library close the connection. For a stream, onEnd is already stored and will
  // still be told that the document was not delivered whole.
  if (response == nullptr) return MHD_NO;
  if (!answer.contentType.empty())
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
  for (const auto& [name, value] : answer.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued;
}

void OnCompleted(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode code) {
  auto* state = static_cast<RequestState*>(*context);
  // A connection can end before OnRequest has created any state.
  if (state == nullptr) return;
  if (state->onEnd)
    state->onEnd(code == MHD_REQUEST_TERMINATED_COMPLETED_OK && state->stream &&
                 state->stream->reachedEnd);
  delete state;
  *context = nullptr;
}

MHD_Result OnAccept(void* cls, const sockaddr* address, socklen_t) {
  const auto& server = *static_cast<const HttpServer*>(cls);
  // Refused peers are dropped on accept, before any of their request is read.
  return !server.Limits().localNetworksOnly || IsLocalNetworkPeer(address) ? MHD_YES : MHD_NO;
}

int OpenSocket(const ListenAddress& listen, ListenAddress& bound, std::string& error) {
  const int family = listen.address.ss_family;
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "cannot open a socket for " + listen.text + ": " + std::strerror(errno);
    return -1;
  }
  const int on = 1;
  // Lets a restarted server bind its port while old connections still linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) {
    // Without dual stack the socket takes IPv6 only, leaving the same port free for a separate
    // IPv4 socket.
    const int v6only = listen.dualStack ? 0 : 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&listen.address), listen.length) != 0 ||
      ::listen(fd, 64) != 0) {
    error = "cannot listen on " + listen.text + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  bound = listen;
  // getsockname takes the buffer's capacity in this field and replaces it with the real length, so
  // it is reset first.
  bound.length = sizeof bound.address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound.address), &bound.length);
  return fd;
}

}  // namespace

HttpServer::~HttpServer() { Stop(); }

int HttpServer::Start(const std::vector<ListenAddress>& addresses, HttpHandler handler,
                      ServerLimits limits, std::string& error) {
  handler_ = std::move(handler);
  limits_ = limits;
  for (const ListenAddress& listen : addresses) {
    ListenAddress bound;
    const int fd = OpenSocket(listen, bound, error);
    if (fd < 0) {
      // All or nothing: daemons already started for earlier addresses are stopped as well.
      Stop();
      return 0;
    }
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION |
                           MHD_USE_ITC | (bound.address.ss_family == AF_INET6 ? MHD_USE_IPv6 : 0);
    // The port argument is 0 because the listening socket is passed in ready. With the default
    // limits the memory per connection is 16384 + 16384 = 32768 bytes, leaving the library room
    // beyond the request head.
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, OnAccept, this, OnRequest, this, MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(limits_.requestHeadBytes + 16 * 1024),
        MHD_OPTION_CONNECTION_TIMEOUT, limits_.idleSeconds, MHD_OPTION_CONNECTION_LIMIT,
        limits_.connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.connectionsPerClient,
        MHD_OPTION_NOTIFY_COMPLETED, OnCompleted, this, MHD_OPTION_END);
    if (daemon == nullptr) {
      close(fd);
      error = "cannot start the HTTP server on " + listen.text;
      Stop();
      return 0;
    }
    daemons_.push_back(daemon);
    bound_.push_back(bound);
  }
  return 1;
}

void HttpServer::Quiesce() {
  for (MHD_Daemon* daemon : daemons_) {
    // Quiescing hands the listening socket back to the caller, who must close it. The daemon stays
    // in the list, so Stop still ends its open connections.
    const MHD_socket fd = MHD_quiesce_daemon(daemon);
    if (fd != MHD_INVALID_SOCKET) close(fd);
  }
}

void HttpServer::Stop() {
  // Waits for the connection threads, so it must not be called from a handler, which would wait
  // for itself. Clearing the list makes a second call, such as the destructor's, do nothing.
  for (MHD_Daemon* daemon : daemons_) MHD_stop_daemon(daemon);
  daemons_.clear();
  bound_.clear();
}

}  // namespace kvrscand
