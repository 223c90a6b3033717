// What keeps a client from tying the service up: request heads, header
// counts and bodies beyond their bounds are refused, a silent client is
// disconnected, and client addresses outside the local networks are not
// served by default. A failure names the limit that did not hold.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "DaemonProcess.h"
#include "EsclClient.h"
#include "ListenAddress.h"

namespace kvrscand::testing {
namespace {

// googletest builds a new fixture for each test, so each has a daemon of its own. A failed ASSERT
// in SetUp keeps the test body from running, so the bodies can rely on a running daemon.
class ServerLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoopbackUp());
    DaemonOptions options;
    // This timeout is what ends the connections in SilentAndStalledClientsAreDisconnected; a
    // larger value makes that test wait longer.
    options.configLines = {"idle-timeout = 1"};
    daemon_ = std::make_unique<DaemonProcess>(options);
    ASSERT_TRUE(daemon_->Running()) << daemon_->Log();
  }
  uint16_t Port() const { return daemon_->Port(); }
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(ServerLimits, OversizedRequestsAreRefused) {
  std::vector<std::string> many;
  // A hundred headers of at most 16 bytes with their line ends come to about 1.6 KB, so it is
  // their number that is refused, not their size.
  for (int i = 0; i < 100; ++i) many.push_back("X-Header-" + std::to_string(i) + ": 1");
  EXPECT_EQ(Request(Port(), "GET", "/eSCL/ScannerStatus", "", many).status, 431);

  const std::string longHeader = "X-Long: " + std::string(40000, 'a');
  const int longStatus = Request(Port(), "GET", "/eSCL/ScannerStatus", "", {longHeader}).status;
  // One header of 40008 bytes tests size instead of number. Any of the three "too large" statuses
  // will do.
  EXPECT_TRUE(longStatus == 431 || longStatus == 413 || longStatus == 414) << longStatus;

  const std::string hugeBody = Settings("<x>" + std::string(70000, 'a') + "</x>");
  EXPECT_EQ(Request(Port(), "POST", "/eSCL/ScanJobs", hugeBody).status, 413);

  // A body sent in chunks, with no length announced, is bounded too.
  HttpConnection connection(Port());
  std::string chunked = "POST /eSCL/ScanJobs HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each chunk is its size in hex, then the data: 1000 hex is 4096 bytes, so twenty make 81920.
  // The zero chunk after them ends the body properly, which leaves its size as the reason for a
  // refusal.
  for (int i = 0; i < 20; ++i) chunked += "1000\r\n" + std::string(4096, 'a') + "\r\n";
  chunked += "0\r\n\r\n";
  connection.SendRaw(chunked);
  EXPECT_EQ(connection.ReadAnswer().status, 413);

  // Still serving.
  EXPECT_EQ(Request(Port(), "GET", "/eSCL/ScannerStatus").status, 200);
}

// One client sends nothing, the other a head without its closing blank line, so neither request is
// ever complete. Both connect before the first wait, so their idle times overlap.
TEST_F(ServerLimits, SilentAndStalledClientsAreDisconnected) {
  HttpConnection silent(Port());
  ASSERT_TRUE(silent.Connected());
  HttpConnection stalled(Port());
  ASSERT_TRUE(stalled.SendRaw("GET /eSCL/ScannerStatus HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(silent.ClosedByServer(20));
  EXPECT_TRUE(stalled.ClosedByServer(20));
  EXPECT_EQ(Request(Port(), "GET", "/eSCL/ScannerStatus").status, 200);
}

// The page and its files are served from the program itself.
TEST_F(ServerLimits, PageFiles) {
  const HttpResponse page = Request(Port(), "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("app.js"), std::string::npos);
  EXPECT_EQ(Request(Port(), "GET", "/index.html").body, page.body);
  for (const char* file : {"/app.js", "/style.css", "/icon-128.png", "/icon-256.png", "/icon-512.png"})
    EXPECT_EQ(Request(Port(), "GET", file).status, 200) << file;
  const std::string icon = Request(Port(), "GET", "/icon-256.png").body;
  // A PNG's signature has the letters at bytes 1 to 3, after a non-ASCII first byte.
  EXPECT_EQ(icon.substr(1, 3), "PNG");
}

// Which client addresses the default (allow = local) serves.
TEST(PeerFilter, LocalNetworksOnly) {
  struct Case {
    const char* address;
    bool served;
  };
  const Case table[] = {
      {"127.0.0.1", true},   {"10.1.2.3", true},        {"172.16.0.9", true},  {"172.31.255.1", true},
      {"172.32.0.1", false}, {"192.168.1.20", true},    {"169.254.3.4", true}, {"8.8.8.8", false},
      {"::1", true},         {"fe80::1", true},         {"fd12:3456::1", true}, {"2001:db8::1", false},
      {"::ffff:192.168.0.5", true}, {"::ffff:1.2.3.4", false},
  };
  for (const Case& c : table) {
    sockaddr_storage storage{};
    // inet_pton returns 1 only for text of the family asked for, so IPv6 text falls through to the
    // else. It fills in the address alone; the family has to be set by hand.
    if (inet_pton(AF_INET, c.address, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr) == 1) {
      storage.ss_family = AF_INET;
    } else {
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr), 1);
      storage.ss_family = AF_INET6;
    }
    EXPECT_EQ(IsLocalNetworkPeer(reinterpret_cast<sockaddr*>(&storage)), c.served) << c.address;
  }
}

// Several --listen addresses, IPv4 and IPv6: each serves, and an IPv6
// client's Location carries its bracketed Host.
TEST(ListenAddresses, IPv4AndIPv6Together) {
  ASSERT_TRUE(LoopbackUp());
  DaemonOptions options;
  // Port 0 lets the system choose a free port for each address, so the IPv6 one has to be read
  // from the log.
  options.arguments = {"--simulate", "--listen", "127.0.0.1:0", "--listen", "[::1]:0", "--no-mdns"};
  DaemonProcess daemon(options);
  ASSERT_TRUE(daemon.Running()) << daemon.Log();
  const std::string log = daemon.Log();
  const size_t v6 = log.find("listening on http://[::1]:");
  ASSERT_NE(v6, std::string::npos) << log;
  // The text searched for is 26 characters long, so v6 + 26 is the port's first digit; atoi stops
  // at the first character that is not one.
  const uint16_t port6 = static_cast<uint16_t>(std::atoi(log.c_str() + v6 + 26));
  HttpConnection connection(port6, true);
  ASSERT_TRUE(connection.Connected());
  ASSERT_TRUE(connection.SendRaw("GET /eSCL/ScannerStatus HTTP/1.1\r\nHost: [::1]:" + std::to_string(port6) +
                                 "\r\n\r\n"));
  EXPECT_EQ(connection.ReadAnswer().status, 200);
  EXPECT_EQ(Request(daemon.Port(), "GET", "/eSCL/ScannerStatus").status, 200);
}

TEST(ListenAddresses, Forms) {
  std::vector<ListenAddress> out;
  std::string error;
  EXPECT_TRUE(ParseListenAddress("*:8090", out, error));
  EXPECT_TRUE(out.back().dualStack);
  EXPECT_TRUE(ParseListenAddress("[::1]:1", out, error));
  EXPECT_TRUE(ParseListenAddress("192.168.0.2:80", out, error));
  EXPECT_TRUE(ParseListenAddress("localhost:8090", out, error));
  // Four texts leave five entries because the parser appends to out and at least one text stands
  // for more than one address.
  EXPECT_EQ(out.size(), 5u);
  // In turn: no host, IPv6 without brackets, no port, a port above 65535, a name other than
  // localhost, an empty port, and brackets around something that is no address.
  for (const char* bad : {"8090", "::1:80", "[::1]", "1.2.3.4:70000", "host.example:80", "*:", "[zz]:1"})
    EXPECT_FALSE(ParseListenAddress(bad, out, error)) << bad;
}

}  // namespace
}  // namespace kvrscand::testing
