// SPDX-License-Identifier: Apache-2.0
// Internal: a mutex, a scoped lock and a condition variable whose use clang checks
// (-Wthread-safety), and the annotations for the state they guard: the library's guard and the
// emulator's state. Other compilers see plain code.

#ifndef ZUREVAVE_SRC_SHARED_ANNOTATED_MUTEX_H_
#define ZUREVAVE_SRC_SHARED_ANNOTATED_MUTEX_H_

#include <chrono>
#include <condition_variable>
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

// std::mutex with the annotations that libstdc++ does not give it (libc++ gives them only to a
// build that defines _LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS, which this one does not ask of its
// consumers).
class ZUREVAVE_CAPABILITY("mutex") Mutex {
 public:
  friend class CondVar;  // waits with the std::mutex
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

// A condition variable for a Mutex, which the waiter holds: the wait lets go of it and takes it
// again before it returns. A wake-up may be spurious: the waiter looks at its condition again.
class CondVar {
 public:
  // Waits for a notification until `deadline`; returns false once the deadline has passed.
  bool WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline)
      ZUREVAVE_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool notified = condition_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }
  void Wait(Mutex& mutex) ZUREVAVE_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    condition_.wait(lock);
    lock.release();
  }
  void NotifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_SHARED_ANNOTATED_MUTEX_H_
