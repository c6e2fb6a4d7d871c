// SPDX-License-Identifier: Apache-2.0
// Internal: delivery of records to the log device.

#ifndef ZUREVAVE_SRC_LOG_DEVICE_H_
#define ZUREVAVE_SRC_LOG_DEVICE_H_

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zurevave {

// Writes `record` to the log device in one write() call, opening the device when no descriptor
// is held and dropping the descriptor after a write that fails or writes nothing. Safe to call
// from any number of threads, and in a child forked at any moment; callers that find a
// descriptor held take no lock. Defined below: the path of a held descriptor is inline.
inline void DeliverRecord(std::string_view record);

// The held descriptor and its guard. Hidden: the state is the library's own, and code of the
// library reaches hidden names without an indirection.
#pragma GCC visibility push(hidden)
namespace log_device {

// Protocol, for the state below (`g_held`, `g_writer_shards`) and the dropped descriptors parked
// in log_device.cpp:
// - A writer is counted on one count while it may use a descriptor: the count of its shard (by
//   stack address, so threads that write at once rarely share a cache line) for the phase of
//   the descriptor (its generation modulo kPhases). It reads the state, raises that count, and
//   reads the state again: only if it is unchanged does it write; otherwise it lowers the count
//   and starts over. It lowers the count when it leaves, in a destructor, so on every way out of
//   write(), cancellation included. Only that writer raises and lowers its count, and the child
//   of a fork zeroes them all.
// - The raise, the second read, the lowering and a read of the state after it, and the
//   dropper's change of the state and its sum of the counts are sequentially consistent. So
//   either the dropper's sum sees a writer's raise, or the writer's second read sees the change
//   and it backs off; and either the dropper's sum sees a leaver's lowering, or the leaver's
//   read sees the change and it goes to close the descriptor itself. With weaker orders both
//   could miss each other: a close under a write, or a descriptor that nobody closes.
// - A failed write releases its writer before it drops the descriptor: a descriptor is closed
//   only once no writer is counted on its phase, so a dropper still counted could never close.
//   Then the usual drop, with nobody else writing, closes at once; otherwise the descriptor is
//   parked in its phase and the last writer of that phase to leave closes it, while the others
//   open a new descriptor on another phase and go on. A new descriptor takes a phase with
//   nothing parked, so a phase's counts belong to one descriptor; only a writer that backs off
//   can be counted there briefly, and it leaves like any other. Only while every phase has a
//   parked descriptor (kPhases writes blocked at once, each on another dropped descriptor)
//   does an opener wait, outside the lock.
// - One lock covers every change of the state: opening and publishing, dropping, parking and
//   closing, by the dropper or by the last writer. Writes never take it, and no platform log
//   call is made under it (a logger that reports an event would come back for it).
// - Fork: the kernel copies the descriptor table before memory, so an open or a close in
//   another thread between the two copies would leave the child with a number its table lacks
//   or gives to another file, or with a descriptor it has forgotten. Closing outside the lock
//   cannot be made safe by ordering: forgetting first leaks the descriptor into the child,
//   closing first lets the child close a number that another thread meanwhile opened for
//   itself. Hence the last writer closes under the lock too, and the fork's prepare handler
//   takes the lock: no open or close straddles a fork. The child, which has none of the
//   parent's writers, zeroes the counts, closes the parked descriptors and keeps the held one,
//   which its table holds. The lock is then released in parent and child.
// - Cancellation: a writer cancelled in write() leaves in its destructor; opening and closing
//   run with cancellation disabled, so no descriptor can be opened or closed unrecorded.

// The held descriptor, with the generation of the open that made it: a writer whose write
// failed can tell "the descriptor I used" from a later one that reuses its number. Aligned as
// the one word it is read and written as, which some compilers need to do that inline.
struct alignas(uint64_t) Held {
  uint32_t generation;
  int32_t fd;  // kNoDescriptor when none is held

  bool operator==(const Held&) const = default;
  bool holds() const { return fd >= 0; }
};
constexpr int32_t kNoDescriptor = -1;
static_assert(std::atomic<Held>::is_always_lock_free, "writers read the state without a lock");

// Descriptors in use at once: the held one, and dropped ones that writers still use.
constexpr unsigned kPhases = 8;
constexpr unsigned kShardBits = 6;
constexpr unsigned kShards = 1u << kShardBits;
constexpr size_t kCacheLineSize = 64;

struct alignas(kCacheLineSize) WriterShard {
  std::atomic<long> writers[kPhases];
};
static_assert(sizeof(WriterShard) == kCacheLineSize, "one cache line per shard");

extern std::atomic<Held> g_held;
extern WriterShard g_writer_shards[kShards];

// Threads run on stacks of their own, at least a page apart, so the page of the caller's stack
// spreads threads over the shards without a thread-local lookup (Fibonacci hashing: the top
// bits of the product by 2^64 / golden ratio). Threads that meet on one shard stay correct:
// they only share its cache line.
constexpr unsigned kStackPageShift = 12;
constexpr uint64_t kFibonacciMultiplier = 0x9E3779B97F4A7C15ull;

inline WriterShard& ShardOfThisThread() {
  const uint64_t page = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) >> kStackPageShift;
  return g_writer_shards[(page * kFibonacciMultiplier) >> (64 - kShardBits)];
}

inline unsigned PhaseOf(Held held) { return held.generation % kPhases; }

// Opens the device unless another thread has meanwhile, and returns the held state with the
// caller counted on `shard`, or a state without descriptor (caller not counted) when the open
// failed. Logs as an open does, after releasing the lock.
Held OpenCounted(WriterShard& shard);
// Closes the descriptor parked in `phase` if no writer is counted there any more.
void CloseIfLastWriter(unsigned phase);
// Forgets `failed` and closes it once its last writer has left; only the first of the writers
// that saw it fail does this.
void Drop(Held failed);

// A writer's presence on the held descriptor, from construction to destruction.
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
  std::atomic<long>& Count() { return shard_.writers[PhaseOf(held_)]; }
  void Leave() {
    Count().fetch_sub(1, std::memory_order_seq_cst);
    if (g_held.load(std::memory_order_seq_cst) != held_) [[unlikely]] {
      CloseIfLastWriter(PhaseOf(held_));
    }
  }

  WriterShard& shard_;
  Held held_;
};

}  // namespace log_device
#pragma GCC visibility pop

inline void DeliverRecord(std::string_view record) {
  log_device::Held used;
  ssize_t written;
  {
    const log_device::Writer writer;
    used = writer.held();
    if (!used.holds()) return;
    written = write(used.fd, record.data(), record.size());
  }
  // A short count is accepted as it is; zero or an error (EINTR too) drops the descriptor.
  if (written <= 0) [[unlikely]]
    log_device::Drop(used);
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_LOG_DEVICE_H_
