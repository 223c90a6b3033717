// A host that loads the library, scans through libusb, unloads it and does it
// again: after every unload no thread of the library (libusb's event thread
// included) is left, the library and libusb are gone from the process, and
// a hotplug event that follows is harmless. This binary links neither the
// library nor libusb, as such a host would not.
#include <KVRScanSDK.h>
#include <UsbTestbed.h>
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

bool Loaded(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// True when the scan's cache file lies in `directory`.
bool HoldsCacheFile(const char* directory) {
  return access((std::string(directory) + "/NQ4471wia.tmp").c_str(), F_OK) == 0;
}

struct Library {
  void* handle = nullptr;
  decltype(&LoadDriver) loadDriver = nullptr;
  decltype(&SetParameter) setParameter = nullptr;
  decltype(&GetParameter) getParameter = nullptr;
  decltype(&StartScan) startScan = nullptr;
  decltype(&ReadScanData) readScanData = nullptr;
  decltype(&StopScan) stopScan = nullptr;

  explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) return;
    loadDriver = reinterpret_cast<decltype(loadDriver)>(dlsym(handle, "LoadDriver"));
    setParameter = reinterpret_cast<decltype(setParameter)>(dlsym(handle, "SetParameter"));
    getParameter = reinterpret_cast<decltype(getParameter)>(dlsym(handle, "GetParameter"));
    startScan = reinterpret_cast<decltype(startScan)>(dlsym(handle, "StartScan"));
    readScanData = reinterpret_cast<decltype(readScanData)>(dlsym(handle, "ReadScanData"));
    stopScan = reinterpret_cast<decltype(stopScan)>(dlsym(handle, "StopScan"));
  }

  // A small grey scan; the lines delivered.
  int32_t Scan() const {
    if (!setParameter(1, 300, 40, 0, 120, 24)) return -1;
    int32_t resolution = 0, width = 0, lineBytes = 0, lines = 0, perBlock = 0;
    if (!getParameter(&resolution, &width, &lineBytes, &lines, &perBlock)) return -1;
    int32_t delivered = 0;
    if (startScan(nullptr)) {
      std::vector<uint8_t> image(static_cast<size_t>(lines) * static_cast<size_t>(lineBytes));
      int32_t got = 0;
      if (readScanData(image.data(), lines, &got, 0)) delivered = got;
    }
    stopScan();
    return delivered;
  }

  // Starts a grey 300 dpi scan of `lines` lines and reads its first block;
  // the lines read.
  int32_t StartAndReadABlock(int32_t lines) const {
    if (!setParameter(1, 300, 40, 0, 120, lines) || !startScan(nullptr)) return -1;
    int32_t resolution = 0, width = 0, lineBytes = 0, total = 0, perBlock = 0;
    if (!getParameter(&resolution, &width, &lineBytes, &total, &perBlock)) return -1;
    std::vector<uint8_t> block(static_cast<size_t>(perBlock) * static_cast<size_t>(lineBytes));
    int32_t got = 0;
    return readScanData(block.data(), perBlock, &got, 0) ? got : -1;
  }
};

// A private temporary directory for the test's cache files.
struct TemporaryDirectory {
  char path[64] = "/tmp/kvrscan-unload-XXXXXX";
  TemporaryDirectory() {
    if (mkdtemp(path) != nullptr) setenv("TMPDIR", path, 1);
  }
  ~TemporaryDirectory() { std::filesystem::remove_all(path); }
};

// Makes sure a host that unloads the library in the middle of a scan, its
// writer thread still reading through libusb, loses nothing but the scan:
// the unload ends it as StopScan does (no thread left, the cache file
// removed, the carriage homed, the lock released) instead of the writer
// running on in unmapped code, and a new load scans again.
TEST(UsbLoadUnload, UnloadMidScanEndsTheScanAndALaterLoadScansAgain) {
  unsetenv("KVRSCAN_SIMULATOR");
  TemporaryDirectory directory;
  kvrsim::usb::UsbTestbed testbed;
  kvrsim::Options options;
  options.vendorId = KVRSCAN_SCANNER_VENDOR_ID;
  options.productId = KVRSCAN_SCANNER_PRODUCT_ID;
  options.logCapacity = 0;
  options.realTime = true;  // the writer is still reading when the host unloads
  auto scanner = std::make_shared<kvrsim::VirtualScanner>(options);
  testbed.Plug(scanner);
  const int threadsBefore = ThreadCount();
  {
    Library library(KVRSCAN_LIBRARY_PATH);
    ASSERT_NE(library.handle, nullptr) << dlerror();
    ASSERT_EQ(library.loadDriver(), 1);
    ASSERT_GT(library.StartAndReadABlock(3000), 0);
    EXPECT_TRUE(HoldsCacheFile(directory.path)) << "the scan's cache file";
    EXPECT_FALSE(scanner->AtHome());
    EXPECT_EQ(dlclose(library.handle), 0);
  }
  EXPECT_FALSE(Loaded(KVRSCAN_LIBRARY_PATH));
  EXPECT_EQ(ThreadCount(), threadsBefore);
  EXPECT_FALSE(HoldsCacheFile(directory.path)) << "the cache file was left";
  EXPECT_TRUE(scanner->AtHome());
  EXPECT_FALSE(scanner->MotorBusy());

  Library again(KVRSCAN_LIBRARY_PATH);
  ASSERT_NE(again.handle, nullptr) << dlerror();
  EXPECT_EQ(again.loadDriver(), 1) << "the unloaded library kept the lock";
  EXPECT_EQ(again.Scan(), 24);
  EXPECT_EQ(dlclose(again.handle), 0);
}

// Makes sure a child that the host forks during a scan and that exits (the
// library's unload runs in it) leaves the parent's cache file, scan and
// device alone: the parent reads the rest of its scan.
TEST(UsbLoadUnload, ForkedChildThatExitsLeavesTheParentsScan) {
  setenv("KVRSCAN_SIMULATOR", "1", 1);
  TemporaryDirectory directory;
  const int threadsBefore = ThreadCount();
  Library library(KVRSCAN_LIBRARY_PATH);
  ASSERT_NE(library.handle, nullptr) << dlerror();
  const int32_t first = library.StartAndReadABlock(538);  // two blocks
  ASSERT_GT(first, 0);
  // The writer has cached both blocks and ended: the child's unload then
  // finds a scan with nothing left to wait for.
  while (ThreadCount() != threadsBefore) usleep(1000);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(HoldsCacheFile(directory.path)) << "the child removed the parent's cache file";
  int32_t resolution = 0, width = 0, lineBytes = 0, total = 0, perBlock = 0;
  ASSERT_EQ(library.getParameter(&resolution, &width, &lineBytes, &total, &perBlock), 1);
  std::vector<uint8_t> rest(static_cast<size_t>(total - first) * static_cast<size_t>(lineBytes));
  int32_t got = 0;
  EXPECT_EQ(library.readScanData(rest.data(), total - first, &got, 0), 1);
  EXPECT_EQ(got, total - first);
  EXPECT_EQ(library.stopScan(), 1);
  EXPECT_FALSE(HoldsCacheFile(directory.path));
  EXPECT_EQ(dlclose(library.handle), 0);
  unsetenv("KVRSCAN_SIMULATOR");
}

TEST(UsbLoadUnload, NoThreadOutlivesTheUnloadedLibraryAndHotplugIsHarmless) {
  unsetenv("KVRSCAN_SIMULATOR");
  // The scanner's cache file goes to a directory of this test's own.
  char directory[] = "/tmp/kvrscan-unload-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  setenv("TMPDIR", directory, 1);

  kvrsim::usb::UsbTestbed testbed;
  kvrsim::Options options;
  options.vendorId = KVRSCAN_SCANNER_VENDOR_ID;
  options.productId = KVRSCAN_SCANNER_PRODUCT_ID;
  options.logCapacity = 0;
  testbed.Plug(std::make_shared<kvrsim::VirtualScanner>(options));
  kvrsim::usb::PublishedDevice& decoy = testbed.AddDecoy(0x1D6B, 0x0002);
  const int threadsBefore = ThreadCount();
  ASSERT_FALSE(Loaded(KVRSCAN_LIBRARY_PATH));

  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    {
      Library library(KVRSCAN_LIBRARY_PATH);
      ASSERT_NE(library.handle, nullptr) << dlerror();
      EXPECT_EQ(library.Scan(), 24);
      EXPECT_GT(ThreadCount(), threadsBefore) << "libusb's event thread runs while loaded";
      EXPECT_TRUE(Loaded("libusb-1.0.so.0"));
      EXPECT_EQ(dlclose(library.handle), 0);
    }
    EXPECT_FALSE(Loaded(KVRSCAN_LIBRARY_PATH)) << "the library stayed in the process";
    EXPECT_FALSE(Loaded("libusb-1.0.so.0")) << "libusb stayed in the process";
    EXPECT_EQ(ThreadCount(), threadsBefore);
    // A hotplug event with nobody listening any more.
    testbed.SendEvent(decoy, "change");
  }
  rmdir(directory);
}

}  // namespace
