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
#include "inline.h"

namespace zurevave {

// Writes `record` to the log device in one write(). Opens the device when no descriptor is held,
// and drops the descriptor when a write fails or writes nothing. Safe on any thread, in a signal
// handler (the public header says what that needs) and in a child forked at any moment. With a
// descriptor held, takes no lock and makes no system call but the write. Part of the record path
// (ZUREVAVE_INLINE, inline.h): defined below.
ZUREVAVE_INLINE void DeliverRecord(std::string_view record);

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
//   it read) to lowering it; a `Writer` object's lifetime. Nothing else is called a writer.
// - Backs off: when the state a writer reads once counted has changed, it lowers its count and
//   starts over with the new state.
// - Entry: the held descriptor or a parked one; each names one number.
// - Identity: what the kernel says the file of a descriptor is (`st_rdev`, `st_dev`, `st_ino`),
//   taken from the descriptor open() returned, and the library's owner tag where the platform
//   tags descriptors.
// - Checked: looked at again (`LookAt`) under the lock, right before the library closes or
//   forgets it, so that the decision and the close are as close together as they can be.
// - Dropper: the first thread to report a failed write of the held descriptor; it empties
//   `g_held` and parks the descriptor (`Settle`).
// - Parked: a dropped descriptor that writers may still use, kept in `g_parked` by phase until
//   the last of them leaves.
// - Leaver: a writer lowering its count.
// - Forgotten: a descriptor whose number no longer names the device it opened (the host closed
//   it, and may have put an object of its own there). It leaves the state without a close.
// - Adopted: a parked entry whose number the host closed and a new open of ours took again; the
//   entry now owns the new open (`AdoptInto`).
// - Wedged: every phase parked for kWedgedGrace, each by a write stuck in the driver (invariant 5).
// - Forking thread: the thread in fork() from the library's prepare handler to its parent or child
//   handler at depth 0. It takes `g_lock` once; a fork from a host's fork handler on that thread
//   (registered before the library's, so it runs within that span) nests one depth deeper.
//
// clang-format off
// A parked entry's states; every move is made under `g_lock`:
//
// | state  | move                                      | made by                    | to        |
// |--------|-------------------------------------------|----------------------------|-----------|
// | empty  | the held descriptor's write fails         | dropper (Settle)           | parked    |
// | parked | an open takes its number (host closed it) | opener (AdoptInto)         | parked    |
// | parked | no writer counted; checked: its identity  | dropper, last leaver       | closed    |
// |        |                                           | (CloseIfLastWriter), child |           |
// |        |                                           | reset (ResetChild)         |           |
// | parked | checked: no longer its identity           | the same, and the dropper  | forgotten |
// |        |                                           | while writers are counted  |           |
// clang-format on
//
// Closed and forgotten entries are empty again at once (`kNothingParked`). No entry waits in a
// checking state: the check runs under the lock, right before the close.
//
// Invariants (each names the tests that break when an edit breaks it):
// 1. A thread writes on a descriptor only while it is a writer on its phase and after it read
//   the descriptor held again once counted. (ConcurrentWritersSurviveFailuresWithoutStrayWrites)
// 2. No two entries name one number. Opens run only under the lock with nothing held, and an
//   entry is emptied whenever we close its number; so when an open's number is one a parked
//   entry names, the host closed that entry's file: the entry adopts the open (identity and
//   tag) and the opener moves once more for the held descriptor.
//   (HostBoundaryTest.StrayCloseWhileParked)
// 3. A number is closed only with `g_lock` held, when the entry that names it is parked, no
//   writer is counted on its phase and the number, checked, is still its identity: never under
//   a write, never the host's object. (SlowWriteStallsNoOtherWriter, HostBoundaryTest.*)
// 4. Every dropped descriptor is closed or forgotten: by its dropper when no writer is counted
//   on its phase, otherwise by the last leaver there. A writer's raise, second read, lowering
//   and the read after it, and the dropper's store to `g_held` and sum of the counts, are
//   seq_cst: weaker orders would let both sides miss each other (a close under a write, or a
//   descriptor nobody closes). So the sum sees a raise, or the second read sees the drop and the
//   writer backs off; and the sum sees a lowering, or the leaver's read sees the drop and it
//   closes. A failing writer leaves before it drops, so a dropper is never counted itself.
//   (SlowWriteStallsNoOtherWriter, CancelledWriterLeaves: the descriptor count afterwards)
// 5. A phase has at most one parked entry, and a new descriptor takes a phase with none parked,
//   so a phase's counts belong to one entry. Writers that back off, or that still use a
//   forgotten descriptor, may be counted there too; they only delay a close. Nothing waits for
//   the driver beyond kWedgedGrace: an opener that finds every phase parked looks again, outside
//   the lock, until one is free or the grace has passed; then it marks the device wedged
//   (`g_wedged`) and drops the record with kWedgedLine. Later openers drop theirs at once until
//   a parked entry ends. (WedgedDriverDropsTheRecordAtOnce, SlowWriteStallsNoOtherWriter)
// 6. `g_lock` covers every change of `g_held`, `g_held_identity` and `g_parked`, every open,
//   check and close of the device. Take it with every signal blocked (a handler that reports
//   never waits for its own thread) and cancellation disabled; never hold it across a platform
//   log call (a logger that reports an event would come back for it). A check asks the kernel
//   only (no round trip to the file's driver where the kernel allows it). Writes never take it.
//   (SignalHandlersReportDuringOpenDropAndPark, LoggerHookMayReportEvents)
// 7. Only its writer raises and lowers a count, and lowers it on every way out of the write,
//   cancellation included (a destructor). Opening runs with cancellation disabled until the
//   opener is counted as a complete writer, its log calls included.
//   (CancelledWriterLeaves, CancelledOpenerLeaksNothing)
// 8. No open or close straddles a fork. The kernel copies the descriptor table before memory, so
//   either would leave the child a number its table lacks or gives to another file, or a
//   descriptor it has forgotten; so the last leaver closes under the lock too. The forking thread
//   holds the lock from the prepare handler at depth 0 to the parent or child handler at depth 0
//   and uses the state without locking again (the mutex is not recursive); a nested fork on it
//   counts a depth (`g_fork_depth`). Each depth keeps its forking process and whether its child
//   has been reset (`g_fork_levels`): a child, which has none of the parent's writers, zeroes the
//   counts, ends (checked) the parked entries and keeps the held one, at the forking thread's
//   first use of the state there or in the library's child handler.
//   (ForkStormTest.ChildrenReportOnlyToTheDevice, fork_handlers, dlopen_cycles)
// 9. Another thread that waits for the lock while a fork is in progress waits at most kForkWait
//   (a host fork handler may have started it and wait for it: the lock is the fork's until the
//   handlers end), then gives up: an opener drops its record silently, a dropper drops its record
//   and leaves the descriptor held, a leaver leaves its parked entry to the fork's end, which
//   ends every parked entry with no writer once it has cleared `g_forking`. (fork_handlers: a
//   prepare handler's reporting thread; the guard's model, src/log_device.pml)
// 10. The held descriptor is never 0, 1 or 2. It is close-on-exec, sits at kDescriptorFloor or
//   above unless the descriptor limit is lower, and carries the library's owner tag, with which
//   it is closed, where the platform tags descriptors. Its identity comes from the descriptor
//   open() returned, which stays open until the moved number has been checked against it: a
//   mismatch means the host took the moved number, which is then forgotten (never closed), and
//   the open moves once more; a second mismatch fails the open (no test forces that window; a
//   race probe does). (HostMisbehaviourTest.*, ChildrenStartedWithExecInheritNoDescriptor,
//   OwnerTagsFollowTheDescriptor)
// 11. A failed write (any errno, the driver's own EBADF included) drops the descriptor if its
//   number, checked, is still its identity; otherwise the descriptor is forgotten, never closed,
//   and a new writer tries its record once more (once: a second failure settles the same way
//   and drops the record). Our tag comes off a forgotten number if still there (the host's
//   close() left it), so that neither the host's next file there nor our next descriptor passes
//   for ours; another owner's tag stays. (HostBoundaryTest.*, HostMisbehaviourTest.*)
// 12. The same writer tries an interrupted write (EINTR) again on the same descriptor,
//   kWriteAttempts in all; only another failure drops it.
//   (InterruptedWriteIsRetriedOnTheSameDescriptor)

constexpr int32_t kNoDescriptor = -1;

// Pairs the held descriptor with the generation of its open, in one word: every compiler loads,
// stores and compares it as one (GCC took a struct of the two fields apart and put it together
// again for each compare). The descriptor is the high half, so that its sign is the word's.
class Held {
 public:
  constexpr Held() = default;
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the generation, then its descriptor
  constexpr Held(uint32_t generation, int32_t fd)
      : word_(uint64_t{static_cast<uint32_t>(fd)} << 32 | generation) {}

  constexpr uint32_t generation() const { return static_cast<uint32_t>(word_); }
  // kNoDescriptor when none is held.
  constexpr int32_t fd() const { return static_cast<int32_t>(word_ >> 32); }
  constexpr bool holds() const { return static_cast<int64_t>(word_) >= 0; }

  friend constexpr bool operator==(Held a, Held b) { return a.word_ == b.word_; }
  friend constexpr bool operator!=(Held a, Held b) { return a.word_ != b.word_; }

 private:
  uint64_t word_ = uint64_t{static_cast<uint32_t>(kNoDescriptor)} << 32;
};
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

// Keeps a dropped descriptor that writers still use, with the open that made it (or adopted).
struct Parked {
  int32_t fd;  // kNoDescriptor where none is parked
  uint32_t generation;
  Identity identity;
};

// What each depth of a fork on the forking thread keeps (invariant 8).
struct ForkLevel {
  pid_t process;     // the process that forked at this depth
  bool child_reset;  // whether the state has been reset in this depth's child
};
// Bounds the depths kept apart; deeper forks share the last one's record.
constexpr unsigned kForkLevels = 4;

// The guard's state, each with the invariants that rule it. Writers read `g_held` and the
// shards without the lock; only the lock's holder writes `g_held`.
extern std::atomic<Held> g_held;                              // 1, 4, 6, 10
extern WriterShard g_writer_shards[kShards];                  // 1, 4, 5, 7
extern Mutex g_lock;                                          // 6, 8, 9
extern Identity g_held_identity ZUREVAVE_GUARDED_BY(g_lock);  // 10, 11
// Names the last generation forgotten: a writer that saw it fail after another settled it tries
// its record again too.
extern uint32_t g_forgotten_generation ZUREVAVE_GUARDED_BY(g_lock);  // 11
extern Parked g_parked[kPhases] ZUREVAVE_GUARDED_BY(g_lock);         // 2, 3, 4, 5
// Set from the moment an opener finds every phase parked for kWedgedGrace until a parked
// entry ends; meanwhile openers drop their records at once.
extern bool g_wedged ZUREVAVE_GUARDED_BY(g_lock);  // 5
// The fork in progress: whether there is one and its forking thread (every thread that takes the
// lock reads both to tell whether it is that thread), the depth of nested forks on it, each
// depth's record, and the forking thread's signal mask before the prepare handler.
extern std::atomic<bool> g_forking;                                       // 8, 9
extern std::atomic<pthread_t> g_forking_thread;                           // 8
extern unsigned g_fork_depth ZUREVAVE_GUARDED_BY(g_lock);                 // 8
extern ForkLevel g_fork_levels[kForkLevels] ZUREVAVE_GUARDED_BY(g_lock);  // 8
extern sigset_t g_signals_before_fork ZUREVAVE_GUARDED_BY(g_lock);        // 8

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

inline unsigned PhaseOf(Held held) { return held.generation() % kPhases; }

// Opens the device unless another thread has meanwhile, and returns the held state with the
// caller counted on `shard`. Returns a state without descriptor, and leaves the caller uncounted,
// when the open fails, the device is wedged or a fork keeps the lock beyond kForkWait. Logs as an
// open does, after releasing the lock.
Held OpenCounted(WriterShard& shard) ZUREVAVE_EXCLUDES(g_lock);
// Counts the caller on `shard` after a Writer's first try found no descriptor held or saw it
// change: tries again from a fresh read of the held descriptor while one is held, opens the
// device when none is (OpenCounted), and returns what the caller is counted on.
Held CountAfterFirstTry(WriterShard& shard) ZUREVAVE_EXCLUDES(g_lock);
// Ends the entry parked in `phase` if no writer is counted there any more.
void CloseIfLastWriter(unsigned phase) ZUREVAVE_EXCLUDES(g_lock);

// Lowers the caller's count on `shard` for `held`, and ends the descriptor if it was dropped
// meanwhile and this was its last writer.
ZUREVAVE_INLINE void Leave(WriterShard& shard, Held held) {
  shard.writers[PhaseOf(held)].fetch_sub(1, std::memory_order_seq_cst);
  if (__builtin_expect(g_held.load(std::memory_order_seq_cst) != held, 0)) {
    CloseIfLastWriter(PhaseOf(held));
  }
}

// Counts the calling thread as a writer on the held descriptor while it lives, opening the
// device when none is held. Only the first try, the one every record takes while a descriptor is
// held, is inline; the rest is CountAfterFirstTry's. A writer's address never leaves the record
// path (a failed write hands the count on by value, Release): a writer whose address an
// out-of-line call takes lives in memory, and its fields are stored and loaded again around the
// write.
class Writer {
 public:
  ZUREVAVE_INLINE Writer()
      : shard_(ShardOfThisThread()), held_(g_held.load(std::memory_order_relaxed)) {
    if (__builtin_expect(held_.holds(), 1)) {
      Count().fetch_add(1, std::memory_order_seq_cst);
      const Held now = g_held.load(std::memory_order_seq_cst);
      if (__builtin_expect(now == held_, 1)) {
        // States what the compiler cannot see through the compare, so that the caller's test of
        // the descriptor folds away here.
        held_ = now;
        if (!held_.holds()) __builtin_unreachable();
        return;
      }
      Leave(shard_, held_);
    }
    held_ = CountAfterFirstTry(shard_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ZUREVAVE_INLINE ~Writer() {
    if (held_.holds()) Leave(shard_, held_);
  }

  // The descriptor the writer is counted on; none when the device could not be opened.
  Held held() const { return held_; }
  // Leaves before the writer's end, which then leaves nothing.
  void LeaveNow() {
    const Counted counted = Release();
    Leave(*counted.shard, counted.held);
  }

  // What a writer is counted on, to hand the count on to another Writer (the adopting
  // constructor).
  struct Counted {
    WriterShard* shard;
    Held held;
  };
  // Takes over the count of a writer that released it (Release).
  explicit Writer(Counted counted) : shard_(*counted.shard), held_(counted.held) {}
  // Hands the count on; the writer then leaves nothing at its end.
  Counted Release() {
    const Counted counted{&shard_, held_};
    held_ = {held_.generation(), kNoDescriptor};
    return counted;
  }

 private:
  std::atomic<int64_t>& Count() { return shard_.writers[PhaseOf(held_)]; }

  WriterShard& shard_;
  Held held_;
};

// After a write of `record` on `writer`'s descriptor that returned `written`, zero or less: tries
// an interrupted write again, up to kWriteAttempts in all; otherwise the writer leaves and the
// descriptor is dropped, or forgotten and `record` tried once more.
void AfterFailedWrite(Writer::Counted writer, ssize_t written, std::string_view record)
    ZUREVAVE_EXCLUDES(g_lock);

}  // namespace log_device
#pragma GCC visibility pop

ZUREVAVE_INLINE void DeliverRecord(std::string_view record) {
  log_device::Writer writer;
  const log_device::Held used = writer.held();
  if (__builtin_expect(!used.holds(), 0)) return;
  const ssize_t written = write(used.fd(), record.data(), record.size());
  // Accepts a short count as it is.
  if (__builtin_expect(written <= 0, 0)) {
    log_device::AfterFailedWrite(writer.Release(), written, record);
  }
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_LOG_DEVICE_H_
