// SPDX-License-Identifier: Apache-2.0
#include "watchdog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zurevave_test {

// Starts a thread that sleeps until the destructor sets done_ or the deadline passes, and in the
// latter case ends the whole process.
Watchdog::Watchdog(const char* waiting_for) : waiting_for_(waiting_for) {
  const int error = pthread_create(
      &thread_, nullptr,
      [](void* self) -> void* {
        static_cast<Watchdog*>(self)->Run();
        return nullptr;
      },
      this);
  if (error != 0) std::abort();
}

Watchdog::~Watchdog() {
  {
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  ended_.notify_one();
  // Run() uses mutex_ and ended_, so it must return before they are destroyed.
  pthread_join(thread_, nullptr);
}

void Watchdog::Run() {
  std::unique_lock lock(mutex_);
  // Testing done_ before sleeping catches a destructor that got the lock first.
  if (ended_.wait_for(lock, kWatchdogDeadline, [this] { return done_; })) return;
  std::fprintf(stderr, "watchdog: %s: still waiting for %s after %lld s\n",
               ::testing::UnitTest::GetInstance()->current_test_info()->name(), waiting_for_,
               static_cast<long long>(kWatchdogDeadline.count()));
  std::fflush(stderr);
  // Skips exit handlers and static destructors, since the stuck threads still run.
  _exit(1);
}

}  // namespace zurevave_test
