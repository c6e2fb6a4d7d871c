// SPDX-License-Identifier: Apache-2.0
// A bound on how long a test may wait for its own threads.

#ifndef ZUREVAVE_TESTS_WATCHDOG_H_
#define ZUREVAVE_TESTS_WATCHDOG_H_

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zurevave_test {

// Ends the test program, saying what it waited for, when its scope has not ended within
// kWatchdogDeadline: a test that hangs fails within seconds, not at CTest's timeout.
class Watchdog {
 public:
  static constexpr std::chrono::seconds kWatchdogDeadline{30};

  explicit Watchdog(const char* waiting_for);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog();

 private:
  void Run();

  const char* const waiting_for_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  // Not a std::thread: its start state is a heap block owned by the new thread, and in a child
  // forked while the thread runs (OwnerTagsFollowTheDescriptor) nothing owns that block: memcheck
  // reports it lost at the child's exit.
  pthread_t thread_;
};

}  // namespace zurevave_test

#endif  // ZUREVAVE_TESTS_WATCHDOG_H_
