// The scanner's button: while no job runs, the front-panel key is polled;
// a press scans with the configured settings into the configured folder.
// Every document is written under a hidden temporary name in that folder
// and renamed to its final name only when complete, so a consume folder
// never sees half a file. With a batch time-out, presses add pages to one
// PDF until that long has passed without a press.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DaemonConfig.h"
#include "JobTable.h"
#include "Scanner.h"
#include "document/SpooledPdf.h"

namespace kvrscand {

class ButtonAction {
 public:
  using Log = std::function<void(const std::string& line)>;

  ButtonAction(Scanner& scanner, JobTable& jobs, ButtonConfig config, Log log);
  ButtonAction(const ButtonAction&) = delete;
  ButtonAction& operator=(const ButtonAction&) = delete;
  ~ButtonAction();  // Stop()

  // Checks the settings and the folder and starts polling. 0 with `error`.
  int Start(std::string& error);

  // Ends polling; an open batch is completed and saved.
  void Stop();

 private:
  void Run();  // the polling thread
  void ScanPress();
  void SaveBatch();
  int SaveDocument(const std::function<int(std::FILE*, std::string&)>& write,
                   std::string& finalPath, std::string& error);

  Scanner& scanner_;
  JobTable& jobs_;
  const ButtonConfig config_;
  const Log log_;
  ScanRequest request_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
  // The batch being gathered (polling thread only).
  std::unique_ptr<kvrdoc::SpooledPdf> batch_;
  std::chrono::steady_clock::time_point lastPress_;
  int presses_ = 0;
};

}  // namespace kvrscand
