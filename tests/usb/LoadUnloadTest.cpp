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

struct Library {
  void* handle = nullptr;
  decltype(&SetParameter) setParameter = nullptr;
  decltype(&GetParameter) getParameter = nullptr;
  decltype(&StartScan) startScan = nullptr;
  decltype(&ReadScanData) readScanData = nullptr;
  decltype(&StopScan) stopScan = nullptr;

  explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) return;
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
};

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
