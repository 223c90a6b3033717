// A job's life through the service: the typical exchange of a platen scan,
// two jobs at once, a DELETE while the scan runs, a client that hangs up
// mid-document, a job nobody fetches, and another client holding the
// scanner. After each the scanner must be usable at once: the next job
// scans a whole page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "DaemonProcess.h"
#include "EsclClient.h"
#include "EsclDocuments.h"
#include "KVRScanSDK.h"

namespace kvrscand::testing {
namespace {

using Clock = std::chrono::steady_clock;

// 2 x 1 inch at 200 dpi: a small page.
const std::string kSmallPng = RegionSettings(300, 300, 600, 300, 200, "RGB24", "image/png");

std::vector<std::string> JobStates(uint16_t port) {
  return XmlTexts(Request(port, "GET", "/eSCL/ScannerStatus").body, kPwgNs, "JobState");
}

// Polls the status (bounded) until the newest job is in `state`.
bool WaitForNewestJob(uint16_t port, const std::string& state, int seconds = 30) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    const std::vector<std::string> states = JobStates(port);
    if (!states.empty() && states.front() == state) return true;
    usleep(50000);
  }
  return false;
}

// A whole small page through a fresh job: the scanner is free and works.
// `waitSeconds`: how long the job may be answered busy first (a scan being
// ended after its client left).
void ExpectScannerUsable(uint16_t port, int waitSeconds = 0) {
  HttpResponse created = Request(port, "POST", "/eSCL/ScanJobs", kSmallPng);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
  while (created.status == 503 && Clock::now() < deadline) {
    usleep(100000);
    created = Request(port, "POST", "/eSCL/ScanJobs", kSmallPng);
  }
  ASSERT_EQ(created.status, 201) << created.body;
  const HttpResponse page = Request(port, "GET", JobPath(created.Header("Location")) + "/NextDocument");
  ASSERT_EQ(page.status, 200);
  const DecodedImage image = DecodePng(page.body);
  EXPECT_TRUE(image.ok && image.width == 400 && image.height == 200);
}

class EsclJob : public ::testing::Test {
 protected:
  void Start(DaemonOptions options = {}) {
    ASSERT_TRUE(LoopbackUp());
    daemon_ = std::make_unique<DaemonProcess>(options);
    ASSERT_TRUE(daemon_->Running()) << daemon_->Log();
  }
  uint16_t Port() const { return daemon_->Port(); }

  // Starts the service with the scanner at its own speed and a whole-glass
  // colour job (so the scan is still running a good while), whose document
  // `reader` then asks for and starts receiving. Sets `job` to its path.
  void StartLongJob(std::unique_ptr<HttpConnection>& reader, std::string& job) {
    DaemonOptions options;
    options.environment["KVRSCAN_SIMULATOR_SPEED"] = "real";
    ASSERT_NO_FATAL_FAILURE(Start(options));
    const HttpResponse created =
        Request(Port(), "POST", "/eSCL/ScanJobs", RegionSettings(0, 0, 3625, 3779, 300, "RGB24", "image/png"));
    ASSERT_EQ(created.status, 201);
    job = JobPath(created.Header("Location"));
    reader = std::make_unique<HttpConnection>(Port());
    ASSERT_TRUE(reader->SendRaw("GET " + job + "/NextDocument HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(reader->ReadHead().status, 200);
    EXPECT_FALSE(reader->ReadSome(1000).empty());  // the page is on its way
  }

  std::unique_ptr<DaemonProcess> daemon_;
};

// The exchange of sane-airscan and most clients: status, create (201 with an
// absolute Location from the Host), the document streamed chunked, then 404,
// the status counters, DELETE 200 also after completion; one log line.
TEST_F(EsclJob, PlatenJobFromStartToEnd) {
  Start();
  EXPECT_EQ(XmlTexts(Request(Port(), "GET", "/eSCL/ScannerStatus").body, kPwgNs, "State"),
            std::vector<std::string>{"Idle"});
  const HttpResponse created = Request(Port(), "POST", "/eSCL/ScanJobs", kSmallPng);
  ASSERT_EQ(created.status, 201);
  EXPECT_TRUE(created.body.empty());
  const std::string location = created.Header("Location");
  const std::string prefix = "http://127.0.0.1:" + std::to_string(Port()) + "/eSCL/ScanJobs/";
  ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
  const std::string uuid = location.substr(prefix.size());
  EXPECT_EQ(uuid.size(), 36u);
  const std::string job = JobPath(location);

  const HttpResponse status = Request(Port(), "GET", "/eSCL/ScannerStatus");
  EXPECT_EQ(XmlTexts(status.body, kPwgNs, "JobUri"), std::vector<std::string>{job});
  EXPECT_EQ(XmlTexts(status.body, kPwgNs, "JobUuid"), std::vector<std::string>{uuid});
  EXPECT_EQ(XmlTexts(status.body, kPwgNs, "JobState"), std::vector<std::string>{"Processing"});

  HttpConnection connection(Port());
  ASSERT_TRUE(connection.SendRaw("GET " + job + "/NextDocument HTTP/1.1\r\nHost: x\r\n\r\n"));
  const HttpResponse page = connection.ReadAnswer();
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.chunked);
  EXPECT_TRUE(page.complete);
  EXPECT_EQ(page.Header("Content-Type"), "image/png");
  const DecodedImage image = DecodePng(page.body);
  ASSERT_TRUE(image.ok);
  EXPECT_EQ(image.width, 400u);
  EXPECT_EQ(image.height, 200u);
  EXPECT_EQ(image.channels, 3u);

  // Keep-alive: the next request on the same connection.
  ASSERT_TRUE(connection.SendRaw("GET " + job + "/NextDocument HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(connection.ReadAnswer().status, 404);
  const HttpResponse info = Request(Port(), "GET", job + "/ScanImageInfo");
  EXPECT_EQ(XmlTexts(info.body, kScanNs, "ActualWidth"), std::vector<std::string>{"400"});
  EXPECT_EQ(XmlTexts(info.body, kScanNs, "ActualBytesPerLine"), std::vector<std::string>{"1200"});

  const HttpResponse done = Request(Port(), "GET", "/eSCL/ScannerStatus");
  EXPECT_EQ(XmlTexts(done.body, kPwgNs, "State"), std::vector<std::string>{"Idle"});
  EXPECT_EQ(XmlTexts(done.body, kPwgNs, "JobState"), std::vector<std::string>{"Completed"});
  EXPECT_EQ(XmlTexts(done.body, kPwgNs, "ImagesCompleted"), std::vector<std::string>{"1"});
  EXPECT_EQ(XmlTexts(done.body, kPwgNs, "ImagesToTransfer"), std::vector<std::string>{"0"});
  EXPECT_EQ(Request(Port(), "DELETE", job).status, 200);
  EXPECT_EQ(Request(Port(), "DELETE", job + "/").status, 200);
  EXPECT_EQ(daemon_->CountInLog("kvrscand: job " + uuid + " from"), 1u) << daemon_->Log();
  EXPECT_EQ(daemon_->CountInLog("fetched"), 1u) << daemon_->Log();
  EXPECT_EQ(daemon_->Stop(), 0);
}

// An HTTP/1.0 client gets the document delimited by the end of the connection.
TEST_F(EsclJob, DocumentToAnHttp10Client) {
  Start();
  const HttpResponse created = Request(Port(), "POST", "/eSCL/ScanJobs", kSmallPng);
  ASSERT_EQ(created.status, 201);
  HttpConnection connection(Port());
  ASSERT_TRUE(connection.SendRaw("GET " + JobPath(created.Header("Location")) + "/NextDocument HTTP/1.0\r\n\r\n"));
  const HttpResponse page = connection.ReadAnswer();
  ASSERT_EQ(page.status, 200);
  EXPECT_FALSE(page.chunked);
  EXPECT_TRUE(DecodePng(page.body).ok);
}

// One job at a time: a second one is refused as busy (503 with
// Retry-After) while the first is active, and taken once it is done.
TEST_F(EsclJob, TwoJobsAtOnce) {
  Start();
  const HttpResponse first = Request(Port(), "POST", "/eSCL/ScanJobs", kSmallPng);
  ASSERT_EQ(first.status, 201);
  const HttpResponse second = Request(Port(), "POST", "/eSCL/ScanJobs", kSmallPng);
  EXPECT_EQ(second.status, 503);
  EXPECT_FALSE(second.Header("Retry-After").empty());
  EXPECT_EQ(JobStates(Port()).size(), 1u);
  ASSERT_EQ(Request(Port(), "GET", JobPath(first.Header("Location")) + "/NextDocument").status, 200);
  ExpectScannerUsable(Port());
}

// A DELETE while the scan runs (at the scanner's own speed, so it is still
// running) cancels it: the answer comes once the carriage is home, the
// document being streamed ends short, the job is Canceled, and the next job
// gets the scanner at once.
TEST_F(EsclJob, DeleteMidScan) {
  std::unique_ptr<HttpConnection> reader;
  std::string job;
  ASSERT_NO_FATAL_FAILURE(StartLongJob(reader, job));
  EXPECT_EQ(Request(Port(), "DELETE", job).status, 200);
  const std::vector<std::string> states = JobStates(Port());
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), "Canceled");
  EXPECT_TRUE(reader->ClosedByServer(30));
  EXPECT_EQ(Request(Port(), "GET", job + "/NextDocument").status, 404);
  ExpectScannerUsable(Port());
}

// A client that hangs up mid-document: the scan is ended, the job aborted,
// the scanner free for the next job.
TEST_F(EsclJob, ClientLeavesMidDocument) {
  std::unique_ptr<HttpConnection> reader;
  std::string job;
  ASSERT_NO_FATAL_FAILURE(StartLongJob(reader, job));
  reader.reset();  // hangs up
  EXPECT_TRUE(WaitForNewestJob(Port(), "Aborted")) << daemon_->Log();
  EXPECT_TRUE(daemon_->WaitForLog("client left mid-document")) << daemon_->Log();
  ExpectScannerUsable(Port(), 30);
}

// A job whose document nobody fetches expires: aborted, its NextDocument
// answered 410, the scanner released for the next job.
TEST_F(EsclJob, UnfetchedJobExpires) {
  DaemonOptions options;
  options.configLines = {"job-expiry = 1"};
  Start(options);
  const HttpResponse created = Request(Port(), "POST", "/eSCL/ScanJobs", kSmallPng);
  ASSERT_EQ(created.status, 201);
  EXPECT_TRUE(WaitForNewestJob(Port(), "Aborted")) << daemon_->Log();
  EXPECT_EQ(Request(Port(), "GET", JobPath(created.Header("Location")) + "/NextDocument").status, 410);
  EXPECT_TRUE(daemon_->WaitForLog("expired unfetched"));
  ExpectScannerUsable(Port());
}

// Another client holding the scanner (here this test, through the library's
// lock) makes a job busy; released, the scanner is the service's again.
TEST_F(EsclJob, ScannerHeldByAnotherClient) {
  Start();
  ASSERT_EQ(LoadDriver(), 1);
  EXPECT_EQ(Request(Port(), "POST", "/eSCL/ScanJobs", kSmallPng).status, 503);
  EXPECT_TRUE(JobStates(Port()).empty());
  FreeDriver();
  ExpectScannerUsable(Port());
  // Between jobs the service holds nothing: another client can claim it.
  ASSERT_EQ(LoadDriver(), 1);
  FreeDriver();
}

}  // namespace
}  // namespace kvrscand::testing
