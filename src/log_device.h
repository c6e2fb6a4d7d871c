// SPDX-License-Identifier: Apache-2.0
// Internal: writes records to the log device.

#ifndef ZUREVAVE_SRC_LOG_DEVICE_H_
#define ZUREVAVE_SRC_LOG_DEVICE_H_

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "annotated_mutex.h"

namespace zurevave {

// Writes `record` to the log device in one write(). Opens the device when no descriptor is held;
// drops the descriptor after a write that fails or writes nothing. Safe on any thread, in a
// signal handler (see the public header for what that needs) and in a child forked at any
// moment; with a descriptor held it takes no lock and makes no system call but the write.
// Always inlined (defined below): clang's flatten left it out of line in the entries.
[[gnu::always_inline]] inline void DeliverRecord(std::string_view record);

// The held descriptor and its guard, hidden: the library reaches hidden names without an
// indirection.
#pragma GCC visibility push(hidden)
namespace log_device {

// The guard's protocol.
//
// Terms:
// - Generation: the number of an open, one more than the last; it tells a descriptor from a
//   later one that reuses its number.
// - Phase: a generation modulo kPhases. Writers are counted per phase, so that a dropped
//   descriptor's writers can be told from those of the next one.
// - Held: the descriptor in `g_held`, which writers use.
// - Writer: a thread from raising its count (on its shard, for the phase of the descriptor it
//   read held) to lowering it; a `Writer` object's lifetime.
// - Backs off: what a writer does when the state it reads after raising its count is not the one
//   it read before: it lowers the count and starts over with the new state.
// - Identity: what fstat() said the descriptor was when it was opened (`st_rdev`, `st_dev`,
//   `st_ino`), and the library's owner tag where the platform tags descriptors.
// - Checked: a number whose identity is looked at again (`NumberNow`), outside the lock, before
//   the library closes or forgets it; the decision is taken under the lock, while the state still
//   names that descriptor. Meanwhile its parked entry is marked `checking`: no other thread ends
//   it, so no close of ours runs under the check.
// - Dropper: the first thread to report a failed write of the held descriptor; it takes the
//   descriptor out of `g_held` and, if its number is still the device, closes it or parks it.
// - Parked: a dropped descriptor that writers may still be using, kept in `g_parked` by phase
//   until the last of them leaves.
// - Leaver: a writer lowering its count. A leaver that finds the state changed (its descriptor
//   dropped) closes the parked descriptor of its phase if it was the last writer there.
// - Forgotten: a descriptor whose number is no longer the device it opened (the host closed it,
//   and may have put an object of its own there): it leaves the state without a close.
// - Wedged: every phase has had a parked descriptor for kWedgedGrace, each held by a write
//   stuck in the driver. Before that, the writers on them may only be in flight: slow, or
//   preempted while counted (16 writers on 2 cores do that all the time).
// - Forking thread: the thread in fork(), from the prepare handler, which takes `g_lock`, to the
//   parent or child handler, which releases it. Fork handlers of the host registered before the
//   library's run inside that span, on that thread.
//
// Invariants (each with the tests that break when an edit breaks it):
// 1. A thread writes on a descriptor only while it is a writer on its phase and after it read
//   the descriptor held again once counted. (ConcurrentWritersSurviveFailuresWithoutStrayWrites)
// 2. A descriptor is closed only when it is parked, no writer is counted on its phase and its
//   number, checked, is still its identity, with `g_lock` held: never under a write, never the
//   host's object. (SlowWriteStallsNoOtherWriter, ConcurrentWriters..., HostBoundaryTest.*)
// 3. Every dropped descriptor is closed or forgotten: by its dropper when no writer is counted
//   on its phase, otherwise by the last leaver there. The raise, the second read, the lowering
//   and the read after it, and the dropper's change of `g_held` and its sum of the counts are
//   sequentially consistent: either the dropper's sum sees a writer's raise or the writer's
//   second read sees the change and it backs off; either the dropper's sum sees a leaver's
//   lowering or the leaver's read sees the change and it closes. With weaker orders both could
//   miss each other: a close under a write, or a descriptor that nobody closes. A failed write's
//   writer leaves before it drops, so a dropper is never counted itself. The dropper, and a
//   leaver that finds the phase's parked descriptor without writer, mark it `checking`, check
//   the number with the lock released and decide with it taken again: closed if no writer is
//   counted then, else left to the last of them. A leaver that finds the entry `checking` leaves
//   it to the checker, whose second look at the counts sees that leaver's lowering.
//   (SlowWriteStallsNoOtherWriter, CancelledWriterLeaves: the descriptor count afterwards)
// 4. A phase has at most one parked descriptor, and a new descriptor takes a phase with none
//   parked, so a phase's counts belong to one descriptor that can be closed. Writers that back
//   off, or that still use a forgotten descriptor, can be counted there too; they only delay a
//   close. (SlowWriteStallsNoOtherWriter, WedgedDriverDropsTheRecordAtOnce)
// 5. Nothing waits for the driver beyond kWedgedGrace: an opener that finds every phase parked
//   looks again, outside the lock, until one is free or the grace has passed; then the device
//   is wedged (`g_wedged`), the record is dropped with kWedgedLine, and later openers drop
//   theirs at once until a parked descriptor is closed. (WedgedDriverDropsTheRecordAtOnce, and
//   ConcurrentWritersSurviveFailuresWithoutStrayWrites: no record lost while writes are only
//   in flight)
// 6. `g_lock` covers every change of `g_held`, `g_held_identity` and `g_parked` and every open
//   and close of the device. It is taken with every signal blocked (a handler that reports never
//   waits for its own thread) and cancellation disabled, and never across a platform log call (a
//   logger that reports an event would come back for it), nor across the check of a number (a
//   round trip to some drivers). Writes never take it. The forking thread, which holds it
//   already, uses the state without locking it again (the mutex is not recursive).
//   (SignalHandlersReportDuringOpenDropAndPark, LoggerHookMayReportEvents, fork_handlers)
// 7. A count is raised and lowered only by its writer, and lowered on every way out of the
//   write, cancellation included (a destructor). Opening runs with cancellation disabled until
//   the opener is counted as a complete writer, its log calls included.
//   (CancelledWriterLeaves, CancelledOpenerLeaksNothing)
// 8. No open or close straddles a fork: the kernel copies the descriptor table before memory,
//   so either would leave the child with a number its table lacks or gives to another file, or
//   with a descriptor it has forgotten (closing outside the lock cannot be ordered safely: that
//   is why the last leaver closes under the lock too). The fork's prepare handler takes
//   `g_lock` and records the forking thread; an open or close by that thread in the host's
//   handlers ends before the fork or starts after it. The child, which has none of the parent's
//   writers, zeroes the counts, closes (checked) the parked descriptors and keeps the held one:
//   at the forking thread's first use of the state in the child (a host's child handler that
//   reports), or in the library's child handler. (ForkStormTest.ChildrenReportOnlyToTheDevice,
//   fork_handlers, and dlopen_cycles: a fork after the last unload)
// 9. The held descriptor is never 0, 1 or 2; it is close-on-exec, sits at kDescriptorFloor or
//   above unless the descriptor limit is lower, and carries the library's owner tag where the
//   platform tags descriptors, with which it is closed. (HostMisbehaviourTest.*,
//   ChildrenStartedWithExecInheritNoDescriptor, OwnerTagsFollowTheDescriptor)
// 10. A failed write (any errno, the driver's own EBADF included) drops the descriptor if its
//   number, checked, is still its identity; otherwise the descriptor is forgotten, never closed,
//   and its record is tried once more by a new writer (once: a second failure is settled the
//   same way, and the record dropped). Our tag comes off a forgotten number if it is still
//   there (the host's close() did not take it), so that neither the host's next file there nor
//   our next descriptor is taken for ours; another owner's tag stays.
//   (HostBoundaryTest.*, HostMisbehaviourTest.*)
// 11. An interrupted write (EINTR) is tried again, kWriteAttempts in all, on the same
//   descriptor by the same writer; only another failure drops it.
//   (InterruptedWriteIsRetriedOnTheSameDescriptor)

// The held descriptor and the generation of the open that made it. Aligned as one word, so that
// every compiler loads and stores it inline.
struct alignas(uint64_t) Held {
  uint32_t generation;
  int32_t fd;  // kNoDescriptor when none is held

  bool holds() const { return fd >= 0; }
};
inline bool operator==(Held a, Held b) { return a.generation == b.generation && a.fd == b.fd; }
inline bool operator!=(Held a, Held b) { return !(a == b); }
constexpr int32_t kNoDescriptor = -1;
static_assert(std::atomic<Held>::is_always_lock_free, "writers read the state without a lock");

// Bounds the descriptors in use at once: the held one and up to kPhases - 1 dropped ones that
// writes stuck in the driver still use; with kPhases of them the device is wedged. Eight 64-bit
// counts fill one cache line per shard.
constexpr unsigned kPhases = 8;
// Spreads the counts of threads that write at once over cache lines of their own: with one
// shard, every write moves one line between the writing cores twice. zurevave_bench (the text
// entry on N threads against N threads of bare writes, 15-core host, device on /dev/null, 3
// runs): at 8 threads 0.92-0.99 of the bare writes with 64 shards, 0.92-0.95 with one; at 16,
// 0.87-0.93 against 0.80-0.88. The shards keep the guard's share from growing with the threads,
// for 4 KiB of counts.
constexpr unsigned kShardBits = 6;
constexpr unsigned kShards = 1u << kShardBits;
constexpr size_t kCacheLineSize = 64;
// Bounds the tries of one record's write that signals interrupt (EINTR).
constexpr unsigned kWriteAttempts = 4;

struct alignas(kCacheLineSize) WriterShard {
  std::atomic<int64_t> writers[kPhases];
};
static_assert(sizeof(WriterShard) == kCacheLineSize, "one cache line per shard");

// Names the file of a descriptor as fstat() saw it at the open.
struct Identity {
  uint64_t rdev;
  uint64_t dev;
  uint64_t ino;
};
inline bool operator==(const Identity& a, const Identity& b) {
  return a.rdev == b.rdev && a.dev == b.dev && a.ino == b.ino;
}

// Keeps a dropped descriptor that writers still use, with the open that made it.
struct Parked {
  int32_t fd;  // kNoDescriptor where none is parked
  uint32_t generation;
  Identity identity;
  bool checking;  // a thread is checking its number outside the lock: only it may end it
};

// The guard's state. Writers read the first two without the lock; only the lock's holder writes
// `g_held`.
extern std::atomic<Held> g_held;
extern WriterShard g_writer_shards[kShards];
extern Mutex g_lock;
// The identity of the held descriptor.
extern Identity g_held_identity ZUREVAVE_GUARDED_BY(g_lock);
// The last generation forgotten: a writer that saw it fail after another settled it tries its
// record again too.
extern uint32_t g_forgotten_generation ZUREVAVE_GUARDED_BY(g_lock);
extern Parked g_parked[kPhases] ZUREVAVE_GUARDED_BY(g_lock);
// Set when an opener found every phase parked for kWedgedGrace, until a parked descriptor is
// closed: meanwhile openers drop their records at once.
extern bool g_wedged ZUREVAVE_GUARDED_BY(g_lock);

// The fork in progress: whether there is one and its forking thread (read by every thread that
// takes the lock, to tell whether it is that thread), the forking process, whether the child has
// been reset, and the forking thread's signal mask before the prepare handler.
extern std::atomic<bool> g_forking;
extern std::atomic<pthread_t> g_forking_thread;
extern pid_t g_forking_process ZUREVAVE_GUARDED_BY(g_lock);
extern bool g_child_reset ZUREVAVE_GUARDED_BY(g_lock);
extern sigset_t g_signals_before_fork ZUREVAVE_GUARDED_BY(g_lock);

// The library's owner tag where the platform tags descriptors (fdsan), else 0; set at load.
extern const uint64_t g_owner_tag;

constexpr unsigned kStackPageShift = 12;
constexpr uint64_t kFibonacciMultiplier = 0x9E3779B97F4A7C15ull;

// Picks a shard by the page of the caller's stack: threads run on stacks at least a page apart,
// so no thread-local lookup is needed (Fibonacci hashing: the top bits of the product by 2^64 /
// golden ratio). Threads that meet on one shard stay correct; they only share its cache line.
inline WriterShard& ShardOfThisThread() {
  const uint64_t page = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) >> kStackPageShift;
  return g_writer_shards[(page * kFibonacciMultiplier) >> (64 - kShardBits)];
}

inline unsigned PhaseOf(Held held) { return held.generation % kPhases; }

// Opens the device unless another thread has meanwhile, and returns the held state with the
// caller counted on `shard`, or a state without descriptor (caller not counted) when the open
// failed or the device is wedged. Logs as an open does, after releasing the lock.
Held OpenCounted(WriterShard& shard) ZUREVAVE_EXCLUDES(g_lock);
// Closes the descriptor parked in `phase` if no writer is counted there any more.
void CloseIfLastWriter(unsigned phase) ZUREVAVE_EXCLUDES(g_lock);
// Writes again while the write fails with EINTR, up to kWriteAttempts in all; returns the count
// written, or the negated errno of the last failure.
ssize_t WriteAgainWhileInterrupted(int fd, std::string_view record);
// After a write of `used` that failed or wrote nothing: drops the descriptor, or forgets it and
// tries `record` once more.
void AfterFailedWrite(Held used, std::string_view record) ZUREVAVE_EXCLUDES(g_lock);

// Counts the calling thread as a writer on the held descriptor while it lives, opening the
// device when none is held.
class Writer {
 public:
  Writer() : shard_(ShardOfThisThread()), held_(g_held.load(std::memory_order_relaxed)) {
    while (held_.holds()) {
      Count().fetch_add(1, std::memory_order_seq_cst);
      const Held now = g_held.load(std::memory_order_seq_cst);
      if (now == held_) return;
      Leave();
      held_ = now;
    }
    held_ = OpenCounted(shard_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    if (held_.holds()) Leave();
  }

  Held held() const { return held_; }

 private:
  std::atomic<int64_t>& Count() { return shard_.writers[PhaseOf(held_)]; }
  void Leave() {
    Count().fetch_sub(1, std::memory_order_seq_cst);
    if (__builtin_expect(g_held.load(std::memory_order_seq_cst) != held_, 0)) {
      CloseIfLastWriter(PhaseOf(held_));
    }
  }

  WriterShard& shard_;
  Held held_;
};

// What one write did: the descriptor it used (none when the device could not be opened) and the
// count written or the negated errno.
struct Attempt {
  Held used;
  ssize_t result;
};

[[gnu::always_inline]] inline Attempt WriteOnce(std::string_view record) {
  const Writer writer;
  const Held used = writer.held();
  if (__builtin_expect(!used.holds(), 0)) return {used, 0};
  ssize_t result = write(used.fd, record.data(), record.size());
  if (__builtin_expect(result < 0, 0)) result = WriteAgainWhileInterrupted(used.fd, record);
  return {used, result};
}

}  // namespace log_device
#pragma GCC visibility pop

[[gnu::always_inline]] inline void DeliverRecord(std::string_view record) {
  const log_device::Attempt attempt = log_device::WriteOnce(record);
  // A short count is accepted as it is; zero or a failure drops the descriptor.
  if (__builtin_expect(attempt.result <= 0, 0) && attempt.used.holds()) {
    log_device::AfterFailedWrite(attempt.used, record);
  }
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_LOG_DEVICE_H_
