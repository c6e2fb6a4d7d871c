// SPDX-License-Identifier: Apache-2.0
// Internal: the buffer every record is built in.

#ifndef ZUREVAVE_SRC_RECORD_BUFFER_H_
#define ZUREVAVE_SRC_RECORD_BUFFER_H_

#include <cstddef>
#include <new>
#include <string_view>

// Marks a local buffer that its member writer fills before it is read, so that a build that
// initialises every automatic variable (-ftrivial-auto-var-init=zero, as the platform builds) does
// not zero it on every call: for the 4 KiB record buffer that is a memset of 4 KiB per record.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::uninitialized)
#define ZUREVAVE_UNINITIALIZED [[clang::uninitialized]]
#elif __has_cpp_attribute(gnu::uninitialized)
#define ZUREVAVE_UNINITIALIZED [[gnu::uninitialized]]
#endif
#endif
#ifndef ZUREVAVE_UNINITIALIZED
#define ZUREVAVE_UNINITIALIZED
#endif

namespace zurevave {

// Holds one record: up to kInlineCapacity bytes inside the object, on the caller's stack, and a
// longer one on the heap. Member writers know a bound of what they write before they start:
// Claim(bound) returns where to write up to `bound` bytes without further checks, Commit(end)
// takes what was written up to `end`. A member writer that claims its whole record at once makes no
// allocation up to kInlineCapacity bytes and exactly one beyond.
//
// The heap allocation is a nothrow one in every build: Claim returns null when it fails, and
// what was written before stays. No exception leaves the library's C entry through here.
// Declare each one ZUREVAVE_UNINITIALIZED.
class RecordBuffer {
 public:
  static constexpr size_t kInlineCapacity = 4096;

  RecordBuffer() = default;
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  ~RecordBuffer() {
    if (data_ != inline_) ::operator delete(data_);
  }

  char* Claim(size_t bound) {
    if (static_cast<size_t>(limit_ - end_) < bound && !Grow(bound)) return nullptr;
    return end_;
  }
  void Commit(char* end) { end_ = end; }

  std::string_view view() const { return {data_, size()}; }
  size_t size() const { return static_cast<size_t>(end_ - data_); }

 private:
  // Moves what was written to a heap buffer with the room asked for, and at least twice the
  // capacity it had, so that even a member writer that claims piece by piece grows linearly. False,
  // with nothing changed, when the allocation fails.
  bool Grow(size_t more);

  // The bookkeeping comes before the buffer: placed after it, it would lie 4 KiB above the
  // record's first bytes, and the processor would take each reload of end_ for a read of what
  // was just written there (4K aliasing), stalling every write.
  char* data_ = inline_;
  char* end_ = inline_;
  char* limit_ = inline_ + kInlineCapacity;
  char inline_[kInlineCapacity];
};

// Logs that a record was dropped for want of memory for its buffer (an error line of the
// platform log). For the entries, after a Claim that returned null.
void LogRecordDropped();

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_RECORD_BUFFER_H_
