#include "log_device.h"

#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

namespace zurevave {
namespace {

constexpr char kDevicePath[] = "/dev/userlog_point";

// The held descriptor is packed with a generation that every open increments, so that a writer
// whose write failed can tell "the descriptor I used" from a later one that reuses its number.
using HeldState = uint64_t;
constexpr int kNoDescriptor = -1;

constexpr HeldState Pack(uint32_t generation, int fd) {
  return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(fd);
}
int DescriptorOf(HeldState state) { return static_cast<int32_t>(static_cast<uint32_t>(state)); }
uint32_t GenerationOf(HeldState state) { return static_cast<uint32_t>(state >> 32); }

// Writers announce themselves on one of these counters before they read the held state, and
// leave after their write. The descriptor is closed only once every counter has drained, so no
// write can land on a number that close() has freed for someone else's open(). The counters sit
// on their own cache lines and writers spread over them, so concurrent writers do not contend.
struct alignas(64) WriterCount {
  std::atomic<long> writers{0};
};
constexpr unsigned kCountBits = 6;
WriterCount g_writer_counts[1u << kCountBits];

std::atomic<HeldState> g_held{Pack(0, kNoDescriptor)};
// Serialises opening and closing; never taken while a descriptor is held and writable.
std::mutex g_open_close_mutex;

// Threads run on stacks of their own, so the caller's stack address spreads threads over the
// counters without a thread-local lookup. Threads that meet on one counter stay correct: they
// only share its cache line.
WriterCount& CountForThisThread() {
  const uint64_t page = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) >> 12;
  return g_writer_counts[(page * 0x9E3779B97F4A7C15ull) >> (64 - kCountBits)];
}

int OpenDevice() {
  int fd;
  do {
    fd = open(kDevicePath, O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Returns the state holding the descriptor to write to, with the caller counted as a writer on
// `count`, or a state without descriptor (caller not counted) when the device cannot be opened.
HeldState AcquireDescriptor(WriterCount& count) {
  // Announce first, then read: sequentially consistent so that a closer that swaps the state
  // out after this read is bound to see this writer in its drain.
  count.writers.fetch_add(1, std::memory_order_seq_cst);
  HeldState held = g_held.load(std::memory_order_seq_cst);
  if (DescriptorOf(held) >= 0) return held;
  count.writers.fetch_sub(1, std::memory_order_release);

  std::lock_guard<std::mutex> lock(g_open_close_mutex);
  held = g_held.load(std::memory_order_relaxed);
  if (DescriptorOf(held) < 0) {
    const int fd = OpenDevice();
    __android_log_print(ANDROID_LOG_DEBUG, nullptr, "userlog fd :%d", fd);
    if (fd < 0) {
      __android_log_print(ANDROID_LOG_ERROR, nullptr, "open userlog_point error!");
      return held;
    }
    held = Pack(GenerationOf(held) + 1, fd);
    g_held.store(held, std::memory_order_seq_cst);
  }
  count.writers.fetch_add(1, std::memory_order_relaxed);
  return held;
}

void ReleaseDescriptor(WriterCount& count) {
  count.writers.fetch_sub(1, std::memory_order_release);
}

void WaitForWritersToLeave() {
  for (WriterCount& count : g_writer_counts) {
    while (count.writers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
}

// Forgets the descriptor of `failed` and closes it once no writer can still be using it. Only
// the first of several writers that saw the same descriptor fail gets to close it.
void DropDescriptor(HeldState failed) {
  std::lock_guard<std::mutex> lock(g_open_close_mutex);
  if (g_held.load(std::memory_order_relaxed) != failed) return;
  g_held.store(Pack(GenerationOf(failed), kNoDescriptor), std::memory_order_seq_cst);
  WaitForWritersToLeave();
  close(DescriptorOf(failed));
}

}  // namespace

void DeliverRecord(std::string_view record) {
  WriterCount& count = CountForThisThread();
  const HeldState held = AcquireDescriptor(count);
  if (DescriptorOf(held) < 0) return;
  const ssize_t written = write(DescriptorOf(held), record.data(), record.size());
  ReleaseDescriptor(count);
  // A short count is accepted as it is; zero or an error (EINTR too) drops the descriptor.
  if (written <= 0) DropDescriptor(held);
}

std::string_view UpToFirstNul(std::string_view record) {
  const void* nul = std::memchr(record.data(), '\0', record.size());
  if (nul == nullptr) return record;
  return record.substr(0, static_cast<const char*>(nul) - record.data());
}

}  // namespace zurevave
