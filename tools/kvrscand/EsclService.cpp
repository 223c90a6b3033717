/*
 * Turns a parsed request into an answer. Answer picks the method for the path, and each method
 * translates between the job table, the XML writers and HTTP status codes; paths outside the eSCL
 * root go to the built-in page files. A scan begins in CreateJob, whose Location header carries
 * the job's uuid, and the client comes back with that uuid to fetch, inspect or cancel it. The
 * service itself changes no member while answering: what requests share lives in the job table it
 * refers to.
 */
#include "EsclService.h"

#include "WebFiles.h"

namespace kvrscand {

namespace {

constexpr const char* kXml = "text/xml";

HttpAnswer Text(int status, std::string text) {
  HttpAnswer answer;
  answer.status = status;
  answer.contentType = "text/plain; charset=utf-8";
  answer.body = std::move(text) + "\n";
  return answer;
}

// Keeps the default status 200. The no-store header makes clients fetch again, since status and
// job documents change between polls.
HttpAnswer Xml(std::string body) {
  HttpAnswer answer;
  answer.contentType = kXml;
  answer.body = std::move(body);
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

HttpAnswer NotAllowed(const char* allow) {
  HttpAnswer answer = Text(405, "method not allowed");
  answer.headers.emplace_back("Allow", allow);
  return answer;
}

// Retry-After is in seconds, so a polite client comes back after two.
HttpAnswer Busy() {
  HttpAnswer answer = Text(503, "the scanner is busy");
  answer.headers.emplace_back("Retry-After", "2");
  return answer;
}

// "<uuid>" and "/NextDocument" from "/eSCL/ScanJobs/<uuid>/NextDocument".
bool SplitJobPath(const std::string& rest, std::string& uuid, std::string& resource) {
  // For "ab12/NextDocument" the slash is at 4, giving "ab12" and "/NextDocument". Without a slash,
  // substr with npos takes the whole rest and the resource stays empty, which means the job
  // itself.
  const size_t slash = rest.find('/');
  uuid = rest.substr(0, slash);
  resource = slash == std::string::npos ? "" : rest.substr(slash);
  return !uuid.empty();
}

}  // namespace

HttpAnswer EsclService::Answer(const HttpRequest& request) {
  const std::string root(kEsclRoot);
  const std::string& path = request.path;
  const bool get = request.method == "GET" || request.method == "HEAD";
  // The slash is part of the test, so "/eSCLx" does not count as eSCL, and neither does a bare
  // "/eSCL"; both are looked up as page files.
  if (path.rfind(root + "/", 0) != 0) {
    if (!get) return NotAllowed("GET, HEAD");
    return PageFile(request);
  }
  const std::string resource = path.substr(root.size());
  if (resource == "/ScannerCapabilities") return get ? Capabilities(request) : NotAllowed("GET, HEAD");
  if (resource == "/ScannerStatus") return get ? Status() : NotAllowed("GET, HEAD");
  if (resource == "/ScanJobs") return request.method == "POST" ? CreateJob(request) : NotAllowed("POST");
  const std::string jobs = "/ScanJobs/";
  if (resource.rfind(jobs, 0) == 0) {
    std::string uuid, part;
    if (SplitJobPath(resource.substr(jobs.size()), uuid, part)) {
      if (part.empty()) return request.method == "DELETE" ? CancelJob(uuid) : NotAllowed("DELETE");
      if (part == "/NextDocument") return get ? NextDocument(uuid) : NotAllowed("GET");
      if (part == "/ScanImageInfo") return get ? ImageInfo(uuid) : NotAllowed("GET");
    }
  }
  return Text(404, "no such resource");
}

HttpAnswer EsclService::Capabilities(const HttpRequest& request) const {
  ServiceIdentity identity;
  identity.makeAndModel = description_.makeAndModel;
  identity.serialNumber = description_.serialNumber;
  identity.uuid = description_.uuid;
  // Built from the authority of this request, so the client gets links with the same host and port
  // it used.
  identity.adminUri = "http://" + request.authority + "/";
  identity.iconUri = "http://" + request.authority + "/icon-256.png";
  return Xml(CapabilitiesXml(identity, description_.formats));
}

HttpAnswer EsclService::Status() const {
  return Xml(StatusXml(jobs_.Processing(), jobs_.Status(std::string(kEsclRoot))));
}

HttpAnswer EsclService::CreateJob(const HttpRequest& request) {
  std::string reason;
  const std::optional<AskedScan> asked = ParseScanSettings(request.body, reason);
  if (!asked) return Text(400, reason);
  // Defaults fill the gaps before negotiation, so a sparse request is judged as a complete one.
  // Unparsable settings give 400, well-formed ones that cannot be met give 409.
  const std::optional<ScanRequest> scan = NegotiateScan(WithDefaults(*asked, description_.defaults), description_.formats, reason);
  if (!scan) return Text(409, reason);
  std::string uuid;
  if (jobs_.Create(*scan, request.peer, uuid) != JobTable::CreateResult::Created) return Busy();
  HttpAnswer answer;
  answer.status = 201;
  // Absolute, from the client's own Host, as most clients expect it.
  answer.headers.emplace_back("Location",
                              "http://" + request.authority + std::string(kEsclRoot) + "/ScanJobs/" + uuid);
  return answer;
}

HttpAnswer EsclService::NextDocument(const std::string& uuid) {
  JobTable::Document document = jobs_.OpenDocument(uuid);
  switch (document.result) {
    case JobTable::DocumentResult::Stream: {
      HttpAnswer answer;
      answer.contentType = std::string(FormatRow(document.format).mimeType);
      answer.stream = document.spool;
      // Runs after this method has returned, when the server finishes the request. The uuid is
      // therefore captured by value, and the service must outlive the server's open connections.
      answer.onEnd = [this, uuid](bool whole) { jobs_.DocumentEnded(uuid, whole); };
      return answer;
    }
    case JobTable::DocumentResult::NoMore: return Text(404, "the job has no more documents");
    case JobTable::DocumentResult::Unknown: return Text(404, "no such job");
    case JobTable::DocumentResult::Gone: return Text(410, "the job expired");
    case JobTable::DocumentResult::InUse: return Busy();
    case JobTable::DocumentResult::Failed: return Text(500, "the scan failed");
  }
  return Text(500, "the scan failed");
}

HttpAnswer EsclService::ImageInfo(const std::string& uuid) const {
  // Qualified because inside the class the plain name means this method.
  kvrscand::ImageInfo info;
  if (!jobs_.ImageInfoOf(uuid, info, std::string(kEsclRoot))) return Text(404, "no page scanned");
  return Xml(ScanImageInfoXml(info));
}

HttpAnswer EsclService::CancelJob(const std::string& uuid) {
  // Any result other than Unknown is answered with an empty 200.
  if (jobs_.Cancel(uuid) == JobTable::CancelResult::Unknown) return Text(404, "no such job");
  return HttpAnswer{};
}

HttpAnswer EsclService::PageFile(const HttpRequest& request) const {
  const WebFile* file = FindWebFile(request.path);
  if (file == nullptr) return Text(404, "not found");
  HttpAnswer answer;
  answer.contentType = std::string(file->contentType);
  // Copied by length, so files with zero bytes in them arrive whole.
  answer.body.assign(reinterpret_cast<const char*>(file->data), file->size);
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.headers.emplace_back("Content-Security-Policy",
                              "default-src 'self'; img-src 'self' blob:; object-src 'none'; frame-ancestors 'none'");
  return answer;
}

}  // namespace kvrscand
