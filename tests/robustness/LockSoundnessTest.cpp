// The instance lock against a client of another user: while this process
// holds it, a process running as another user cannot claim it, and can
// once it is released. (A holder killed with SIGKILL is covered by the
// instance lock tests.)
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "api/InstanceLock.h"
#include "api/Library.h"
#include "api/LibraryState.h"
#include "support/SimulatorTest.h"

namespace {

constexpr uid_t kNobody = 65534;

TEST(LockSoundness, AnotherUserCannotClaimTheHeldLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  kvr::ResetLibraryForTests();
  kvr::SetInstanceLockNameForTests(kvrtest::TestLockName());
  ASSERT_EQ(kvr::LoadDriver(), 1);

  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's copy of the holder's descriptor goes first: the claim
    // below must meet the parent's lock, not its own inherited one.
    kvr::ReleaseLock(kvr::TheLibrary().lock);
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0 || getuid() != kNobody) _exit(20);
    char claims[2];
    claims[0] = static_cast<char>(kvr::LoadDriver());
    if (claims[0] == 1) kvr::FreeDriver();
    (void)!write(toParent[1], claims, 1);
    char released = 0;
    if (read(toChild[0], &released, 1) != 1) _exit(21);
    claims[1] = static_cast<char>(kvr::LoadDriver());
    (void)!write(toParent[1], claims + 1, 1);
    _exit(0);
  }
  char whileHeld = -1, afterRelease = -1;
  ASSERT_EQ(read(toParent[0], &whileHeld, 1), 1) << "the child could not become nobody";
  EXPECT_EQ(whileHeld, 0) << "another user claimed the lock this process holds";
  EXPECT_EQ(kvr::FreeDriver(), 1);
  const char released = 1;
  ASSERT_EQ(write(toChild[1], &released, 1), 1);
  ASSERT_EQ(read(toParent[0], &afterRelease, 1), 1);
  EXPECT_EQ(afterRelease, 1) << "another user cannot claim the lock even when it is free";
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
  kvr::ResetLibraryForTests();
}

}  // namespace
