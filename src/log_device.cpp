// SPDX-License-Identifier: Apache-2.0
#include "log_device.h"

#include <android/log.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "signal_blocker.h"

namespace zurevave {
namespace log_device {

std::atomic<Held> g_held{Held{0, kNoDescriptor}};
WriterShard g_writer_shards[kShards];
Mutex g_lock;
int g_parked[kPhases] = {kNoDescriptor, kNoDescriptor, kNoDescriptor, kNoDescriptor,
                         kNoDescriptor, kNoDescriptor, kNoDescriptor, kNoDescriptor};
static_assert(kPhases == 8, "one kNoDescriptor above for each phase");
sigset_t g_signals_before_fork;
bool g_wedged = false;

namespace {

constexpr char kDevicePath[] = "/dev/userlog_point";
constexpr char kWedgedLine[] = "userlog_point writes stuck in the driver, record dropped!";

// The lowest number the held descriptor may take. A host that closes its descriptors and then
// opens files of its own gets the lowest free numbers first, so ours sits above the few dozen
// that a daemon has open, and a stray close() or a low dup2() does not reach it at once. Below
// 64 it stays within the descriptor table that a 64-bit Linux process starts with: the table
// does not grow for it, and fork() copies no more of it.
constexpr int kDescriptorFloor = 48;

// How long an opener that finds every phase parked waits for one to be closed before it takes
// the device for wedged, and how often it looks meanwhile. A write that a sound driver takes,
// and a writer preempted while counted, end well within the grace even on a loaded machine of
// two cores; only the first record after a wedge waits it.
constexpr std::chrono::milliseconds kWedgedGrace{100};
constexpr std::chrono::milliseconds kWedgedRetryInterval{1};

// Opening and closing are not abandoned halfway: a thread cancelled in open() or close(), or
// in a log call after its open, would leave a descriptor open but unrecorded, recorded but
// closed, or a count that is never lowered. Bionic has no cancellation.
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

// `g_lock` held, with every signal blocked and cancellation disabled (invariant 6).
class ZUREVAVE_SCOPED_CAPABILITY StateLock {
 public:
  StateLock() ZUREVAVE_ACQUIRE(g_lock) : lock_(g_lock) {}
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock() ZUREVAVE_RELEASE() = default;

 private:
  const NoCancellation no_cancellation_;
  const SignalBlocker signals_blocked_;
  const MutexLock lock_;
};

// A host program may define the two functions itself, as a test does: the lookup takes the first
// definition in the process.
OwnerTags LookUpOwnerTags() noexcept {
  OwnerTags tags;
  tags.exchange =
      reinterpret_cast<ExchangeOwnerTag>(dlsym(RTLD_DEFAULT, "android_fdsan_exchange_owner_tag"));
  tags.close = reinterpret_cast<CloseWithTag>(dlsym(RTLD_DEFAULT, "android_fdsan_close_with_tag"));
  tags.get = reinterpret_cast<GetOwnerTag>(dlsym(RTLD_DEFAULT, "android_fdsan_get_owner_tag"));
  if (tags.exchange == nullptr || tags.close == nullptr || tags.get == nullptr) return {};
  // A generic owner (type 0 in the top byte) named by the address of the library's state.
  constexpr uint64_t kOwnerValueMask = (uint64_t{1} << 56) - 1;
  tags.tag = reinterpret_cast<uintptr_t>(&g_held) & kOwnerValueMask;
  return tags;
}

void CloseOwned(int fd) {
  if (g_owner_tags.close != nullptr) {
    g_owner_tags.close(fd, g_owner_tags.tag);
  } else {
    close(fd);
  }
}

// Opens the device, moves the descriptor to kDescriptorFloor or above (to the first free number
// above 2 when the descriptor limit is lower), and tags it as ours; a negative number when any
// of it fails. With `g_lock` held.
int OpenDevice() ZUREVAVE_REQUIRES(g_lock) {
  int opened;
  do {
    opened = open(kDevicePath, O_WRONLY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return opened;
  int fd = opened;
  if (fd < kDescriptorFloor) {
    fd = fcntl(opened, F_DUPFD_CLOEXEC, kDescriptorFloor);
    if (fd < 0 && opened <= STDERR_FILENO) fd = fcntl(opened, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (fd < 0) {
      fd = opened > STDERR_FILENO ? opened : kNoDescriptor;
    }
    if (fd != opened) close(opened);
  }
  if (fd >= 0 && g_owner_tags.exchange != nullptr) g_owner_tags.exchange(fd, 0, g_owner_tags.tag);
  return fd;
}

bool NoWriterIn(unsigned phase) {
  for (const WriterShard& shard : g_writer_shards) {
    if (shard.writers[phase].load(std::memory_order_seq_cst) != 0) return false;
  }
  return true;
}

void CloseParkedIfNoWriter(unsigned phase) ZUREVAVE_REQUIRES(g_lock) {
  const int fd = g_parked[phase];
  if (fd == kNoDescriptor || !NoWriterIn(phase)) return;
  g_parked[phase] = kNoDescriptor;
  g_wedged = false;
  CloseOwned(fd);
}

// The generation for the next open, the first after `last` whose phase has nothing parked
// (closing what has no writer left on the way); false when the device is wedged.
bool NextGeneration(uint32_t last, uint32_t* next) ZUREVAVE_REQUIRES(g_lock) {
  for (uint32_t generation = last + 1; generation != last + 1 + kPhases; ++generation) {
    const unsigned phase = generation % kPhases;
    CloseParkedIfNoWriter(phase);
    if (g_parked[phase] == kNoDescriptor) {
      *next = generation;
      return true;
    }
  }
  return false;
}

// Forgets `failed` and closes it once its last writer has left; only the first of the writers
// that saw it fail does this.
void Drop(Held failed) ZUREVAVE_EXCLUDES(g_lock) {
  const StateLock lock;
  if (g_held.load(std::memory_order_relaxed) != failed) return;
  g_held.store({failed.generation, kNoDescriptor}, std::memory_order_seq_cst);
  g_parked[PhaseOf(failed)] = failed.fd;
  CloseParkedIfNoWriter(PhaseOf(failed));
}

// Forgets `failed` without closing it: the number is no longer ours.
void Forget(Held failed) ZUREVAVE_EXCLUDES(g_lock) {
  const StateLock lock;
  if (g_held.load(std::memory_order_relaxed) != failed) return;
  g_held.store({failed.generation, kNoDescriptor}, std::memory_order_seq_cst);
  // A close() by the host leaves our tag on the number, where the host's next file or our next
  // descriptor would find it; another owner's tag is not ours to change.
  if (g_owner_tags.get != nullptr && g_owner_tags.get(failed.fd) == g_owner_tags.tag) {
    g_owner_tags.exchange(failed.fd, g_owner_tags.tag, 0);
  }
}

void BeforeFork() ZUREVAVE_ACQUIRE(g_lock) {
  sigset_t previous;
  BlockAllSignals(&previous);
  g_lock.Lock();
  g_signals_before_fork = previous;
}

void AfterForkInParent() ZUREVAVE_RELEASE(g_lock) {
  const sigset_t previous = g_signals_before_fork;
  g_lock.Unlock();
  RestoreSignals(previous);
}

void AfterForkInChild() ZUREVAVE_RELEASE(g_lock) {
  for (WriterShard& shard : g_writer_shards) {
    for (std::atomic<int64_t>& writers : shard.writers) writers.store(0, std::memory_order_relaxed);
  }
  for (int& fd : g_parked) {
    if (fd != kNoDescriptor) CloseOwned(fd);
    fd = kNoDescriptor;
  }
  g_wedged = false;
  const sigset_t previous = g_signals_before_fork;
  g_lock.Unlock();
  RestoreSignals(previous);
}

// Registered when the library is loaded, before any descriptor can exist. The library is linked
// never to be unloaded (-z nodelete), so the handlers always point into mapped code.
[[maybe_unused]] const int g_fork_handlers =
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);

}  // namespace

const OwnerTags g_owner_tags = LookUpOwnerTags();

Held OpenCounted(WriterShard& shard) {
  const NoCancellation no_cancellation;  // until the caller is a complete writer (invariant 7)
  Held held;
  bool wedged = false;
  std::chrono::steady_clock::time_point grace_end{};
  for (;;) {
    {
      const StateLock lock;
      held = g_held.load(std::memory_order_relaxed);
      uint32_t generation = 0;
      if (held.holds()) {  // opened by another thread meanwhile
        shard.writers[PhaseOf(held)].fetch_add(1, std::memory_order_seq_cst);
        return held;
      }
      if (NextGeneration(held.generation, &generation)) {
        const int fd = OpenDevice();
        if (fd < 0) {
          held.fd = kNoDescriptor;
        } else {
          held = {generation, fd};
          shard.writers[PhaseOf(held)].fetch_add(1, std::memory_order_seq_cst);
          g_held.store(held, std::memory_order_seq_cst);
        }
        break;
      }
      // Every phase parked: in flight, or wedged (invariant 5).
      const auto now = std::chrono::steady_clock::now();
      if (grace_end == std::chrono::steady_clock::time_point{}) grace_end = now + kWedgedGrace;
      if (g_wedged || now >= grace_end) {
        g_wedged = true;
        wedged = true;
        break;
      }
    }
    std::this_thread::sleep_for(kWedgedRetryInterval);
  }
  if (wedged) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s", kWedgedLine);
    return held;
  }
  __android_log_print(ANDROID_LOG_DEBUG, nullptr, "userlog fd :%d", held.fd);
  if (!held.holds()) __android_log_print(ANDROID_LOG_ERROR, nullptr, "open userlog_point error!");
  return held;
}

void CloseIfLastWriter(unsigned phase) {
  const StateLock lock;
  CloseParkedIfNoWriter(phase);
}

ssize_t WriteAgainWhileInterrupted(int fd, std::string_view record) {
  for (unsigned attempt = 1; errno == EINTR && attempt < kWriteAttempts; ++attempt) {
    const ssize_t written = write(fd, record.data(), record.size());
    if (written >= 0) return written;
  }
  return -errno;
}

void AfterFailedWrite(Held used, ssize_t result, std::string_view record) {
  if (result != -EBADF) {
    Drop(used);
    return;
  }
  Forget(used);
  const Attempt again = WriteOnce(record);
  if (again.result > 0 || !again.used.holds()) return;
  if (again.result == -EBADF) {
    Forget(again.used);
  } else {
    Drop(again.used);
  }
}

}  // namespace log_device
}  // namespace zurevave
