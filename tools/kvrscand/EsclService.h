// The service's answers: the eSCL resources under /eSCL and the web page's
// files, one route per row. Every path is matched against these routes and
// the built-in page files; nothing else is served.
#pragma once

#include <string>

#include "EsclXml.h"
#include "HttpTypes.h"
#include "JobTable.h"

namespace kvrscand {

// The eSCL root, announced as rs=eSCL (without the slash, as clients want).
constexpr std::string_view kEsclRoot = "/eSCL";

struct ServiceDescription {
  std::string makeAndModel;
  std::string serialNumber;
  std::string uuid;
  AskedScan defaults;  // for settings a client leaves out
  OfferedFormats formats = AllFormats();
};

class EsclService {
 public:
  EsclService(JobTable& jobs, ServiceDescription description)
      : jobs_(jobs), description_(std::move(description)) {}

  HttpAnswer Answer(const HttpRequest& request);

 private:
  HttpAnswer Capabilities(const HttpRequest& request) const;
  HttpAnswer Status() const;
  HttpAnswer CreateJob(const HttpRequest& request);
  HttpAnswer NextDocument(const std::string& uuid);
  HttpAnswer ImageInfo(const std::string& uuid) const;
  HttpAnswer CancelJob(const std::string& uuid);
  HttpAnswer PageFile(const HttpRequest& request) const;

  JobTable& jobs_;
  const ServiceDescription description_;
};

}  // namespace kvrscand
