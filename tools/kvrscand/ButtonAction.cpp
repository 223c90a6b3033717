/*
 * Polls the scanner's key on a thread of its own and turns each press into a saved document or a
 * further page of an open PDF. Start settles the scan request and checks the folder before the
 * thread exists; from then on Run alone drives ScanPress and SaveBatch, so the batch needs no
 * lock. The mutex covers just the stop flag. Both single images and finished batches go through
 * SaveDocument, which writes a temporary file and renames it into place. Stop joins the thread,
 * which saves an open batch on its way out.
 */
#include "ButtonAction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "PageEncoding.h"

namespace kvrscand {

namespace {

using Clock = std::chrono::steady_clock;

// "scan-20240131-154502" in local time.
std::string BaseName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "scan-%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

ButtonAction::ButtonAction(Scanner& scanner, JobTable& jobs, ButtonConfig config, Log log)
    : scanner_(scanner), jobs_(jobs), config_(std::move(config)), log_(std::move(log)) {}

ButtonAction::~ButtonAction() { Stop(); }

int ButtonAction::Start(std::string& error) {
  AskedScan asked = config_.scan;
  if (!asked.documentFormat) asked.documentFormat = "application/pdf";
  const std::optional<ScanRequest> request = NegotiateScan(asked, AllFormats(), error);
  if (!request) {
    error = "button settings: " + error;
    return 0;
  }
  request_ = *request;
  // Pages are gathered only in ScanPress's PDF branch; the other formats write one file per press
  // and have nothing to extend.
  if (config_.batchTimeout.count() > 0 && request_.format != DocumentFormat::Pdf) {
    error = "button-batch-timeout needs button-format = pdf";
    return 0;
  }
  struct stat folder {};
  if (stat(config_.folder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
      access(config_.folder.c_str(), W_OK) != 0) {
    error = "button-folder " + config_.folder + " is not a folder this service can write";
    return 0;
  }
  // Started last, because Run reads request_ without a lock and so needs it settled.
  thread_ = std::thread([this] { Run(); });
  return 1;
}

// The flag is set under the mutex so that Run cannot miss the wake-up between testing it and going
// to sleep. The join waits for a scan in progress and for the last save. Calling it again, as the
// destructor does after an explicit Stop, finds nothing to join.
void ButtonAction::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ButtonAction::Run() {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value: false after a quiet poll interval, which runs the
  // body, and true once stopping_ is set, which ends the loop. The body runs unlocked so that Stop
  // can set the flag during a long scan.
  while (!wake_.wait_for(lock, config_.pollInterval, [this] { return stopping_; })) {
    lock.unlock();
    if (batch_ && Clock::now() - lastPress_ >= config_.batchTimeout) SaveBatch();
    if (!jobs_.Processing()) {
      const std::optional<uint8_t> key = scanner_.PollKey();
      if (key && *key != 0) ScanPress();
    }
    lock.lock();
  }
  lock.unlock();
  if (batch_) SaveBatch();
}

void ButtonAction::ScanPress() {
  ++presses_;
  // Reserves the job table for this scan. Once it succeeds, control must reach EndButtonScan
  // below, so failures further down set `error` instead of returning.
  if (!jobs_.ReserveForButton()) {
    if (log_) log_("button: press " + std::to_string(presses_) + " ignored, a job is running");
    return;
  }
  const Clock::time_point begin = Clock::now();
  std::string error;
  std::string path;
  // The cancel flag handed to ScanPage stays false: a button scan runs to its end, even while Stop
  // is waiting.
  const std::atomic<bool> never{false};
  if (!scanner_.Claim()) {
    error = "the scanner is held by another client";
  } else if (request_.format == DocumentFormat::Pdf) {
    // The first press of a batch creates the document; later presses find it open and add to it.
    if (!batch_) batch_ = kvrdoc::CreateSpooledPdf(kJpegQuality, error);
    kvrdoc::ImageWriter* page = batch_ ? batch_->BeginPage(Scanner::PageOf(request_)) : nullptr;
    if (page == nullptr && batch_) error = batch_->ErrorText();
    if (page != nullptr) {
      if (scanner_.ScanPage(request_, *page, never, error) == Scanner::Outcome::Scanned &&
          batch_->EndPage()) {
        // Taken after the page is complete, so the time-out counts from the end of a scan and a
        // slow page does not use it up. A failed page leaves it unchanged.
        lastPress_ = Clock::now();
      } else {
        if (error.empty()) error = batch_->ErrorText();
        batch_->DiscardPage();
      }
    }
  } else {
    // One image per press, encoded into its temporary file as it is scanned.
    auto write = [&](std::FILE* file, std::string& reason) {
      std::unique_ptr<PageEncoding> encoding =
          PageEncoding::Begin(request_.format, Scanner::PageOf(request_), file, reason);
      return encoding && scanner_.ScanPage(request_, encoding->Writer(), never, reason) ==
                             Scanner::Outcome::Scanned && encoding->Finish(reason);
    };
    SaveDocument(write, path, error);
  }
  scanner_.Release();
  jobs_.EndButtonScan();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  char line[768];
  std::snprintf(line, sizeof line, "button: press %d: %s: %s (%.2f s)", presses_,
                request_.Describe().c_str(),
                !error.empty() ? ("failed: " + error).c_str()
                : !path.empty() ? ("wrote " + path).c_str()
                                : ("page " + std::to_string(batch_ ? batch_->PageCount() : 0) + " added").c_str(),
                seconds);
  if (log_) log_(line);
  // With no time-out each press is its own document. After a failed scan SaveBatch finds no pages
  // and just discards the empty one.
  if (batch_ && config_.batchTimeout.count() == 0) SaveBatch();
}

void ButtonAction::SaveBatch() {
  // Moving the batch out first means the next press starts a new document, whether or not this
  // save succeeds.
  std::unique_ptr<kvrdoc::SpooledPdf> document = std::move(batch_);
  if (!document || document->PageCount() == 0) return;
  std::string path, error;
  const int pages = document->PageCount();
  auto write = [&](std::FILE* file, std::string& reason) {
    if (document->Save(file)) return 1;
    reason = document->ErrorText();
    return 0;
  };
  if (SaveDocument(write, path, error)) {
    if (log_) log_("button: wrote " + path + " (" + std::to_string(pages) + " pages)");
  } else if (log_) {
    log_("button: the document of " + std::to_string(pages) + " pages is lost: " + error);
  }
}

int ButtonAction::SaveDocument(const std::function<int(std::FILE*, std::string&)>& write,
                               std::string& finalPath, std::string& error) {
  // Hidden and without the document's suffix while it is written.
  std::string temporary = config_.folder + "/.kvrscand-XXXXXX.part";
  // The 5 is the length of ".part", the ending mkostemps must leave alone behind the X's.
  const int fd = mkostemps(temporary.data(), 5, O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a file in " + config_.folder + ": " + std::strerror(errno);
    return 0;
  }
  // mkostemps creates the file for its owner only; this lets other accounts read the document.
  fchmod(fd, 0644);
  std::FILE* file = fdopen(fd, "wb");
  int written = file != nullptr && write(file, error);
  if (file != nullptr) {
    // The data is forced to disk before the rename, so the final name does not appear ahead of its
    // contents. In the next line fclose stands first in the condition so that it runs even after a
    // failed write.
    written = written && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    written = std::fclose(file) == 0 && written;
  } else {
    close(fd);
  }
  if (!written) {
    if (error.empty()) error = std::string("cannot write the document: ") + std::strerror(errno);
    unlink(temporary.c_str());
    return 0;
  }
  const std::string suffix = "." + std::string(FormatRow(request_.format).suffix);
  const std::string base = config_.folder + "/" + BaseName();
  // A name already taken gets a number: scan-20240131-154502.pdf, then scan-20240131-154502-2.pdf,
  // up to -999. Any error other than EEXIST ends the search, since another name would not help.
  for (int attempt = 1; attempt < 1000; ++attempt) {
    finalPath = base + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + suffix;
    // Never over an existing file of that name.
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) == 0)
      return 1;
    if (errno != EEXIST) break;
  }
  error = "cannot rename the document into place: " + std::string(std::strerror(errno));
  unlink(temporary.c_str());
  finalPath.clear();
  return 0;
}

}  // namespace kvrscand
