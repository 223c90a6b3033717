// A mutex the compiler's thread-safety analysis knows (clang's
// -Wthread-safety): members it guards are declared KVR_GUARDED_BY(it), and
// functions that touch them hold a MutexLock or say KVR_REQUIRES(it). Other
// compilers see a plain std::mutex.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KVR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KVR_THREAD_ANNOTATION(x)
#endif

#define KVR_CAPABILITY(name) KVR_THREAD_ANNOTATION(capability(name))
#define KVR_SCOPED_CAPABILITY KVR_THREAD_ANNOTATION(scoped_lockable)
#define KVR_GUARDED_BY(mutex) KVR_THREAD_ANNOTATION(guarded_by(mutex))
#define KVR_REQUIRES(mutex) KVR_THREAD_ANNOTATION(requires_capability(mutex))
#define KVR_EXCLUDES(mutex) KVR_THREAD_ANNOTATION(locks_excluded(mutex))
#define KVR_ACQUIRE(...) KVR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KVR_RELEASE(...) KVR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that touches guarded members while no other thread can: say
// why where it is used.
#define KVR_NO_THREAD_SAFETY_ANALYSIS KVR_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace kvr::platform {

class KVR_CAPABILITY("mutex") Mutex {
 public:
  void lock() KVR_ACQUIRE() { mutex_.lock(); }
  void unlock() KVR_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` for its scope.
class KVR_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) KVR_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() KVR_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// A condition variable waited on with a held Mutex (which the wait releases
// and takes again).
using Condition = std::condition_variable_any;

}  // namespace kvr::platform
