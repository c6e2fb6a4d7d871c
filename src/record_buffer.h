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

// Holds one record, in one protocol: Claim once, for the record's exact size, returns where to
// write it without further checks; Commit(end) takes what was written up to `end` and returns it.
// Up to kInlineCapacity bytes the room is inside the object, on the caller's stack, and no
// allocation is made; a longer record takes exactly one. A writer whose exact size costs more to
// count than a bound of it claims with both (Claim(bound, exactSize)), and counts the exact size
// only when the bound is above kInlineCapacity.
//
// The heap allocation is a nothrow one in every build: Claim returns null when it fails. No
// exception leaves the library's C entry through here. Declare each one ZUREVAVE_UNINITIALIZED.
class RecordBuffer {
 public:
  static constexpr size_t kInlineCapacity = 4096;

  RecordBuffer() = default;
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  ~RecordBuffer() {
    if (data_ != inline_) ::operator delete(data_);
  }

  char* Claim(size_t size) {
    if (size > kInlineCapacity) data_ = static_cast<char*>(::operator new(size, std::nothrow));
    return data_;
  }
  template <typename ExactSize>
  char* Claim(size_t bound, ExactSize exactSize) {
    return bound > kInlineCapacity ? Claim(exactSize()) : data_;
  }
  std::string_view Commit(const char* end) const {
    return {data_, static_cast<size_t>(end - data_)};
  }

 private:
  // The pointer comes before the buffer: placed after it, it would lie 4 KiB above the record's
  // first bytes, and the processor would take each reload of it for a read of what was just
  // written there (4K aliasing), stalling every write.
  char* data_ = inline_;
  char inline_[kInlineCapacity];
};

// Logs that a record was dropped for want of memory for its buffer (an error line of the
// platform log). For the entries, after a Claim that returned null.
void LogRecordDropped();

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_RECORD_BUFFER_H_
