// kvrscan_isolated_run <program> [arguments...]: runs a test command that
// uses the machine-wide instance lock (a built program, a script, a host
// application) as the test executables run: in a network namespace of its
// own where the system offers one, with a temporary-files directory of its
// own, removed afterwards. Exits with the command's status.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/TestProcess.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s program [arguments...]\n", argv[0]);
    return 2;
  }
  kvrtest::IsolateTestProcess();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 2;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
