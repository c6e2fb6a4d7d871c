// SPDX-License-Identifier: Apache-2.0
// Internal: the buffer every record is assembled in.

#ifndef ZUREVAVE_SRC_RECORD_BUILDER_H_
#define ZUREVAVE_SRC_RECORD_BUILDER_H_

#include <cstddef>
#include <memory>
#include <ostream>
#include <string_view>

namespace zurevave {

// Room for one record. A record up to kInlineCapacity bytes stays inside the object, on the
// caller's stack; a longer one moves to the heap. Writers know an upper bound of what they write
// before they start: Claim(bound) returns where to write up to `bound` bytes without further
// checks, Commit(end) takes what was written up to `end`. A writer that claims its whole record
// at once makes no allocation up to kInlineCapacity bytes and exactly one beyond.
class RecordBuilder {
 public:
  static constexpr size_t kInlineCapacity = 4096;

  RecordBuilder() = default;
  RecordBuilder(const RecordBuilder&) = delete;
  RecordBuilder& operator=(const RecordBuilder&) = delete;

  char* Claim(size_t bound) {
    if (static_cast<size_t>(limit_ - end_) < bound) Grow(bound);
    return end_;
  }
  void Commit(char* end) { end_ = end; }

  std::string_view view() const { return {data_, size()}; }
  size_t size() const { return static_cast<size_t>(end_ - data_); }

  void WriteTo(std::ostream& stream) const {
    stream.write(data_, static_cast<std::streamsize>(size()));
  }

 private:
  // Moves what was written to a heap buffer with the room asked for, and at least twice the
  // capacity it had, so that even a writer that claims piece by piece grows linearly.
  void Grow(size_t more);

  // The bookkeeping comes before the buffer: placed after it, it would lie 4 KiB above the
  // record's first bytes, and the processor would take each reload of end_ for a read of what
  // was just written there (4K aliasing), stalling every write.
  char* data_ = inline_;
  char* end_ = inline_;
  char* limit_ = inline_ + kInlineCapacity;
  std::unique_ptr<char[]> heap_;
  char inline_[kInlineCapacity];
};

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_RECORD_BUILDER_H_
