// The eSCL documents: ScannerCapabilities and ScannerStatus written, and
// ScanSettings read. Reading goes by namespace URI, not by prefix (clients
// use scan:, escl:, their own or default namespaces), ignores elements and
// attributes it does not know, and never loads anything an entity or a
// document type declaration names: pugixml resolves no external entities and
// the parse leaves document type declarations out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ScanRequest.h"

namespace kvrscand {

constexpr std::string_view kScanNamespace = "http://schemas.hp.com/imaging/escl/2011/05/03";
constexpr std::string_view kPwgNamespace = "http://www.pwg.org/schemas/2010/12/sm";
constexpr std::string_view kEsclVersion = "2.63";

struct ServiceIdentity {
  std::string makeAndModel;  // "KVR NQ4471"
  std::string serialNumber;
  std::string uuid;          // 8-4-4-4-12 hex
  std::string adminUri;      // absolute, from the request's Host
  std::string iconUri;
};

std::string CapabilitiesXml(const ServiceIdentity& identity, const OfferedFormats& formats);

enum class JobState { Pending, Processing, Completed, Canceled, Aborted };

struct JobStatus {
  std::string uuid;
  std::string uri;  // root-relative path
  int64_t ageSeconds = 0;
  int imagesCompleted = 0;
  int imagesToTransfer = 0;
  JobState state = JobState::Pending;
  std::string reason;  // one JobStateReason
};

// `jobs` newest first.
std::string StatusXml(bool processing, const std::vector<JobStatus>& jobs);

struct ImageInfo {
  std::string jobUri;
  std::string jobUuid;
  int32_t width = 0;
  int32_t height = 0;
  int64_t bytesPerLine = 0;
};

std::string ScanImageInfoXml(const ImageInfo& info);

// Reads a ScanSettings document. Nothing when it is not well-formed XML or
// its root is no ScanSettings (answered 400); `reason` then says why. A
// value that is no number is kept as `unreadable`, for the negotiation to
// refuse (409) like any value outside the offer.
std::optional<AskedScan> ParseScanSettings(std::string_view body, std::string& reason);

}  // namespace kvrscand
