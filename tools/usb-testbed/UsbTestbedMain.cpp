// usb-testbed: runs a command with the virtual scanner published as a USB
// device, so that the command's unmodified libusb finds, opens and scans it.
//
//   usb-testbed [--document FILE.pnm] [--continuation] [--] COMMAND [ARGUMENT...]
//
// KVRSCAN_SIMULATOR_BUTTON works as for the virtual scanner of the
// environment; the scanner runs on fast device time (a paced scanner would
// hold the testbed's handler thread).
// The document on the glass is the built-in chart, or a PNM image named by
// --document or by KVRSCAN_SIMULATOR (which is then removed from the
// command's environment, so that the library goes to USB). The command runs
// with umockdev's preload library and UMOCKDEV_DIR; its exit status is
// usb-testbed's.
#include <PnmFile.h>
#include <UsbTestbed.h>
#include <VirtualScanner.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kUsage =
    "usage: usb-testbed [--document FILE.pnm] [--continuation] [--] COMMAND [ARGUMENT...]\n"
    "Runs COMMAND with the virtual NQ4471 published as a USB device (umockdev), so that\n"
    "its libusb reaches the scanner as it reaches real hardware.\n"
    "  --document FILE  a P5/P6 PNM image on the glass (default: KVRSCAN_SIMULATOR if it\n"
    "                   names a file, else the built-in test chart)\n"
    "  --continuation   report bulk continuation only: libusb splits bulk transfers into\n"
    "                   16 KiB requests (default: scatter-gather, one request each)\n"
    "KVRSCAN_SIMULATOR_BUTTON=<ms> presses the front-panel button as for the virtual scanner.\n";

volatile sig_atomic_t g_child = 0;

// Termination requests go to the command; the testbed stays until it ends.
void Forward(int signal) {
  if (g_child > 0) kill(static_cast<pid_t>(g_child), signal);
}

void Prepend(const char* name, const std::string& value, char separator) {
  const char* old = getenv(name);
  std::string joined = value;
  if (old != nullptr && old[0] != '\0') joined += separator + std::string(old);
  setenv(name, joined.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string document;
  auto capabilities = kvrsim::usb::BulkCapabilities::ScatterGather;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string option = argv[first];
    if (option == "--") {
      ++first;
      break;
    }
    if (option == "-h" || option == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (option == "--continuation") {
      capabilities = kvrsim::usb::BulkCapabilities::ContinuationOnly;
    } else if (option == "--document" && first + 1 < argc) {
      document = argv[++first];
    } else if (option.starts_with("-")) {
      std::fprintf(stderr, "usb-testbed: unknown option %s\n%s", option.c_str(), kUsage);
      return 2;
    } else {
      break;
    }
  }
  if (first >= argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* simulator = getenv("KVRSCAN_SIMULATOR");
  if (document.empty() && simulator != nullptr && simulator[0] != '\0' &&
      std::string(simulator) != "1")
    document = simulator;
  unsetenv("KVRSCAN_SIMULATOR");

  kvrsim::Options options;
  options.vendorId = KVRSCAN_SCANNER_VENDOR_ID;
  options.productId = KVRSCAN_SCANNER_PRODUCT_ID;
  options.logCapacity = 0;
  if (!document.empty()) {
    std::string problem;
    options.document = kvrsim::LoadPnmDocument(document, kvrsim::kDefaultDocumentDpi, &problem);
    if (!options.document) {
      std::fprintf(stderr, "usb-testbed: cannot use the document '%s': %s\n", document.c_str(),
                   problem.c_str());
      return 2;
    }
  }

  // umockdev makes the testbed's folder under TMPDIR and hands its path to
  // the command as UMOCKDEV_DIR, which the preload library takes as it
  // stands: under a relative TMPDIR the command found no scanner. The
  // command gets the absolute TMPDIR too (its cache file goes there).
  const char* temporary = getenv("TMPDIR");
  if (temporary != nullptr && temporary[0] != '\0' && temporary[0] != '/') {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(temporary, error);
    if (!error) setenv("TMPDIR", absolute.c_str(), 1);
  }

  // The testbed sets UMOCKDEV_DIR: before any other thread exists.
  kvrsim::usb::UsbTestbed testbed;
  testbed.AddDecoy(0x1D6B, 0x0002);
  auto scanner = std::make_shared<kvrsim::VirtualScanner>(std::move(options));
  kvrsim::usb::PublishedDevice& device = testbed.Plug(scanner, capabilities);
  // KVRSCAN_SIMULATOR_BUTTON=<ms>: the front-panel button, pressed <ms> after
  // the command first opens the scanner and <ms> after each reported press.
  const char* button = getenv("KVRSCAN_SIMULATOR_BUTTON");
  if (button != nullptr && button[0] != '\0') {
    char* end = nullptr;
    const double ms = std::strtod(button, &end);
    if (*end == '\0' && ms >= 0 && ms < 1e9)
      device.OnFirstOpen([scanner, ms] { scanner->PressButtonEvery(ms); });
  }

  Prepend("LD_PRELOAD", "libumockdev-preload.so.0", ':');
  // The preload comes before a sanitizer's runtime in a sanitized command.
  Prepend("ASAN_OPTIONS", "verify_asan_link_order=0", ':');

  // Ctrl-C reaches the command from the terminal; the testbed waits for it
  // to finish its cancel instead of ending under it.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, nullptr);
  sigaction(SIGQUIT, &ignore, nullptr);
  struct sigaction forward = {};
  forward.sa_handler = Forward;
  sigaction(SIGTERM, &forward, nullptr);
  sigaction(SIGHUP, &forward, nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[first], nullptr, &attributes, argv + first, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    std::fprintf(stderr, "usb-testbed: cannot run %s: %s\n", argv[first], strerror(spawned));
    return 127;
  }
  g_child = child;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
