// SPDX-License-Identifier: Apache-2.0
// Internal: a mutex and a scoped lock whose use clang checks (-Wthread-safety), and the
// annotations for the state they guard. Other compilers see plain code.

#ifndef ZUREVAVE_SRC_ANNOTATED_MUTEX_H_
#define ZUREVAVE_SRC_ANNOTATED_MUTEX_H_

#include <mutex>

#if defined(__clang__)
#define ZUREVAVE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZUREVAVE_THREAD_ANNOTATION(x)
#endif

#define ZUREVAVE_CAPABILITY(name) ZUREVAVE_THREAD_ANNOTATION(capability(name))
#define ZUREVAVE_SCOPED_CAPABILITY ZUREVAVE_THREAD_ANNOTATION(scoped_lockable)
#define ZUREVAVE_GUARDED_BY(mutex) ZUREVAVE_THREAD_ANNOTATION(guarded_by(mutex))
#define ZUREVAVE_REQUIRES(...) ZUREVAVE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZUREVAVE_ACQUIRE(...) ZUREVAVE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZUREVAVE_RELEASE(...) ZUREVAVE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZUREVAVE_TRY_ACQUIRE(...) ZUREVAVE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZUREVAVE_EXCLUDES(...) ZUREVAVE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZUREVAVE_NO_THREAD_SAFETY_ANALYSIS ZUREVAVE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zurevave {

// std::mutex with the annotations that neither libstdc++ nor libc++ 16 gives it.
class ZUREVAVE_CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ZUREVAVE_ACQUIRE() { mutex_.lock(); }
  void Unlock() ZUREVAVE_RELEASE() { mutex_.unlock(); }
  bool TryLock() ZUREVAVE_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` from construction to destruction.
class ZUREVAVE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ZUREVAVE_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() ZUREVAVE_RELEASE() { mutex_.Unlock(); }

 private:
  Mutex& mutex_;
};

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_ANNOTATED_MUTEX_H_
