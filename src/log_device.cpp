// SPDX-License-Identifier: Apache-2.0
#include "log_device.h"

#include <android/log.h>
#include <fcntl.h>
#include <pthread.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace zurevave {
namespace log_device {

std::atomic<Held> g_held{Held{0, kNoDescriptor}};
WriterShard g_writer_shards[kShards];

namespace {

constexpr char kDevicePath[] = "/dev/userlog_point";

// How long an opener waits before it looks again for a phase without a parked descriptor.
constexpr std::chrono::milliseconds kPhaseRetryInterval{1};

std::mutex g_open_close_mutex;

// Dropped descriptors that writers were still using, by phase. Guarded by g_open_close_mutex.
constexpr std::array<int, kPhases> NoneParked() {
  std::array<int, kPhases> parked{};
  parked.fill(kNoDescriptor);
  return parked;
}
std::array<int, kPhases> g_parked = NoneParked();

// Opening and closing are not abandoned halfway: a thread cancelled in open() or close() would
// leave a descriptor open but unrecorded, or recorded but closed. Bionic has no cancellation.
class NoCancellation {
 public:
#if defined(__BIONIC__)
  NoCancellation() = default;
#else
  NoCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  ~NoCancellation() { pthread_setcancelstate(previous_, nullptr); }

 private:
  int previous_;
#endif
};

int OpenDevice() {
  int fd;
  do {
    fd = open(kDevicePath, O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool NoWriterIn(unsigned phase) {
  for (const WriterShard& shard : g_writer_shards) {
    if (shard.writers[phase].load(std::memory_order_seq_cst) != 0) return false;
  }
  return true;
}

// With g_open_close_mutex held.
void CloseParkedIfNoWriter(unsigned phase) {
  const int fd = g_parked[phase];
  if (fd == kNoDescriptor || !NoWriterIn(phase)) return;
  g_parked[phase] = kNoDescriptor;
  close(fd);
}

// With g_open_close_mutex held: the generation for the next open, the first after `last` whose
// phase has nothing parked (closing what has no writer left on the way).
std::optional<uint32_t> NextGeneration(uint32_t last) {
  for (uint32_t generation = last + 1; generation != last + 1 + kPhases; ++generation) {
    const unsigned phase = generation % kPhases;
    CloseParkedIfNoWriter(phase);
    if (g_parked[phase] == kNoDescriptor) return generation;
  }
  return std::nullopt;
}

void BeforeFork() { g_open_close_mutex.lock(); }

void AfterForkInParent() { g_open_close_mutex.unlock(); }

void AfterForkInChild() {
  for (WriterShard& shard : g_writer_shards) {
    for (std::atomic<long>& writers : shard.writers) writers.store(0, std::memory_order_relaxed);
  }
  for (int& fd : g_parked) {
    if (fd != kNoDescriptor) close(fd);
    fd = kNoDescriptor;
  }
  g_open_close_mutex.unlock();
}

// Registered when the library is loaded, before any descriptor can exist; the C library drops
// the handlers when the library is unloaded.
[[maybe_unused]] const int g_fork_handlers =
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);

}  // namespace

Held OpenCounted(WriterShard& shard) {
  Held held;
  {
    const NoCancellation no_cancellation;
    std::unique_lock lock(g_open_close_mutex);
    held = g_held.load(std::memory_order_relaxed);
    std::optional<uint32_t> generation;
    while (!held.holds() && !(generation = NextGeneration(held.generation))) {
      // Every phase has a dropped descriptor that a write, blocked in the driver, still uses.
      lock.unlock();
      std::this_thread::sleep_for(kPhaseRetryInterval);
      lock.lock();
      held = g_held.load(std::memory_order_relaxed);
    }
    if (held.holds()) {  // opened by another thread meanwhile
      shard.writers[PhaseOf(held)].fetch_add(1, std::memory_order_seq_cst);
      return held;
    }
    const int fd = OpenDevice();
    if (fd < 0) {
      held.fd = fd;
    } else {
      held = {*generation, fd};
      shard.writers[PhaseOf(held)].fetch_add(1, std::memory_order_seq_cst);
      g_held.store(held, std::memory_order_seq_cst);
    }
  }
  __android_log_print(ANDROID_LOG_DEBUG, nullptr, "userlog fd :%d", held.fd);
  if (!held.holds()) __android_log_print(ANDROID_LOG_ERROR, nullptr, "open userlog_point error!");
  return held;
}

void CloseIfLastWriter(unsigned phase) {
  const NoCancellation no_cancellation;
  const std::lock_guard lock(g_open_close_mutex);
  CloseParkedIfNoWriter(phase);
}

void Drop(Held failed) {
  const NoCancellation no_cancellation;
  const std::lock_guard lock(g_open_close_mutex);
  if (g_held.load(std::memory_order_relaxed) != failed) return;
  g_held.store({failed.generation, kNoDescriptor}, std::memory_order_seq_cst);
  g_parked[PhaseOf(failed)] = failed.fd;
  CloseParkedIfNoWriter(PhaseOf(failed));
}

}  // namespace log_device
}  // namespace zurevave
