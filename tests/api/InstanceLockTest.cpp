// The instance lock across processes, and the exports that consult it.
#include "api/InstanceLock.h"
#include "api/Library.h"

#include <KVRScanSDK.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "device/links/LinkBackend.h"
#include "support/SimulatorTest.h"

namespace {

// Runs `body` in another process and returns its exit code (its result).
// The child forgets the lock record it inherited (without closing it), so it
// claims as a separate client would, against the machine-wide lock.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    kvr::TheLibrary().lock = kvr::InstanceLock{};
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using InstanceLockTest = kvrtest::SimulatorTest;

// A second claim in the same module fails and keeps the lock held; freeing
// without holding is fine.
TEST_F(InstanceLockTest, ClaimTwiceInOneModule) {
  EXPECT_EQ(FreeDriver(), 1);
  EXPECT_EQ(LoadDriver(), 1);
  EXPECT_EQ(LoadDriver(), 0);
  EXPECT_EQ(InChild([] { return LoadDriver(); }), 0);
  EXPECT_EQ(FreeDriver(), 1);
  EXPECT_EQ(InChild([] { return LoadDriver(); }), 1);
}

// Another process's claim fails while this one holds the lock and succeeds
// once it is freed, or once the holder has ended, also when it was killed.
TEST_F(InstanceLockTest, OtherProcessAndDeadHolder) {
  ASSERT_EQ(LoadDriver(), 1);
  EXPECT_EQ(InChild([] { return LoadDriver(); }), 0);
  ASSERT_EQ(FreeDriver(), 1);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const char claimed = static_cast<char>(LoadDriver());
    (void)!write(ready[1], &claimed, 1);
    pause();
    _exit(0);
  }
  char claimed = 0;
  ASSERT_EQ(read(ready[0], &claimed, 1), 1);
  ASSERT_EQ(claimed, 1);
  EXPECT_EQ(LoadDriver(), 0);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(LoadDriver(), 1);
  close(ready[0]);
  close(ready[1]);
}

// GetKeyStatus: 255 and no device traffic while a client holds the lock; a
// pending key report delivered; none within 50 ms leaves the byte alone; no
// scanner gives 0 with the byte unchanged; a null pointer gives 0.
TEST_F(InstanceLockTest, GetKeyStatus) {
  kvrtest::ScopedFakeClock clock(1);
  uint8_t key = 9;
  ASSERT_EQ(LoadDriver(), 1);
  MarkLog();
  EXPECT_EQ(GetKeyStatus(&key), 0);
  EXPECT_EQ(key, 255);
  EXPECT_TRUE(LogSinceMark().empty());
  ASSERT_EQ(FreeDriver(), 1);

  key = 9;
  EXPECT_EQ(GetKeyStatus(&key), 1);
  EXPECT_EQ(key, 9);
  scanner->PressKey(0x42);
  EXPECT_EQ(GetKeyStatus(&key), 1);
  EXPECT_EQ(key, 0x42);
  // The probe claim was released again: the lock is free.
  EXPECT_EQ(LoadDriver(), 1);
  ASSERT_EQ(FreeDriver(), 1);

  EXPECT_EQ(GetKeyStatus(nullptr), 0);
  scanner->Unplug();
  key = 9;
  EXPECT_EQ(GetKeyStatus(&key), 0);
  EXPECT_EQ(key, 9);
}

// TestEntry opens and closes with code 1 whether or not a scanner is there,
// and does nothing for other codes; _Close always succeeds.
TEST_F(InstanceLockTest, TestEntryAndClose) {
  MarkLog();
  EXPECT_EQ(TestEntry(0), 0);
  EXPECT_EQ(TestEntry(2), 0);
  EXPECT_TRUE(LogSinceMark().empty());
  EXPECT_EQ(TestEntry(1), 1);
  EXPECT_FALSE(LogSinceMark().empty());
  scanner->Unplug();
  EXPECT_EQ(TestEntry(1), 1);
  EXPECT_EQ(_Close(), 1);
  EXPECT_EQ(_Close(), 1);
}

// Null output pointers are refused before anything is touched.
TEST_F(InstanceLockTest, NullPointersAreRefused) {
  int32_t v = 0;
  EXPECT_EQ(GetParameter(nullptr, &v, &v, &v, &v), 0);
  EXPECT_EQ(GetParameter(&v, &v, &v, &v, nullptr), 0);
  EXPECT_EQ(ReadScanData(nullptr, 1, &v, 0), 0);
  uint8_t line[4];
  EXPECT_EQ(ReadScanData(line, 1, nullptr, 0), 0);
}

}  // namespace
