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

// Writes `record` to the log device in one write(). Opens the device when no descriptor is held,
// and drops the descriptor when a write fails or writes nothing. Safe on any thread, in a signal
// handler (the public header says what that needs) and in a child forked at any moment. With a
// descriptor held, takes no lock and makes no system call but the write. Always inlined (defined
// below), because clang's flatten left it out of line in the entries.
[[gnu::always_inline]] inline void DeliverRecord(std::string_view record);

// Hides the guard, so that the library reaches its names without an indirection.
#pragma GCC visibility push(hidden)
namespace log_device {

// The guard's protocol.
//
// Terms:
// - Generation: numbers an open, one more than the last, and tells a descriptor from a later one
//   that reuses its number.
// - Phase: a generation modulo kPhases. Counting writers per phase keeps those of a dropped
//   descriptor apart from those of the next one.
// - Held: the descriptor in `g_held`, which writers use.
// - Writer: a thread from raising its count (on its shard, for the phase of the held descriptor
//   it read) to lowering it; a `Writer` object's lifetime.
// - Backs off: when the state a writer reads once counted has changed, it lowers its count and
//   starts over with the new state.
// - Identity: what fstat() said the descriptor was at its open (`st_rdev`, `st_dev`, `st_ino`),
//   and the library's owner tag where the platform tags descriptors.
// - Checked: looked at again (`NumberNow`) outside the lock before the library closes or forgets
//   it, then decided on under the lock while the state still names it. Meanwhile its parked entry
//   is `checking`: no other thread ends it, so no close of ours runs under the check.
// - Dropper: the first thread to report a failed write of the held descriptor; it empties
//   `g_held` and, if the number is still the device, closes or parks the descriptor.
// - Parked: a dropped descriptor that writers may still use, kept in `g_parked` by phase until
//   the last of them leaves.
// - Leaver: a writer lowering its count.
// - Forgotten: a descriptor whose number no longer names the device it opened (the host closed
//   it, and may have put an object of its own there). It leaves the state without a close.
// - Wedged: every phase parked for kWedgedGrace, each by a write stuck in the driver (invariant 5).
// - Forking thread: the thread in fork() from the prepare handler, which takes `g_lock` and
//   records the thread, until the parent or child handler releases it. Fork handlers that the host
//   registered before the library's run within that span, on that thread.
//
// Invariants (each names the tests that break when an edit breaks it):
// 1. A thread writes on a descriptor only while it is a writer on its phase and after it read
//   the descriptor held again once counted. (ConcurrentWritersSurviveFailuresWithoutStrayWrites)
// 2. A descriptor is closed only with `g_lock` held, when it is parked, no writer is counted on
//   its phase and its number, checked, is still its identity: never under a write, never the
//   host's object. (SlowWriteStallsNoOtherWriter, ConcurrentWriters..., HostBoundaryTest.*)
// 3. Every dropped descriptor is closed or forgotten: by its dropper when no writer is counted
//   on its phase, otherwise by the last leaver there. A writer's raise, second read, lowering
//   and the read after it, and the dropper's store to `g_held` and sum of the counts, are
//   seq_cst: weaker orders would let both sides miss each other (a close under a write, or a
//   descriptor nobody closes). So the sum sees a raise, or the second read sees the drop and the
//   writer backs off; and the sum sees a lowering, or the leaver's read sees the drop and it
//   closes. A failing writer leaves before it drops, so a dropper is never counted itself. A
//   dropper, or a leaver that finds its phase's parked descriptor without writers, checks it,
//   then closes it if no writer is counted, else leaves it to the last writer. A leaver that
//   finds the entry `checking` leaves it to the checker, whose second look at the counts sees
//   that lowering. (SlowWriteStallsNoOtherWriter, CancelledWriterLeaves: the descriptor count
//   afterwards)
// 4. A phase has at most one parked descriptor, and a new descriptor takes a phase with none
//   parked, so a phase's counts belong to one descriptor that can be closed. Writers that back
//   off, or that still use a forgotten descriptor, may be counted there too; they only delay a
//   close. (SlowWriteStallsNoOtherWriter, WedgedDriverDropsTheRecordAtOnce)
// 5. Nothing waits for the driver beyond kWedgedGrace. An opener that finds every phase parked
//   looks again, outside the lock, until one is free or the grace has passed; then it marks the
//   device wedged (`g_wedged`) and drops the record with kWedgedLine. Later openers drop theirs
//   at once until a parked descriptor is closed. (WedgedDriverDropsTheRecordAtOnce, and
//   ConcurrentWritersSurviveFailuresWithoutStrayWrites: no record lost while writes are only
//   in flight)
// 6. `g_lock` covers every change of `g_held`, `g_held_identity` and `g_parked` and every open
//   and close of the device. Take it with every signal blocked (a handler that reports never
//   waits for its own thread) and cancellation disabled; never hold it across a platform log
//   call (a logger that reports an event would come back for it) or the check of a number (a
//   round trip to some drivers). Writes never take it. The forking thread holds it already and
//   uses the state without locking again (the mutex is not recursive).
//   (SignalHandlersReportDuringOpenDropAndPark, LoggerHookMayReportEvents, fork_handlers)
// 7. Only its writer raises and lowers a count, and lowers it on every way out of the write,
//   cancellation included (a destructor). Opening runs with cancellation disabled until the
//   opener is counted as a complete writer, its log calls included.
//   (CancelledWriterLeaves, CancelledOpenerLeaksNothing)
// 8. No open or close straddles a fork. The kernel copies the descriptor table before memory, so
//   either would leave the child a number its table lacks or gives to another file, or a
//   descriptor it has forgotten. A close outside the lock cannot be ordered safely, so the last
//   leaver closes under the lock too. An open or close by the forking thread in the host's
//   handlers ends before the fork or starts after it. The child, which has none of the parent's
//   writers, zeroes the counts, closes (checked) the parked descriptors and keeps the held one, at
//   the forking thread's first use of the state there (a host's child handler that reports) or in
//   the library's child handler. (ForkStormTest.ChildrenReportOnlyToTheDevice, fork_handlers, and
//   dlopen_cycles: a fork after the last unload)
// 9. The held descriptor is never 0, 1 or 2. It is close-on-exec, sits at kDescriptorFloor or
//   above unless the descriptor limit is lower, and carries the library's owner tag, with which
//   it is closed, where the platform tags descriptors. (HostMisbehaviourTest.*,
//   ChildrenStartedWithExecInheritNoDescriptor, OwnerTagsFollowTheDescriptor)
// 10. A failed write (any errno, the driver's own EBADF included) drops the descriptor if its
//   number, checked, is still its identity; otherwise the descriptor is forgotten, never closed,
//   and a new writer tries its record once more (once: a second failure settles the same way
//   and drops the record). Our tag comes off a forgotten number if still there (the host's
//   close() left it), so that neither the host's next file there nor our next descriptor passes
//   for ours; another owner's tag stays. (HostBoundaryTest.*, HostMisbehaviourTest.*)
// 11. The same writer tries an interrupted write (EINTR) again on the same descriptor,
//   kWriteAttempts in all; only another failure drops it.
//   (InterruptedWriteIsRetriedOnTheSameDescriptor)

// Pairs the held descriptor with the generation of its open. Aligns as one word, so that every
// compiler loads and stores it inline.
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
// writes stuck in the driver still use; kPhases of them wedge the device. Eight 64-bit counts
// fill a shard's cache line.
constexpr unsigned kPhases = 8;
// Spreads concurrent writers' counts over cache lines of their own: with one shard, every write
// moves one line between the writing cores twice. For 4 KiB of counts, the shards keep the
// guard's share from growing with the threads: zurevave_bench (text entry on N threads against N
// threads of bare writes, 15-core host, device on /dev/null, 3 runs) reaches 0.92-0.99 of the
// bare writes with 64 shards, 0.92-0.95 with one at 8 threads; 0.87-0.93 and 0.80-0.88 at 16.
constexpr unsigned kShardBits = 6;
constexpr unsigned kShards = 1u << kShardBits;
constexpr size_t kCacheLineSize = 64;
// Bounds the tries of one record's write when signals interrupt it (EINTR).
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
  bool checking;  // set while a thread checks the number outside the lock: only it may end it
};

// Holds the guard's state. Writers read the first two without the lock; only the lock's holder
// writes `g_held`.
extern std::atomic<Held> g_held;
extern WriterShard g_writer_shards[kShards];
extern Mutex g_lock;
// Holds the identity of the held descriptor.
extern Identity g_held_identity ZUREVAVE_GUARDED_BY(g_lock);
// Names the last generation forgotten: a writer that saw it fail after another settled it tries
// its record again too.
extern uint32_t g_forgotten_generation ZUREVAVE_GUARDED_BY(g_lock);
extern Parked g_parked[kPhases] ZUREVAVE_GUARDED_BY(g_lock);
// Set from the moment an opener finds every phase parked for kWedgedGrace until a parked
// descriptor is closed; meanwhile openers drop their records at once.
extern bool g_wedged ZUREVAVE_GUARDED_BY(g_lock);

// These describe the fork in progress: whether there is one, its forking thread (every thread that
// takes the lock reads it to tell whether it is that thread), the forking process, whether the
// child has been reset, and the forking thread's signal mask before the prepare handler.
extern std::atomic<bool> g_forking;
extern std::atomic<pthread_t> g_forking_thread;
extern pid_t g_forking_process ZUREVAVE_GUARDED_BY(g_lock);
extern bool g_child_reset ZUREVAVE_GUARDED_BY(g_lock);
extern sigset_t g_signals_before_fork ZUREVAVE_GUARDED_BY(g_lock);

// Holds the library's owner tag where the platform tags descriptors (fdsan), else 0; set at load.
extern const uint64_t g_owner_tag;

constexpr unsigned kStackPageShift = 12;
constexpr uint64_t kFibonacciMultiplier = 0x9E3779B97F4A7C15ull;

// Picks a shard by the page of the caller's stack: stacks lie at least a page apart, so no
// thread-local lookup is needed (Fibonacci hashing takes the top bits of the product by 2^64 /
// golden ratio). Threads that meet on one shard stay correct; they only share its cache line.
inline WriterShard& ShardOfThisThread() {
  const uint64_t page = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) >> kStackPageShift;
  return g_writer_shards[(page * kFibonacciMultiplier) >> (64 - kShardBits)];
}

inline unsigned PhaseOf(Held held) { return held.generation % kPhases; }

// Opens the device unless another thread has meanwhile, and returns the held state with the
// caller counted on `shard`. Returns a state without descriptor, and leaves the caller uncounted,
// when the open fails or the device is wedged. Logs as an open does, after releasing the lock.
Held OpenCounted(WriterShard& shard) ZUREVAVE_EXCLUDES(g_lock);
// Closes the descriptor parked in `phase` if no writer is counted there any more.
void CloseIfLastWriter(unsigned phase) ZUREVAVE_EXCLUDES(g_lock);
// Writes again while the write fails with EINTR, up to kWriteAttempts in all; returns the count
// written, or the negated errno of the last failure.
ssize_t WriteAgainWhileInterrupted(int fd, std::string_view record);
// Drops `used` after a write that failed or wrote nothing, or forgets it and tries `record` once
// more.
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

// Tells what one write did: the descriptor it used (none when the device could not be opened)
// and the count written or the negated errno.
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
  // Accepts a short count as it is; zero or a failure drops the descriptor.
  if (__builtin_expect(attempt.result <= 0, 0) && attempt.used.holds()) {
    log_device::AfterFailedWrite(attempt.used, record);
  }
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_LOG_DEVICE_H_
