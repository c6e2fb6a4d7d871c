// SPDX-License-Identifier: Apache-2.0
#include "log_device.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "diagnostics.h"
#include "owner_tags.h"
#include "signal_blocker.h"
#include "wire_names.h"

namespace zurevave {
namespace log_device {

std::atomic<Held> g_held{Held{0, kNoDescriptor}};
WriterShard g_writer_shards[kShards];
Mutex g_lock;
Identity g_held_identity{};
uint32_t g_forgotten_generation = 0;  // opens start at generation 1
constexpr Parked kNothingParked{kNoDescriptor, 0, {}, false};
Parked g_parked[kPhases] = {kNothingParked, kNothingParked, kNothingParked, kNothingParked,
                            kNothingParked, kNothingParked, kNothingParked, kNothingParked};
static_assert(kPhases == 8, "one kNothingParked above for each phase");
bool g_wedged = false;
std::atomic<bool> g_forking{false};
std::atomic<pthread_t> g_forking_thread{};
pid_t g_forking_process = 0;
bool g_child_reset = false;
sigset_t g_signals_before_fork;

namespace {

// Sets the lowest number the held descriptor may take. A host that closes its descriptors and
// opens files of its own gets the lowest free numbers first, so ours sits above the few dozen a
// daemon has open, and a stray close() or a low dup2() does not reach it at once. Below 64 it
// stays within the descriptor table a 64-bit Linux process starts with, so the table does not
// grow for it and fork() copies no more of it.
constexpr int kDescriptorFloor = 48;

// Bounds how long an opener that finds every phase parked waits for one to be closed before it
// takes the device for wedged, and sets how often it looks meanwhile. Until then the writers on
// the parked descriptors may only be in flight: slow, or preempted while counted, which 16
// writers on 2 cores do all the time. A write that a sound driver takes, and a preempted writer,
// end well within the grace even on a loaded machine of two cores; only the first record after a
// wedge waits it.
constexpr std::chrono::milliseconds kWedgedGrace{100};
constexpr std::chrono::milliseconds kWedgedRetryInterval{1};

// Keeps opening and closing from being abandoned halfway: a thread cancelled in open() or
// close(), or in a log call after its open, would leave a descriptor open but unrecorded,
// recorded but closed, or a count that is never lowered. Bionic has no cancellation.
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

void ResetChild() ZUREVAVE_REQUIRES(g_lock);

// Tells whether the calling thread is the forking thread (invariant 8), which holds `g_lock`.
bool IsForkingThread() {
  return g_forking.load(std::memory_order_acquire) &&
         pthread_equal(g_forking_thread.load(std::memory_order_relaxed), pthread_self()) != 0;
}

// Holds `g_lock` with every signal blocked and cancellation disabled (invariant 6). Takes no lock
// on the forking thread, which holds it already; in the child, its first use resets the state.
class ZUREVAVE_SCOPED_CAPABILITY StateLock {
 public:
  // Opts out of the analysis, which does not follow a lock taken on a condition.
  StateLock() ZUREVAVE_ACQUIRE(g_lock) ZUREVAVE_NO_THREAD_SAFETY_ANALYSIS
      : locks_(!IsForkingThread()) {
    if (locks_) {
      g_lock.Lock();
    } else if (!g_child_reset && getpid() != g_forking_process) {
      ResetChild();
    }
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock() ZUREVAVE_RELEASE() ZUREVAVE_NO_THREAD_SAFETY_ANALYSIS {
    if (locks_) g_lock.Unlock();
  }

 private:
  const NoCancellation no_cancellation_;
  const SignalBlocker signals_blocked_;
  const bool locks_;
};

Identity IdentityOf(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_rdev), static_cast<uint64_t>(status.st_dev),
          static_cast<uint64_t>(status.st_ino)};
}

// Tells what a number is now, looked at without the lock (invariant 6).
struct NumberNow {
  bool open;
  bool tagged;  // carries the library's owner tag (always, where there are no tags)
  Identity identity;

  bool Is(const Identity& opened) const { return open && tagged && identity == opened; }
};

NumberNow LookAt(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return {false, false, {}};
  return {true, CarriesTag(fd, g_owner_tag), IdentityOf(status)};
}

// Opens the device, moves the descriptor to kDescriptorFloor or above (to the first free number
// above 2 when the descriptor limit is lower), tags it as ours and records its identity. Returns
// a negative number when any of it fails.
int OpenDevice(Identity* identity) ZUREVAVE_REQUIRES(g_lock) {
  int opened;
  do {
    opened = open(kLogDevicePath, O_WRONLY | O_CLOEXEC);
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
  if (fd < 0) return fd;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    close(fd);
    return kNoDescriptor;
  }
  *identity = IdentityOf(status);
  TagOwned(fd, g_owner_tag);
  return fd;
}

bool NoWriterIn(unsigned phase) {
  for (const WriterShard& shard : g_writer_shards) {
    if (shard.writers[phase].load(std::memory_order_seq_cst) != 0) return false;
  }
  return true;
}

// Ends the descriptor parked in `phase`. Closes it if its number is still its identity (`now`,
// looked at after it was parked; then no writer may be left on it). Otherwise forgets it and
// takes our tag, if still there, off the number (invariant 10).
void EndParked(unsigned phase, const NumberNow& now) ZUREVAVE_REQUIRES(g_lock) {
  Parked& parked = g_parked[phase];
  if (now.Is(parked.identity)) {
    CloseOwned(parked.fd, g_owner_tag);
  } else {
    UntagIfOwned(parked.fd, g_owner_tag);
  }
  parked = kNothingParked;
  g_wedged = false;
}

// Finds the generation for the next open: the first after `last` whose phase has nothing parked.
// Returns false when every phase has; their last leavers end those, after checking them.
bool NextGeneration(uint32_t last, uint32_t* next) ZUREVAVE_REQUIRES(g_lock) {
  for (uint32_t generation = last + 1; generation != last + 1 + kPhases; ++generation) {
    if (g_parked[generation % kPhases].fd == kNoDescriptor) {
      *next = generation;
      return true;
    }
  }
  return false;
}

// Tells what became of a descriptor whose write failed.
enum class Settled { kDropped, kForgotten };

// Takes `failed` out of the state unless another writer that saw it fail has. Parks it while its
// number is checked, then closes it (once its last writer has left) if the number is still the
// device, or forgets it if not. A writer that finds it taken drops its record, unless it was
// forgotten: then that record goes out again as well.
Settled Settle(Held failed) ZUREVAVE_EXCLUDES(g_lock) {
  const unsigned phase = PhaseOf(failed);
  {
    const StateLock lock;
    if (g_held.load(std::memory_order_relaxed) != failed) {
      return failed.generation == g_forgotten_generation ? Settled::kForgotten : Settled::kDropped;
    }
    g_held.store({failed.generation, kNoDescriptor}, std::memory_order_seq_cst);
    g_parked[phase] = {failed.fd, failed.generation, g_held_identity, /*checking=*/true};
  }
  const NumberNow now = LookAt(failed.fd);
  const StateLock lock;
  Parked& parked = g_parked[phase];
  parked.checking = false;
  if (now.Is(parked.identity)) {
    if (NoWriterIn(phase)) EndParked(phase, now);
    return Settled::kDropped;
  }
  // Writers still on the number only delay the close of a later descriptor on this phase.
  EndParked(phase, now);
  g_forgotten_generation = failed.generation;
  return Settled::kForgotten;
}

// Resets the state in the forked child before anything else uses it (invariant 8).
void ResetChild() {
  for (WriterShard& shard : g_writer_shards) {
    for (std::atomic<int64_t>& writers : shard.writers) writers.store(0, std::memory_order_relaxed);
  }
  for (unsigned phase = 0; phase < kPhases; ++phase) {
    if (g_parked[phase].fd != kNoDescriptor) EndParked(phase, LookAt(g_parked[phase].fd));
  }
  g_wedged = false;
  g_child_reset = true;
}

void BeforeFork() ZUREVAVE_ACQUIRE(g_lock) {
  sigset_t previous;
  BlockAllSignals(&previous);
  g_lock.Lock();
  g_signals_before_fork = previous;
  g_forking_process = getpid();
  g_child_reset = false;
  g_forking_thread.store(pthread_self(), std::memory_order_relaxed);
  g_forking.store(true, std::memory_order_release);
}

void EndFork() ZUREVAVE_RELEASE(g_lock) {
  g_forking.store(false, std::memory_order_relaxed);
  const sigset_t previous = g_signals_before_fork;
  g_lock.Unlock();
  RestoreSignals(previous);
}

void AfterForkInParent() ZUREVAVE_RELEASE(g_lock) { EndFork(); }

void AfterForkInChild() ZUREVAVE_RELEASE(g_lock) {
  if (!g_child_reset) ResetChild();
  EndFork();
}

// Registers the fork handlers at load, before any descriptor can exist. The library is linked
// never to be unloaded (-z nodelete), so the handlers always point into mapped code.
[[maybe_unused]] const int g_fork_handlers =
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);

}  // namespace

const uint64_t g_owner_tag = OwnerTagFor(&g_held);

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
        Identity identity{};
        const int fd = OpenDevice(&identity);
        if (fd < 0) {
          held.fd = kNoDescriptor;
        } else {
          held = {generation, fd};
          g_held_identity = identity;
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
    Log(Diagnostic::kDeviceWedged);
    return held;
  }
  Log(Diagnostic::kDeviceOpened, held.fd);
  if (!held.holds()) Log(Diagnostic::kDeviceOpenFailed);
  return held;
}

void CloseIfLastWriter(unsigned phase) {
  int fd;
  {
    const StateLock lock;
    Parked& parked = g_parked[phase];
    if (parked.fd == kNoDescriptor || parked.checking || !NoWriterIn(phase)) return;
    parked.checking = true;
    fd = parked.fd;
  }
  const NumberNow now = LookAt(fd);
  const StateLock lock;
  g_parked[phase].checking = false;
  if (NoWriterIn(phase)) EndParked(phase, now);
}

ssize_t WriteAgainWhileInterrupted(int fd, std::string_view record) {
  for (unsigned attempt = 1; errno == EINTR && attempt < kWriteAttempts; ++attempt) {
    const ssize_t written = write(fd, record.data(), record.size());
    if (written >= 0) return written;
  }
  return -errno;
}

void AfterFailedWrite(Held used, std::string_view record) {
  if (Settle(used) == Settled::kDropped) return;
  const Attempt again = WriteOnce(record);
  if (again.result <= 0 && again.used.holds()) Settle(again.used);
}

}  // namespace log_device
}  // namespace zurevave
