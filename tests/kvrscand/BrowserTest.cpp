// The web page in real headless Chromium, driven over its DevTools protocol
// (a WebSocket client of the test's own): the page loads and reads the
// capabilities, Preview shows the glass, a drag with the mouse chooses an
// area, Scan downloads a file that is a valid image of exactly that area,
// the page fits a phone's screen, and nothing reaches the console as an
// error. Skipped where Chromium is
// missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "DaemonProcess.h"
#include "EsclClient.h"
#include "EsclDocuments.h"

namespace kvrscand::testing {
namespace {

using Clock = std::chrono::steady_clock;
// Both the skip check and execv use this one path, so the test skips exactly when the binary it
// would start cannot be executed.
constexpr const char* kChromium = "/usr/bin/chromium";

// ------------------------------------------------------------ WebSocket

class WebSocket {
 public:
  ~WebSocket() {
    if (fd_ >= 0) close(fd_);
  }

  // True only once the server has switched protocols. On failure the descriptor stays in fd_, and
  // the destructor closes it.
  bool Connect(uint16_t port, const std::string& path) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      return false;
    // The head is read one byte at a time up to the blank line, so that bytes of a first frame
    // arriving right behind it stay in the socket for Receive.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && Read(&c, 1, 10)) head += c;
    return head.rfind("HTTP/1.1 101", 0) == 0;
  }

  bool SendText(const std::string& text) {
    std::string frame;
    // 0x81 is the FIN bit plus opcode 1: the whole text goes out as one final text frame, never in
    // fragments.
    frame += static_cast<char>(0x81);
    // The WebSocket protocol requires a client to mask what it sends, but any key will do, so a
    // fixed one keeps the test simple.
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (text.size() < 126) {
      frame += static_cast<char>(0x80 | text.size());
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((text.size() >> shift) & 0xFF);
    }
    frame.append(reinterpret_cast<const char*>(mask), 4);
    // Byte i is XORed with key byte i % 4, so byte 5 uses mask[1]. The server undoes this with the
    // four key bytes sent just before the payload.
    for (size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    return send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }

  // The next whole text message, or false after `seconds`.
  bool Receive(std::string& message, int seconds) {
    // Fragments are gathered here until a final frame arrives. The time limit applies to each wait
    // for data, not to the message as a whole.
    message.clear();
    for (;;) {
      uint8_t head[2];
      if (!Read(head, 2, seconds)) return false;
      // Seven bits hold lengths up to 125; 126 and 127 announce a 2-byte or 8-byte big-endian
      // length instead. With 126, the bytes 0x01 0x2C give 1 * 256 + 44 = 300. Servers send
      // unmasked frames, so the payload follows directly.
      uint64_t length = head[1] & 0x7F;
      if (length >= 126) {
        uint8_t extended[8];
        const int bytes = length == 126 ? 2 : 8;
        if (!Read(extended, bytes, seconds)) return false;
        length = 0;
        for (int i = 0; i < bytes; ++i) length = (length << 8) | extended[i];
      }
      std::string payload(length, '\0');
      if (length > 0 && !Read(payload.data(), length, seconds)) return false;
      const int opcode = head[0] & 0x0F;
      // Opcode 0 continues a fragmented message, so its payload is appended like that of a text
      // frame.
      if (opcode == 0x1 || opcode == 0x0) message += payload;
      // Pings and pongs carry the FIN bit too and may arrive between two fragments. Leaving them
      // out of this test keeps them from ending a message early.
      if ((head[0] & 0x80) && opcode != 0x9 && opcode != 0xA) return true;
    }
  }

 private:
  // Fills the buffer completely or returns false, whether from a timeout, an error or a closed
  // connection. recv may deliver less than asked for, hence the loop.
  bool Read(void* buffer, size_t size, int seconds) {
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
      pollfd wait{fd_, POLLIN, 0};
      if (poll(&wait, 1, seconds * 1000) <= 0) return false;
      const ssize_t n = recv(fd_, at, size, 0);
      if (n <= 0) return false;
      at += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
};

// ------------------------------------------------------------ DevTools

// The string value of "key":"..." in a JSON text, unescaped (enough for the
// protocol's messages and the page's JSON.stringify results).
std::string JsonString(const std::string& json, const std::string& key, size_t from = 0) {
  // Takes the first match at or after `from`, at any nesting depth, so callers pass a starting
  // point when a key occurs more than once. A missing key gives an empty string.
  const std::string marker = "\"" + key + "\":";
  size_t at = json.find(marker, from);
  if (at == std::string::npos) return "";
  at += marker.size();
  while (at < json.size() && json[at] == ' ') ++at;
  // Numbers, booleans and objects also give an empty string, which is why Evaluate turns its
  // result into a string inside the page.
  if (at >= json.size() || json[at] != '"') return "";
  std::string value;
  for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
    if (json[i] == '\\' && i + 1 < json.size()) {
      const char next = json[++i];
      value += next == 'n' ? '\n' : next;
    } else {
      value += json[i];
    }
  }
  return value;
}

// Keeps only a reference to the socket, which must outlive this object. Events are read solely
// while Call waits for a reply; nothing listens in between.
class DevTools {
 public:
  explicit DevTools(WebSocket& socket) : socket_(socket) {}

  // Sends a command and returns its reply; events met meanwhile are kept.
  std::string Call(const std::string& method, const std::string& params = "{}", int seconds = 30) {
    const int id = ++lastId_;
    socket_.SendText("{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params + "}");
    // A reply is recognised by its opening text, which needs the id to come first. The trailing
    // comma keeps id 7 from matching a reply to 70.
    const std::string idText = "{\"id\":" + std::to_string(id) + ",";
    std::string message;
    while (socket_.Receive(message, seconds)) {
      if (message.rfind(idText, 0) == 0) return message;
      Note(message);
    }
    // No reply in time gives an empty string, which Evaluate passes on as an empty value.
    return "";
  }

  // The page's value of a JavaScript expression giving a string.
  std::string Evaluate(const std::string& expression) {
    // The expression travels inside a JSON string, so quotes and backslashes are escaped. Line
    // breaks are not, so expressions must stay on one line.
    std::string quoted;
    for (char c : expression) quoted += c == '"' ? std::string("\\\"") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    // String(...) makes every result readable by JsonString: a count of 5 comes back as "5" and a
    // boolean as "true", which is how the test compares them.
    const std::string reply =
        Call("Runtime.evaluate", "{\"expression\":\"String(" + quoted + ")\",\"returnByValue\":true}");
    return JsonString(reply, "value");
  }

  // Evaluates until the expression gives `want` (bounded).
  bool WaitFor(const std::string& expression, const std::string& want, int seconds) {
    // The deadline is checked only between evaluations, so a slow reply can carry the wait past
    // it.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      if (Evaluate(expression) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string Mouse(const char* type, double x, double y) {
    // `buttons` is the set of buttons held during the event: 1 for the left one while pressing and
    // moving, 0 once it is released. Without it a move would not look like a drag.
    return Call("Input.dispatchMouseEvent", "{\"type\":\"" + std::string(type) + "\",\"x\":" + std::to_string(x) +
                                         ",\"y\":" + std::to_string(y) +
                                         ",\"button\":\"left\",\"buttons\":" +
                                         (std::strcmp(type, "mouseReleased") == 0 ? "0" : "1") +
                                         ",\"clickCount\":1}");
  }

  const std::vector<std::string>& ConsoleErrors() const { return errors_; }

 private:
  void Note(const std::string& event) {
    const std::string method = JsonString(event, "method");
    // Errors come from three sources: uncaught exceptions, console.error calls, and the browser's
    // own log entries such as failed loads. Other events are dropped.
    if (method == "Runtime.exceptionThrown" ||
        (method == "Runtime.consoleAPICalled" && JsonString(event, "type") == "error") ||
        (method == "Log.entryAdded" && JsonString(event, "level") == "error"))
      errors_.push_back(event);
  }

  WebSocket& socket_;
  int lastId_ = 0;
  std::vector<std::string> errors_;
};

// ------------------------------------------------------------ Chromium

class Chromium {
 public:
  explicit Chromium(const std::string& directory) : profile_(directory + "/profile") {
    // Debugging port 0 lets Chromium pick a free port, which it writes into the profile folder,
    // where Port() looks for it.
    std::vector<std::string> arguments = {kChromium, "--headless", "--disable-gpu", "--disable-quic",
                                          "--no-first-run", "--disable-background-networking",
                                          "--disable-component-update", "--disable-sync",
                                          "--user-data-dir=" + profile_, "--remote-debugging-port=0",
                                          "--window-size=1000,900", "about:blank"};
    // Chromium refuses to run as root with its sandbox on. The switch goes in behind the first
    // entry, which must remain the program's name.
    if (geteuid() == 0) arguments.insert(arguments.begin() + 1, "--no-sandbox");
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // The pointers refer into `arguments`, which stays unchanged until execv; the closing null
      // marks the end of the list.
      std::vector<char*> argv;
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      // Chromium starts helper processes. Its own process group lets the destructor end them
      // together without touching the test.
      setpgid(0, 0);
      execv(kChromium, argv.data());
      // Reached only if execv fails. _exit leaves the child without running the test program's
      // exit handlers.
      _exit(127);
    }
  }

  ~Chromium() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process the user may signal,
    // so this check is essential.
    if (pid_ > 0) {
      // The group goes first; the second kill covers a child that has not reached setpgid yet.
      // waitpid then reaps it.
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The DevTools port Chromium chose, once it has written it (bounded).
  uint16_t Port() const {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      // The file is reopened on each round because it may not exist yet. Its first number is the
      // port; the rest is ignored.
      std::ifstream file(profile_ + "/DevToolsActivePort");
      int port = 0;
      if (file >> port && port > 0) return static_cast<uint16_t>(port);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

 private:
  std::string profile_;
  pid_t pid_ = -1;
};

std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

TEST(WebPage, PreviewAreaAndScanInChromium) {
  if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
  ASSERT_TRUE(LoopbackUp());
  DaemonProcess daemon;
  ASSERT_TRUE(daemon.Running()) << daemon.Log();
  const std::string folder = MakeTestDirectory("browser");
  const std::string downloads = folder + "/downloads";
  ASSERT_EQ(mkdir(downloads.c_str(), 0700), 0);
  Chromium chromium(folder);
  const uint16_t port = chromium.Port();
  ASSERT_NE(port, 0) << "Chromium did not open its DevTools port";

  // The page target Chromium opened with about:blank.
  const HttpResponse targets = Request(port, "GET", "/json/list");
  // The list can hold other targets, so the search for the socket's URL starts at the entry of
  // type page.
  const size_t page = targets.body.find("\"type\": \"page\"");
  ASSERT_NE(page, std::string::npos) << targets.body;
  const std::string target = JsonString(targets.body, "webSocketDebuggerUrl", page);
  ASSERT_FALSE(target.empty()) << targets.body;
  WebSocket socket;
  ASSERT_TRUE(socket.Connect(port, target.substr(target.find("/devtools/"))));
  DevTools tools(socket);
  // The domains are enabled before navigating, so errors raised while the page loads are reported
  // too.
  tools.Call("Runtime.enable");
  tools.Call("Log.enable");
  tools.Call("Page.enable");
  tools.Call("Page.setDownloadBehavior", "{\"behavior\":\"allow\",\"downloadPath\":\"" + downloads + "\"}");
  const std::string url = "http://127.0.0.1:" + std::to_string(daemon.Port()) + "/";
  tools.Call("Page.navigate", "{\"url\":\"" + url + "\"}");

  ASSERT_TRUE(tools.WaitFor("document.body && document.body.dataset.ready", "yes", 30))
      << "the page did not read the capabilities";
  EXPECT_EQ(tools.Evaluate("document.getElementById('model').textContent"), "KVR NQ4471 (virtual scanner)");
  EXPECT_EQ(tools.Evaluate("document.getElementById('resolution').options.length"), "5");

  tools.Evaluate("document.getElementById('preview-button').click()");
  ASSERT_TRUE(tools.WaitFor("document.body.dataset.preview", "shown", 60)) << daemon.Log();
  EXPECT_EQ(tools.Evaluate("document.getElementById('preview').naturalWidth"), "2416");

  // A drag across the glass from 20 % to 60 % of its width, 10 % to 30 % of its height.
  const std::string box = tools.Evaluate(
      "(() => { const b = document.getElementById('frame').getBoundingClientRect();"
      " return [b.left, b.top, b.width, b.height].join(' '); })()");
  // The frame's box is in viewport coordinates, the same ones the mouse events take, so it needs
  // no conversion.
  double left = 0, top = 0, width = 0, height = 0;
  ASSERT_EQ(std::sscanf(box.c_str(), "%lf %lf %lf %lf", &left, &top, &width, &height), 4) << box;
  tools.Mouse("mousePressed", left + 0.2 * width, top + 0.1 * height);
  tools.Mouse("mouseMoved", left + 0.4 * width, top + 0.2 * height);
  tools.Mouse("mouseReleased", left + 0.6 * width, top + 0.3 * height);
  const std::string area = tools.Evaluate("document.body.dataset.area");
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(area.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h), 4) << "no area chosen: " << area;
  // The area is in 1/300 inch on a glass of 3625 by 3779: x should be near 725 and w near 1450.
  // The tolerance of 20 absorbs the rounding from screen pixels.
  EXPECT_NEAR(x, 0.2 * 3625, 20);
  EXPECT_NEAR(w, 0.4 * 3625, 20);
  EXPECT_NEAR(y, 0.1 * 3779, 20);
  EXPECT_NEAR(h, 0.2 * 3779, 20);
  EXPECT_EQ(tools.Evaluate("document.getElementById('selection').hidden"), "false");

  tools.Evaluate("document.getElementById('format').value = 'image/png'");
  tools.Evaluate("document.getElementById('resolution').value = '200'");
  tools.Evaluate("document.getElementById('scan-button').click()");
  ASSERT_TRUE(tools.WaitFor("document.body.dataset.scanned ? 'yes' : 'no'", "yes", 60)) << daemon.Log();

  // The download lands complete (no .crdownload left) and is the area's image.
  std::vector<std::string> files;
  // The page can report the scan as done before the browser has finished writing the file, so the
  // folder is polled separately.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    files = Files(downloads);
    if (files.size() == 1 && files[0].find(".crdownload") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(files[0].size() - 4), ".png");
  const DecodedImage image = DecodePng(ReadFile(downloads + "/" + files[0]));
  ASSERT_TRUE(image.ok) << files[0];
  // The expected size comes from the area the page reported, not from the mouse positions, so it
  // is exact: a w of 1450 at 200 dpi gives 966 pixels, the fraction dropped.
  EXPECT_EQ(image.width, static_cast<uint32_t>(w * 200 / 300));
  EXPECT_EQ(image.height, static_cast<uint32_t>(h * 200 / 300));

  // On a phone's screen (390 x 844 CSS pixels, touch): nothing wider than
  // the screen, the glass and the controls one above the other, buttons a
  // finger's size.
  tools.Call("Emulation.setDeviceMetricsOverride",
             "{\"width\":390,\"height\":844,\"deviceScaleFactor\":3,\"mobile\":true}");
  tools.Call("Emulation.setTouchEmulationEnabled", "{\"enabled\":true}");
  EXPECT_EQ(tools.Evaluate("document.documentElement.scrollWidth <= 390"), "true");
  EXPECT_EQ(tools.Evaluate("document.getElementById('frame').getBoundingClientRect().width <= 390"), "true");
  EXPECT_EQ(tools.Evaluate("document.getElementById('controls').getBoundingClientRect().top >= "
                           "document.getElementById('frame').getBoundingClientRect().bottom"),
            "true");
  EXPECT_EQ(tools.Evaluate("document.getElementById('scan-button').getBoundingClientRect().height >= 44"), "true");

  tools.Call("Runtime.evaluate", "{\"expression\":\"1\"}");  // collects the last events
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(tools.ConsoleErrors().empty()) << tools.ConsoleErrors().front();
}

}  // namespace
}  // namespace kvrscand::testing
