// POSIX realisation of the detached thread: std::thread, detached.
#include "platform/Thread.h"

#include <exception>
#include <thread>

namespace kvr::platform {

int StartDetachedThread(ThreadBody body, void* argument) {
  try {
    std::thread(body, argument).detach();
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace kvr::platform
