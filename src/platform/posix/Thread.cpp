// POSIX realisation of the joinable thread: std::thread.
#include "platform/Thread.h"

#include <exception>
#include <memory>
#include <thread>

namespace kvr::platform {

int StartThread(ThreadBody body, void* argument, ThreadHandle* thread) {
  try {
    // std::thread throws when the system can't start a thread; the assignment is then skipped, so
    // the handle keeps its previous value.
    thread->native = new std::thread(body, argument);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

void JoinThread(ThreadHandle& thread) {
  // The unique_ptr deletes the std::thread object after the join; destroying it while still
  // joinable would terminate the process.
  std::unique_ptr<std::thread> running(static_cast<std::thread*>(thread.native));
  thread.native = nullptr;
  if (running && running->joinable()) running->join();
}

void LeaveThread(ThreadHandle& thread) {
  std::unique_ptr<std::thread> running(static_cast<std::thread*>(thread.native));
  thread.native = nullptr;
  if (running && running->joinable()) running->detach();
}

}  // namespace kvr::platform
