// kvrscand's speed figures, on the virtual scanner at its real speed:
//   1. an A4 page at 300 dpi colour as PNG through eSCL (POST to the last
//      byte of NextDocument) against kvrscan writing the same page (spawn to
//      exit); goal: at most 1.05 times kvrscan's time;
//   2. the same eSCL page while 50 clients poll ScannerStatus, each on a
//      keep-alive connection of its own every 20 ms: the answer times
//      (median, 99th percentile, maximum; goal: p99 at most 10 ms) and the
//      page's time against the page without them (goal: at most 5 % slower).
// Usage: kvrscand_figures [RUNS]   (default 3; each figure the median)
// Runs in a network namespace of its own (its own loopback and its own
// instance lock, so no other program on the machine meets its scans, nor it
// theirs); prints one table.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// As root a plain network namespace, otherwise one inside a user namespace
// that maps the user to itself; then its loopback up.
bool EnterOwnNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) close(fd);
  return up;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// ------------------------------------------------------------ a minimal client

int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Sends a request and reads its whole answer (Content-Length or chunked);
// returns the status, 0 on failure. `headers` gets the head.
int Exchange(int fd, const std::string& request, std::string& headers, size_t& bodyBytes) {
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return 0;
  std::string data;
  char buffer[65536];
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return 0;
    data.append(buffer, static_cast<size_t>(n));
  }
  headers = data.substr(0, end);
  data.erase(0, end + 4);
  bodyBytes = 0;
  const size_t length = headers.find("Content-Length: ");
  if (length != std::string::npos) {
    const size_t want = std::strtoul(headers.c_str() + length + 16, nullptr, 10);
    while (data.size() < want) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return 0;
      data.append(buffer, static_cast<size_t>(n));
    }
    bodyBytes = want;
  } else {
    // Chunked: count the payload until the last chunk.
    for (;;) {
      while ((end = data.find("\r\n")) == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return 0;
        data.append(buffer, static_cast<size_t>(n));
      }
      const size_t size = std::strtoul(data.c_str(), nullptr, 16);
      while (data.size() < end + 2 + size + 2) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return 0;
        data.append(buffer, static_cast<size_t>(n));
      }
      bodyBytes += size;
      data.erase(0, end + 2 + size + 2);
      if (size == 0) break;
    }
  }
  return std::atoi(headers.c_str() + 9);
}

// ------------------------------------------------------------ processes

pid_t Spawn(const std::vector<std::string>& arguments, int errorFd) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("KVRSCAN_SIMULATOR", "1", 1);
    setenv("KVRSCAN_SIMULATOR_SPEED", "real", 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(errorFd >= 0 ? errorFd : null, 2);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

double KvrscanPage(const std::string& directory) {
  const Clock::time_point begin = Clock::now();
  const pid_t pid = Spawn({KVRSCAN_TOOL_PATH, "--mode", "Color", "--depth", "8", "--resolution", "300",
                           "-x", "210", "-y", "297", "-o", directory + "/page.png"},
                          -1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Seconds(begin) : -1;
}

struct Daemon {
  pid_t pid = -1;
  uint16_t port = 0;
};

Daemon StartDaemon(const std::string& directory) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  Daemon daemon;
  daemon.pid = Spawn({KVRSCAND_PATH, "--config", "/dev/null", "--simulate", "--listen", "127.0.0.1:0",
                      "--no-mdns"},
                     fds[1]);
  close(fds[1]);
  std::string log;
  char buffer[4096];
  const Clock::time_point begin = Clock::now();
  while (log.find("ready") == std::string::npos && Seconds(begin) < 30) {
    pollfd wait{fds[0], POLLIN, 0};
    if (poll(&wait, 1, 1000) <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    log.append(buffer, static_cast<size_t>(n));
  }
  // The log keeps flowing into the pipe; a thread drains it.
  std::thread([fd = fds[0]] {
    char sink[4096];
    while (read(fd, sink, sizeof sink) > 0) {
    }
    close(fd);
  }).detach();
  const size_t at = log.find("127.0.0.1:");
  if (at != std::string::npos) daemon.port = static_cast<uint16_t>(std::atoi(log.c_str() + at + 10));
  (void)directory;
  return daemon;
}

void StopDaemon(Daemon& daemon) {
  kill(daemon.pid, SIGTERM);
  waitpid(daemon.pid, nullptr, 0);
}

const char* kA4Settings =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><scan:ScanSettings "
    "xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
    "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"><pwg:Version>2.63</pwg:Version>"
    "<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches"
    "</pwg:ContentRegionUnits><pwg:XOffset>0</pwg:XOffset><pwg:YOffset>0</pwg:YOffset>"
    "<pwg:Width>2480</pwg:Width><pwg:Height>3508</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>"
    "<pwg:InputSource>Platen</pwg:InputSource><scan:DocumentFormatExt>image/png</scan:DocumentFormatExt>"
    "<scan:XResolution>300</scan:XResolution><scan:YResolution>300</scan:YResolution>"
    "<scan:ColorMode>RGB24</scan:ColorMode></scan:ScanSettings>";

// One page through eSCL on a fresh daemon; with `pollers` clients polling
// the status meanwhile. Returns the seconds, and the answer times in ms.
double EsclPage(const std::string& directory, int pollers, std::vector<double>& answerMs) {
  Daemon daemon = StartDaemon(directory);
  if (daemon.port == 0) return -1;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::vector<std::vector<double>> times(static_cast<size_t>(pollers));
  for (int i = 0; i < pollers; ++i) {
    threads.emplace_back([&, i] {
      const int fd = Connect(daemon.port);
      const std::string request = "GET /eSCL/ScannerStatus HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      std::string headers;
      size_t bytes = 0;
      while (!stop && fd >= 0) {
        const Clock::time_point begin = Clock::now();
        if (Exchange(fd, request, headers, bytes) != 200) break;
        times[static_cast<size_t>(i)].push_back(Seconds(begin) * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (fd >= 0) close(fd);
    });
  }
  if (pollers > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Clock::time_point begin = Clock::now();
  double seconds = -1;
  const int fd = Connect(daemon.port);
  std::string headers;
  size_t bytes = 0;
  const std::string body = kA4Settings;
  if (Exchange(fd, "POST /eSCL/ScanJobs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
               headers, bytes) == 201) {
    const size_t at = headers.find("/eSCL/ScanJobs/");
    const std::string job = headers.substr(at, headers.find("\r\n", at) - at);
    if (Exchange(fd, "GET " + job + "/NextDocument HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", headers, bytes) == 200)
      seconds = Seconds(begin);
  }
  close(fd);
  stop = true;
  for (std::thread& thread : threads) thread.join();
  for (const auto& list : times) answerMs.insert(answerMs.end(), list.begin(), list.end());
  StopDaemon(daemon);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  signal(SIGPIPE, SIG_IGN);
  if (!EnterOwnNetwork()) {
    std::fprintf(stderr, "kvrscand_figures: no network namespace of its own to be had\n");
    return 1;
  }
  char directory[] = "/tmp/kvrscand-figures-XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  std::vector<double> tool, escl, loaded, answers;
  for (int run = 0; run < runs; ++run) {
    tool.push_back(KvrscanPage(directory));
    std::vector<double> none;
    escl.push_back(EsclPage(directory, 0, none));
    loaded.push_back(EsclPage(directory, 50, answers));
  }
  std::sort(answers.begin(), answers.end());
  auto percentile = [&](double p) {
    return answers.empty() ? 0 : answers[std::min(answers.size() - 1, static_cast<size_t>(p * answers.size()))];
  };
  const double toolTime = Median(tool), esclTime = Median(escl), loadedTime = Median(loaded);
  std::printf("A4 300 dpi colour PNG, virtual scanner at real speed, median of %d runs\n", runs);
  std::printf("  kvrscan, spawn to exit                     %8.2f s\n", toolTime);
  std::printf("  eSCL, POST to the document's last byte     %8.2f s   %.3f x kvrscan (goal <= 1.05)\n",
              esclTime, esclTime / toolTime);
  std::printf("  eSCL with 50 clients polling the status    %8.2f s   %+.1f %% (goal <= +5 %%)\n",
              loadedTime, 100 * (loadedTime / esclTime - 1));
  std::printf("  status answers: %zu, median %.2f ms, p99 %.2f ms (goal <= 10), max %.2f ms\n",
              answers.size(), percentile(0.5), percentile(0.99), answers.empty() ? 0 : answers.back());
  const std::string cleanup = std::string("rm -rf ") + directory;
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
