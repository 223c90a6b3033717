// The main of every test executable: the process is isolated before the
// first test runs, so also before its first scan.
#include <gtest/gtest.h>

#include "support/TestProcess.h"

int main(int argc, char** argv) {
  kvrtest::IsolateTestProcess();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
