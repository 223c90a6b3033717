#include "JobTable.h"

#include <cinttypes>
#include <cstdio>
#include <random>

#include "PageEncoding.h"

namespace kvrscand {

namespace {

using Clock = std::chrono::steady_clock;

// A DELETE waits at most this long for the carriage to get home.
constexpr auto kCancelWait = std::chrono::seconds(120);
// A new job waits at most this long for a finished one to release the scanner.
constexpr auto kReleaseWait = std::chrono::seconds(10);

}  // namespace

std::string NewUuid() {
  std::random_device random;
  uint8_t bytes[16];
  for (size_t i = 0; i < sizeof bytes; i += 4) {
    const uint32_t value = random();
    for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<uint8_t>(value >> (8 * k));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4, random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the variant of RFC 4122
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

struct JobTable::Job {
  std::string uuid;
  std::string peer;
  ScanRequest request;
  Clock::time_point created;
  Clock::time_point fetchDeadline;  // expires unless a fetch begins before
  JobState state = JobState::Processing;
  std::string reason = "JobScanning";
  bool scanEnded = false;    // the scan thread is done with the scanner
  bool scanned = false;      // the page is complete in the spool
  bool closed = false;       // no longer active for the client
  bool expired = false;      // aborted because nobody fetched it
  bool transferring = false;
  bool transferred = false;
  double scanSeconds = 0;
  std::shared_ptr<DocumentSpool> spool = std::make_shared<DocumentSpool>();
  std::atomic<bool> cancel{false};
  std::thread worker;
};

JobTable::JobTable(Scanner& scanner, JobSettings settings, Log log)
    : scanner_(scanner), settings_(std::move(settings)), log_(std::move(log)) {
  expiry_ = std::thread([this] { Expire(); });
}

JobTable::~JobTable() { Shutdown(); }

void JobTable::Shutdown() {
  if (!expiry_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& job : jobs_) {
      job->cancel = true;
      job->spool->Drop();
    }
  }
  changed_.notify_all();
  expiry_.join();
  // The scans take the lock as they end: join them without it.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    for (auto& job : jobs_)
      if (job->worker.joinable()) workers.push_back(std::move(job->worker));
  }
  for (std::thread& worker : workers) worker.join();
}

std::shared_ptr<JobTable::Job> JobTable::Find(const std::string& uuid) const {
  for (const auto& job : jobs_)
    if (job->uuid == uuid) return job;
  return nullptr;
}

JobTable::CreateResult JobTable::Create(const ScanRequest& request, const std::string& peer,
                                        std::string& uuid) {
  std::unique_lock lock(mutex_);
  // A job that is over for its client (fetched, cancelled, expired), or
  // whose whole document is on its way out, may still be ending: that is a
  // moment, not a busy scanner.
  changed_.wait_for(lock, kReleaseWait, [&] {
    return active_ == nullptr ||
           (!active_->closed && !(active_->transferring && active_->spool->Complete()));
  });
  if (active_ != nullptr || buttonScan_ || stopping_) return CreateResult::Busy;
  if (!scanner_.Claim()) return CreateResult::Busy;
  auto job = std::make_shared<Job>();
  job->uuid = NewUuid();
  job->peer = peer;
  job->request = request;
  job->created = Clock::now();
  job->fetchDeadline = job->created + settings_.expiry;
  uuid = job->uuid;
  active_ = job.get();
  Job& started = *job;
  jobs_.push_front(std::move(job));
  Forget();
  started.worker = std::thread([this, &started] { RunScan(started); });
  changed_.notify_all();
  return CreateResult::Created;
}

void JobTable::RunScan(Job& job) {
  std::string reason;
  Scanner::Outcome outcome = Scanner::Outcome::Failed;
  const Clock::time_point begin = Clock::now();
  std::unique_ptr<PageEncoding> encoding;
  if (job.spool->Create(settings_.spoolDirectory, reason))
    encoding = PageEncoding::Begin(job.request.format, Scanner::PageOf(job.request),
                                   job.spool->Stream(), reason);
  if (encoding) outcome = scanner_.ScanPage(job.request, encoding->Writer(), job.cancel, reason);
  // The scanner is free before the document's last bytes go out: a client
  // that has the whole document finds it released.
  scanner_.Release();
  if (encoding && outcome == Scanner::Outcome::Scanned && !encoding->Finish(reason))
    outcome = Scanner::Outcome::Failed;
  encoding.reset();
  if (outcome == Scanner::Outcome::Scanned && job.spool->Close()) {
    // closed above
  } else {
    if (outcome == Scanner::Outcome::Scanned) {
      outcome = Scanner::Outcome::Failed;
      reason = "cannot write the spool file";
    }
    job.spool->Abandon();
  }
  std::lock_guard lock(mutex_);
  job.scanSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
  if (outcome == Scanner::Outcome::Scanned) {
    job.scanned = true;
  } else if (!job.closed) {
    if (outcome == Scanner::Outcome::Cancelled)
      Finish(job, JobState::Canceled, "JobCanceledByUser", "cancelled");
    else
      Finish(job, JobState::Aborted, "AbortedBySystem", ("failed: " + reason).c_str());
  }
  job.scanEnded = true;
  if (job.closed && active_ == &job) active_ = nullptr;
  changed_.notify_all();
}

void JobTable::Finish(Job& job, JobState state, const std::string& reason, const char* outcome) {
  if (job.closed) return;
  job.closed = true;
  job.state = state;
  job.reason = reason;
  if (job.scanEnded && active_ == &job) active_ = nullptr;
  const double age = std::chrono::duration<double>(Clock::now() - job.created).count();
  char line[512];
  std::snprintf(line, sizeof line, "job %s from %s: %s: %s, %" PRIu64 " bytes, %.2f s",
                job.uuid.c_str(), job.peer.c_str(), job.request.Describe().c_str(), outcome,
                job.spool->Size(), age);
  if (log_) log_(line);
  changed_.notify_all();
}

void JobTable::Forget() {
  size_t finished = 0;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    Job& job = **it;
    if (&job == active_ || !job.scanEnded || job.transferring || ++finished <= settings_.historyLength) {
      ++it;
      continue;
    }
    if (job.worker.joinable()) job.worker.join();
    it = jobs_.erase(it);
  }
}

bool JobTable::Processing() const {
  std::lock_guard lock(mutex_);
  return active_ != nullptr || buttonScan_;
}

std::vector<JobStatus> JobTable::Status(const std::string& rootPath) const {
  std::lock_guard lock(mutex_);
  std::vector<JobStatus> list;
  const Clock::time_point now = Clock::now();
  for (const auto& job : jobs_) {
    JobStatus status;
    status.uuid = job->uuid;
    status.uri = rootPath + "/ScanJobs/" + job->uuid;
    status.ageSeconds = std::chrono::duration_cast<std::chrono::seconds>(now - job->created).count();
    status.imagesCompleted = job->scanned ? 1 : 0;
    status.imagesToTransfer = job->scanned && !job->transferred && !job->closed ? 1 : 0;
    status.state = job->state;
    status.reason = job->reason;
    list.push_back(std::move(status));
  }
  return list;
}

JobTable::Document JobTable::OpenDocument(const std::string& uuid) {
  std::lock_guard lock(mutex_);
  Document document;
  std::shared_ptr<Job> job = Find(uuid);
  if (job == nullptr) return document;
  document.format = job->request.format;
  if (job->expired) {
    document.result = DocumentResult::Gone;
  } else if (job->transferring) {
    document.result = DocumentResult::InUse;
  } else if (job->closed && job->state == JobState::Aborted && !job->transferred) {
    document.result = DocumentResult::Failed;
  } else if (job->closed) {
    document.result = DocumentResult::NoMore;
  } else {
    job->transferring = true;
    document.result = DocumentResult::Stream;
    document.spool = job->spool;
  }
  return document;
}

void JobTable::DocumentEnded(const std::string& uuid, bool whole) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<Job> job = Find(uuid);
  if (job == nullptr || !job->transferring) return;
  job->transferring = false;
  job->fetchDeadline = Clock::now() + settings_.expiry;
  if (job->closed) return;
  // The whole document reached the client: the spool was complete, even if
  // the scan thread has not yet recorded its end.
  if (whole && job->spool->Complete()) {
    job->scanned = true;
    job->transferred = true;
    Finish(*job, JobState::Completed, "JobCompletedSuccessfully", "fetched");
  } else {
    // The client went away mid-document: end the scan and free the scanner.
    job->cancel = true;
    job->spool->Drop();
    Finish(*job, JobState::Aborted, "AbortedBySystem", "client left mid-document");
  }
}

bool JobTable::ImageInfoOf(const std::string& uuid, ImageInfo& info,
                           const std::string& rootPath) const {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<Job> job = Find(uuid);
  if (job == nullptr || !job->scanned) return false;
  info.jobUri = rootPath + "/ScanJobs/" + job->uuid;
  info.jobUuid = job->uuid;
  info.width = job->request.widthPixels;
  info.height = job->request.heightPixels;
  info.bytesPerLine = int64_t{job->request.widthPixels} * job->request.mode->channels *
                      (job->request.mode->bitsPerSample / 8);
  return true;
}

JobTable::CancelResult JobTable::Cancel(const std::string& uuid) {
  std::unique_lock lock(mutex_);
  std::shared_ptr<Job> job = Find(uuid);
  if (job == nullptr) return CancelResult::Unknown;
  // The page is complete once its spool is, even before the scan thread
  // has noted it.
  const bool scanned = job->scanned || job->spool->Complete();
  if (!job->closed && !(scanned && job->transferring)) {
    // A document being sent whole is left to finish; anything else ends.
    job->cancel = true;
    job->spool->Drop();
    Finish(*job, JobState::Canceled, "JobCanceledByUser", scanned ? "deleted unfetched" : "cancelled");
  }
  // The answer waits for the carriage: the scanner is usable when it comes.
  changed_.wait_for(lock, kCancelWait, [&] { return job->scanEnded; });
  return CancelResult::Done;
}

bool JobTable::ReserveForButton() {
  std::lock_guard lock(mutex_);
  if (active_ != nullptr || buttonScan_ || stopping_) return false;
  buttonScan_ = true;
  return true;
}

void JobTable::EndButtonScan() {
  std::lock_guard lock(mutex_);
  buttonScan_ = false;
  changed_.notify_all();
}

void JobTable::Expire() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    changed_.wait_for(lock, std::chrono::milliseconds(200));
    const Clock::time_point now = Clock::now();
    for (auto& job : jobs_) {
      if (job->closed || job->transferring || now < job->fetchDeadline) continue;
      job->cancel = true;
      job->expired = true;
      job->spool->Drop();
      Finish(*job, JobState::Aborted, "AbortedBySystem", "expired unfetched");
    }
  }
}

}  // namespace kvrscand
