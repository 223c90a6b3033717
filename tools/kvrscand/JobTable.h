// The scan jobs of the eSCL service. One job is active at a time: from its
// creation until its document has been fetched, it is cancelled, it fails
// or it expires; a second job meanwhile is refused as busy. The scanner is
// claimed when a job is created and released as soon as its scan ends, so
// other clients can use it while the document is still being fetched.
// A job whose document nobody starts to fetch within the expiry time is
// aborted: its scan is cancelled, the scanner released, its document
// dropped. Finished jobs stay listed (newest first) for ScannerStatus.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DocumentSpool.h"
#include "EsclXml.h"
#include "ScanRequest.h"
#include "Scanner.h"

namespace kvrscand {

struct JobSettings {
  std::string spoolDirectory = "/tmp";
  std::chrono::milliseconds expiry{60000};  // since creation or the last fetch attempt
  size_t historyLength = 8;                 // finished jobs kept for the status
};

class JobTable {
 public:
  using Log = std::function<void(const std::string& line)>;

  JobTable(Scanner& scanner, JobSettings settings, Log log);
  JobTable(const JobTable&) = delete;
  JobTable& operator=(const JobTable&) = delete;
  ~JobTable();  // Shutdown()

  // Cancels running scans, ends every document transfer, and waits for the
  // scans to end. Nothing is accepted after.
  void Shutdown();

  enum class CreateResult { Created, Busy };
  // Starts a job scanning `request`; `uuid` is its id. Busy when a job is
  // active or another client holds the scanner.
  CreateResult Create(const ScanRequest& request, const std::string& peer, std::string& uuid);

  bool Processing() const;
  std::vector<JobStatus> Status(const std::string& rootPath) const;

  // What NextDocument finds.
  enum class DocumentResult { Stream, NoMore, Gone, Unknown, Failed, InUse };
  struct Document {
    DocumentResult result = DocumentResult::Unknown;
    std::shared_ptr<DocumentSpool> spool;
    DocumentFormat format = DocumentFormat::Jpeg;
  };
  Document OpenDocument(const std::string& uuid);

  // The end of a NextDocument answer: `whole` when the client received the
  // whole document. A document cut short aborts the job (its scan is
  // cancelled, the scanner released): the client has gone.
  void DocumentEnded(const std::string& uuid, bool whole);

  // ScanImageInfo of a job that has a page.
  bool ImageInfoOf(const std::string& uuid, ImageInfo& info, const std::string& rootPath) const;

  enum class CancelResult { Done, Unknown };
  // DELETE: cancels a running scan and returns once the carriage is home and
  // the scanner released; a finished job is just forgotten as active.
  CancelResult Cancel(const std::string& uuid);

  // The button's scans share the scanner: they wait while a job is active
  // and keep new jobs out while they run.
  bool ReserveForButton();
  void EndButtonScan();

 private:
  struct Job;

  std::shared_ptr<Job> Find(const std::string& uuid) const;  // needs mutex_
  void RunScan(Job& job);                    // a job's scan thread
  void Finish(Job& job, JobState state, const std::string& reason, const char* outcome);
  void Expire();                              // the expiry thread
  void Forget();                              // needs mutex_: trims the history

  Scanner& scanner_;
  const JobSettings settings_;
  const Log log_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Job>> jobs_;  // newest first; guarded by mutex_
  Job* active_ = nullptr;                  // guarded by mutex_
  bool buttonScan_ = false;                // guarded by mutex_
  bool stopping_ = false;                  // guarded by mutex_
  std::thread expiry_;
};

std::string NewUuid();

}  // namespace kvrscand
