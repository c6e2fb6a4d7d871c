// SPDX-License-Identifier: Apache-2.0
#include "log_device.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>  // TEMP_FAILURE_RETRY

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
constexpr Parked kNothingParked{kNoDescriptor, 0, {}};
Parked g_parked[kPhases] = {kNothingParked, kNothingParked, kNothingParked, kNothingParked,
                            kNothingParked, kNothingParked, kNothingParked, kNothingParked};
static_assert(kPhases == 8, "one kNothingParked above for each phase");
bool g_wedged = false;
std::atomic<bool> g_forking{false};
std::atomic<pthread_t> g_forking_thread{};
unsigned g_fork_depth = 0;
ForkLevel g_fork_levels[kForkLevels] = {};
sigset_t g_signals_before_fork;

namespace {

// The delivery test's own build of the sources (never installed) sets a relative name here, a
// FIFO that the test makes without root.
#ifndef ZUREVAVE_TEST_DEVICE_PATH
constexpr const auto& kDevicePath = kLogDevicePath;
#else
constexpr char kDevicePath[] = ZUREVAVE_TEST_DEVICE_PATH;
#endif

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

// Bounds how long an opener on another thread waits for the lock while a fork holds it
// (invariant 9), and sets how often it tries meanwhile. An ordinary fork holds the lock for the
// kernel's copy of the process (milliseconds for a few GiB mapped) and the fork handlers: a
// second is well beyond it, so openers during an ordinary fork still deliver.
constexpr std::chrono::milliseconds kForkWait{1000};
constexpr std::chrono::microseconds kForkRetryInterval{100};

// Keeps opening and closing from being abandoned halfway: a thread cancelled in open() or
// close(), or in a log call after its open, would leave a descriptor open but unrecorded,
// recorded but closed, or a count that is never lowered. Bionic has no cancellation: there
// (ZUREVAVE_THREAD_CANCELLATION 0, which the tests also set to compile that branch on other C
// libraries) neither this class nor any object of it exists.
#if !defined(ZUREVAVE_THREAD_CANCELLATION)
#if defined(__BIONIC__)
#define ZUREVAVE_THREAD_CANCELLATION 0
#else
#define ZUREVAVE_THREAD_CANCELLATION 1
#endif
#endif
#if ZUREVAVE_THREAD_CANCELLATION
class NoCancellation {
 public:
  NoCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  ~NoCancellation() { pthread_setcancelstate(previous_, nullptr); }

 private:
  int previous_;
};
#endif

void ResetChild() ZUREVAVE_REQUIRES(g_lock);

// Tells whether the calling thread is the forking thread (invariant 8), which holds `g_lock`.
bool IsForkingThread() {
  return g_forking.load(std::memory_order_acquire) &&
         pthread_equal(g_forking_thread.load(std::memory_order_relaxed), pthread_self()) != 0;
}

ForkLevel& ForkLevelNow() ZUREVAVE_REQUIRES(g_lock) {
  return g_fork_levels[g_fork_depth < kForkLevels ? g_fork_depth : kForkLevels - 1];
}

// Takes `g_lock`, waiting at most kForkWait while a fork holds it (invariant 9). Returns whether
// it holds the lock.
bool LockUnlessAForkKeepsIt() ZUREVAVE_NO_THREAD_SAFETY_ANALYSIS {
  if (!g_forking.load(std::memory_order_seq_cst)) {
    g_lock.Lock();
    return true;
  }
  const auto end = std::chrono::steady_clock::now() + kForkWait;
  for (;;) {
    if (g_lock.TryLock()) return true;
    if (!g_forking.load(std::memory_order_seq_cst)) {
      g_lock.Lock();
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(kForkRetryInterval);
  }
}

// Holds `g_lock` with every signal blocked and cancellation disabled (invariant 6). Takes no lock
// on the forking thread, which holds it already; in a child, its first use resets the state.
// Gives up when a fork keeps the lock beyond kForkWait (invariant 9): held() is false then.
class ZUREVAVE_SCOPED_CAPABILITY StateLock {
 public:
  // Opts out of the analysis, which does not follow a lock taken on a condition.
  StateLock() ZUREVAVE_ACQUIRE(g_lock) ZUREVAVE_NO_THREAD_SAFETY_ANALYSIS
      : locks_(!IsForkingThread()) {
    if (locks_) {
      held_ = LockUnlessAForkKeepsIt();
    } else if (!ForkLevelNow().child_reset && getpid() != ForkLevelNow().process) {
      ResetChild();
    }
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock() ZUREVAVE_RELEASE() ZUREVAVE_NO_THREAD_SAFETY_ANALYSIS {
    if (locks_ && held_) g_lock.Unlock();
  }

  bool held() const { return held_; }

 private:
#if ZUREVAVE_THREAD_CANCELLATION
  const NoCancellation no_cancellation_;
#endif
  const SignalBlocker signals_blocked_;
  const bool locks_;
  bool held_ = true;
};

Identity IdentityOf(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_rdev), static_cast<uint64_t>(status.st_dev),
          static_cast<uint64_t>(status.st_ino)};
}

// Reads the identity of the file `fd` names, from the kernel alone where it can say (statx()
// without a sync: a FUSE device's getattr is a round trip to its daemon, which would widen the
// window between a check and the close after it, and hold the lock across the round trip).
// Bionic checks with fstat(), which its seccomp filter allows on every release; a character
// device's fstat() never reaches its driver. False when `fd` is closed.
bool IdentityNow(int fd, Identity* identity) {
#if defined(STATX_INO) && !defined(__BIONIC__)
  struct statx kernel_says;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &kernel_says) ==
      0) {
    *identity = {makedev(kernel_says.stx_rdev_major, kernel_says.stx_rdev_minor),
                 makedev(kernel_says.stx_dev_major, kernel_says.stx_dev_minor),
                 kernel_says.stx_ino};
    return true;
  }
  // Else fstat() says: a seccomp filter of a container may refuse statx() (EPERM).
  if (errno == EBADF) return false;
#endif
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  *identity = IdentityOf(status);
  return true;
}

// Tells what a number is now (invariant 6).
struct NumberNow {
  bool open;
  bool tagged;  // carries the library's owner tag (always, where there are no tags)
  Identity identity;

  bool Is(const Identity& opened) const { return open && tagged && identity == opened; }
};

NumberNow LookAt(int fd) {
  NumberNow now{false, false, {}};
  if (!IdentityNow(fd, &now.identity)) return now;
  now.open = true;
  now.tagged = CarriesTag(fd, g_owner_tag);
  return now;
}

// Whether `fd` names the file of `identity` (not looking at tags: a fresh copy has none yet).
bool NamesFile(int fd, const Identity& identity) {
  Identity now;
  return IdentityNow(fd, &now) && now == identity;
}

// The entry parked on `fd`, if any.
Parked* ParkedOn(int fd) ZUREVAVE_REQUIRES(g_lock) {
  for (Parked& parked : g_parked) {
    if (parked.fd == fd) return &parked;
  }
  return nullptr;
}

// Gives `parked`, whose number the host closed and our open `fd` took again, that open
// (invariant 2): its writers now write to the device, and its end closes `fd`.
void AdoptInto(Parked& parked, int fd, const Identity& identity) ZUREVAVE_REQUIRES(g_lock) {
  parked.identity = identity;
  // The platform's close() of a tagged number reports the breach and leaves the tag: the number
  // may carry ours still, and a tag set over it would be a second breach.
  if (!CarriesTag(fd, g_owner_tag)) TagOwned(fd, g_owner_tag);
}

// Tells what a move of the opened descriptor did.
enum class Moved { kChecked, kNoFreeNumber, kTakenByTheHost };

// Copies `opened` to the first free number at kDescriptorFloor or above (above 2 when the
// descriptor limit is lower and `opened` is 0 to 2) and checks the copy against `identity`
// (invariant 10). A copy that fails the check is the host's now (a dup2() onto the number before
// the check): it is forgotten, and the move tried once more.
Moved MoveAboveTheFloor(int opened, const Identity& identity, int* fd) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    *fd = fcntl(opened, F_DUPFD_CLOEXEC, kDescriptorFloor);
    if (*fd < 0 && opened <= STDERR_FILENO) *fd = fcntl(opened, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (*fd < 0) return Moved::kNoFreeNumber;
    if (NamesFile(*fd, identity)) return Moved::kChecked;
  }
  return Moved::kTakenByTheHost;
}

// Opens the device, moves the descriptor to kDescriptorFloor or above (to the first free number
// above 2 when the descriptor limit is lower), tags it as ours and records its identity. A parked
// entry on a number the open takes adopts it, and the open moves on (invariant 2). Returns a
// negative number when any of it fails.
int OpenDevice(Identity* identity) ZUREVAVE_REQUIRES(g_lock) {
  const int opened = TEMP_FAILURE_RETRY(open(kDevicePath, O_WRONLY | O_CLOEXEC));
  if (opened < 0) return opened;
  if (!IdentityNow(opened, identity)) {
    close(opened);
    return kNoDescriptor;
  }
  int fd = opened;
  bool opened_kept = false;  // held, or adopted: not closed here
  // Each pass adopts a different entry, so there are at most kPhases + 1.
  for (;;) {
    Parked* const parked = ParkedOn(fd);
    if (parked != nullptr) {
      AdoptInto(*parked, fd, *identity);
      opened_kept = opened_kept || fd == opened;
    } else if (fd != opened || opened >= kDescriptorFloor) {
      break;
    }
    const Moved moved = MoveAboveTheFloor(opened, *identity, &fd);
    if (moved == Moved::kChecked) continue;
    if (moved == Moved::kNoFreeNumber && parked == nullptr && opened > STDERR_FILENO) {
      fd = opened;  // the limit is below the floor: keep the number open() gave
      break;
    }
    fd = kNoDescriptor;
    break;
  }
  if (fd == opened) opened_kept = true;
  // Checked before its close as every number is (invariant 3): a host that dup2()s onto the
  // original meanwhile (a daemon putting /dev/null on 0 to 2) owns that number now, and the
  // kernel has closed our file there.
  if (!opened_kept && NamesFile(opened, *identity)) close(opened);
  if (fd >= 0) TagOwned(fd, g_owner_tag);
  return fd;
}

bool NoWriterIn(unsigned phase) {
  for (const WriterShard& shard : g_writer_shards) {
    if (shard.writers[phase].load(std::memory_order_seq_cst) != 0) return false;
  }
  return true;
}

// Tells how a parked entry ended.
enum class Ended { kClosed, kForgotten };

// Ends the entry parked in `phase`: checks its number and, if it is still the entry's identity,
// closes it at once (invariant 3: the caller has seen no writer counted there); otherwise forgets
// it and takes our tag, if still there, off the number (invariant 11).
Ended EndParked(unsigned phase) ZUREVAVE_REQUIRES(g_lock) {
  Parked& parked = g_parked[phase];
  const bool ours = LookAt(parked.fd).Is(parked.identity);
  if (ours) {
    CloseOwned(parked.fd, g_owner_tag);
  } else {
    UntagIfOwned(parked.fd, g_owner_tag);
  }
  parked = kNothingParked;
  g_wedged = false;
  return ours ? Ended::kClosed : Ended::kForgotten;
}

// Finds the generation for the next open: the first after `last` whose phase has nothing parked.
// Returns false when every phase has; their last leavers end those.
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

// Takes `failed` out of the state unless another writer that saw it fail has, and parks it. Then
// checks its number: closes it if still the device and no writer is counted on its phase (else
// its last leaver will), or forgets it if not the device. A writer that finds it taken drops its
// record, unless it was forgotten: then that record goes out again as well.
Settled Settle(Held failed) ZUREVAVE_EXCLUDES(g_lock) {
  const unsigned phase = PhaseOf(failed);
  // Gives up beyond a fork's bound (invariant 9): the descriptor stays held, and the next writer
  // whose write fails on it settles it.
  const StateLock lock;
  if (!lock.held()) return Settled::kDropped;
  if (g_held.load(std::memory_order_relaxed) != failed) {
    return failed.generation() == g_forgotten_generation ? Settled::kForgotten : Settled::kDropped;
  }
  g_held.store({failed.generation(), kNoDescriptor}, std::memory_order_seq_cst);
  g_parked[phase] = {failed.fd(), failed.generation(), g_held_identity};
  if (!NoWriterIn(phase)) {
    if (LookAt(failed.fd()).Is(g_held_identity)) return Settled::kDropped;
    // Writers still on the number only delay the close of a later descriptor on this phase.
    UntagIfOwned(failed.fd(), g_owner_tag);
    g_parked[phase] = kNothingParked;
  } else if (EndParked(phase) == Ended::kClosed) {
    return Settled::kDropped;
  }
  g_forgotten_generation = failed.generation();
  return Settled::kForgotten;
}

// Resets the state in the forked child before anything else uses it (invariant 8).
void ResetChild() {
  for (WriterShard& shard : g_writer_shards) {
    for (std::atomic<int64_t>& writers : shard.writers) writers.store(0, std::memory_order_relaxed);
  }
  for (unsigned phase = 0; phase < kPhases; ++phase) {
    if (g_parked[phase].fd != kNoDescriptor) EndParked(phase);
  }
  g_wedged = false;
  ForkLevelNow().child_reset = true;
}

// Takes the lock for the fork, or on the forking thread (a host's fork handler forking again)
// counts one depth more (invariant 8).
void BeforeFork() ZUREVAVE_ACQUIRE(g_lock) ZUREVAVE_NO_THREAD_SAFETY_ANALYSIS {
  if (IsForkingThread()) {
    ++g_fork_depth;
    ForkLevelNow() = {getpid(), false};
    return;
  }
  sigset_t previous;
  BlockAllSignals(&previous);
  g_lock.Lock();
  g_signals_before_fork = previous;
  g_fork_depth = 0;
  ForkLevelNow() = {getpid(), false};
  g_forking_thread.store(pthread_self(), std::memory_order_relaxed);
  g_forking.store(true, std::memory_order_release);
}

// Leaves one depth; at depth 0 ends the fork and releases the lock.
void EndFork() ZUREVAVE_RELEASE(g_lock) ZUREVAVE_NO_THREAD_SAFETY_ANALYSIS {
  if (g_fork_depth > 0) {
    --g_fork_depth;
    return;
  }
  // A leaver that gave up waiting for the fork (invariant 9) left its entry parked with no writer:
  // ends each such entry. The store comes first, and both it and the leavers' look at it are
  // seq_cst, so that a leaver either lowered its count before the look at the counts here, or
  // sees no fork any more and waits for the lock.
  g_forking.store(false, std::memory_order_seq_cst);
  for (unsigned phase = 0; phase < kPhases; ++phase) {
    if (g_parked[phase].fd != kNoDescriptor && NoWriterIn(phase)) EndParked(phase);
  }
  const sigset_t previous = g_signals_before_fork;
  g_lock.Unlock();
  RestoreSignals(previous);
}

void AfterForkInParent() ZUREVAVE_RELEASE(g_lock) { EndFork(); }

void AfterForkInChild() ZUREVAVE_RELEASE(g_lock) ZUREVAVE_NO_THREAD_SAFETY_ANALYSIS {
  if (!ForkLevelNow().child_reset) ResetChild();
  EndFork();
}

// Registers the fork handlers at load, before any descriptor can exist. The C library drops
// them when the library is unloaded (bionic and glibc at dlclose()), so they never point into
// unmapped code; -z nodelete is for the held descriptor, not for them.
[[maybe_unused]] const int g_fork_handlers =
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);

}  // namespace

const uint64_t g_owner_tag = OwnerTagFor(&g_held);

Held OpenCounted(WriterShard& shard) {
#if ZUREVAVE_THREAD_CANCELLATION
  const NoCancellation no_cancellation;  // until the caller is a complete writer (invariant 7)
#endif
  Held held;
  bool wedged = false;
  std::chrono::steady_clock::time_point grace_end{};
  for (;;) {
    {
      const StateLock lock;
      if (!lock.held()) return {0, kNoDescriptor};  // dropped silently (invariant 9)
      held = g_held.load(std::memory_order_relaxed);
      uint32_t generation = 0;
      if (held.holds()) {  // opened by another thread meanwhile
        shard.writers[PhaseOf(held)].fetch_add(1, std::memory_order_seq_cst);
        return held;
      }
      if (NextGeneration(held.generation(), &generation)) {
        Identity identity{};
        const int fd = OpenDevice(&identity);
        if (fd < 0) {
          held = {held.generation(), kNoDescriptor};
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
  Log(Diagnostic::kDeviceOpened, held.fd());
  if (!held.holds()) Log(Diagnostic::kDeviceOpenFailed);
  return held;
}

void CloseIfLastWriter(unsigned phase) {
  // Gives up beyond a fork's bound (invariant 9): the fork's end closes the entry then.
  const StateLock lock;
  if (!lock.held()) return;
  if (g_parked[phase].fd == kNoDescriptor || !NoWriterIn(phase)) return;
  EndParked(phase);
}

Held CountAfterFirstTry(WriterShard& shard) {
  Held held = g_held.load(std::memory_order_relaxed);
  while (held.holds()) {
    shard.writers[PhaseOf(held)].fetch_add(1, std::memory_order_seq_cst);
    const Held now = g_held.load(std::memory_order_seq_cst);
    if (now == held) return held;
    Leave(shard, held);
    held = now;
  }
  return OpenCounted(shard);
}

namespace {

// Writes again while the write fails with EINTR, up to kWriteAttempts in all (invariant 12);
// returns the count written, or -1 with errno set by the last failure.
ssize_t WriteAgainWhileInterrupted(int fd, std::string_view record) {
  for (unsigned attempt = 1; errno == EINTR && attempt < kWriteAttempts; ++attempt) {
    const ssize_t written = write(fd, record.data(), record.size());
    if (written >= 0) return written;
  }
  return -1;
}

// Ends a write on `writer`'s descriptor that returned `written`: tries an interrupted one again;
// after a failure the writer leaves (a failing writer leaves before it drops, invariant 4) and
// the descriptor is settled. Returns whether it was forgotten, so that the record is tried
// once more.
bool EndFailedWrite(Writer& writer, ssize_t written, std::string_view record) {
  const Held used = writer.held();
  if (written < 0) written = WriteAgainWhileInterrupted(used.fd(), record);
  if (written > 0) return false;
  writer.LeaveNow();
  return Settle(used) == Settled::kForgotten;
}

}  // namespace

void AfterFailedWrite(Writer::Counted counted, ssize_t written, std::string_view record) {
  {
    Writer writer(counted);
    if (!EndFailedWrite(writer, written, record)) return;
  }
  // Forgotten: one more try, on a descriptor held or opened now; a second failure settles the
  // same way and drops the record (invariant 11).
  Writer again;
  const Held retried = again.held();
  if (!retried.holds()) return;
  EndFailedWrite(again, write(retried.fd(), record.data(), record.size()), record);
}

}  // namespace log_device
}  // namespace zurevave
