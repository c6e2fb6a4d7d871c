// Internal: the buffer every record and member is assembled in.

#ifndef ZUREVAVE_SRC_RECORD_BUILDER_H_
#define ZUREVAVE_SRC_RECORD_BUILDER_H_

#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>

namespace zurevave {

// Appends text and numbers to one record. A record up to kInlineCapacity bytes stays inside the
// object, on the caller's stack; a longer one moves to the heap. Numbers are formatted with
// std::to_chars, so no locale or stream flag can change them.
class RecordBuilder {
 public:
  static constexpr size_t kInlineCapacity = 4096;

  RecordBuilder() = default;
  RecordBuilder(const RecordBuilder&) = delete;
  RecordBuilder& operator=(const RecordBuilder&) = delete;

  void Append(char c) {
    MakeRoom(1);
    *end_++ = c;
  }

  // Literals have their length known here, so copying them costs a few moves.
  template <size_t N>
  void Append(const char (&literal)[N]) {
    MakeRoom(N - 1);
    std::memcpy(end_, literal, N - 1);
    end_ += N - 1;
  }

  void Append(std::string_view text) {
    MakeRoom(text.size());
    if (!text.empty()) std::memcpy(end_, text.data(), text.size());
    end_ += text.size();
  }

  template <typename Integer>
  void AppendNumber(Integer value, int base = 10) {
    constexpr size_t kMaxChars = 24;  // 64-bit decimal with sign; hexadecimal needs fewer
    MakeRoom(kMaxChars);
    end_ = std::to_chars(end_, end_ + kMaxChars, value, base).ptr;
  }

  // For writers that know an upper bound of what they write: Claim(bound) returns where to write
  // up to `bound` bytes without further checks, Commit(end) takes what was written up to `end`.
  char* Claim(size_t bound) {
    MakeRoom(bound);
    return end_;
  }
  void Commit(char* end) { end_ = end; }

  // The next append overwrites the last character, as seekp(-1, cur) does on a stream. Every
  // caller appends right after it, so dropping the character is the same thing.
  void StepBack() {
    if (end_ > data_) --end_;
  }

  std::string_view view() const { return {data_, size()}; }
  size_t size() const { return static_cast<size_t>(end_ - data_); }

  void WriteTo(std::ostream& stream) const {
    stream.write(data_, static_cast<std::streamsize>(size()));
  }

 private:
  void MakeRoom(size_t more) {
    if (static_cast<size_t>(limit_ - end_) < more) Grow(more);
  }
  void Grow(size_t more);

  // The bookkeeping comes before the buffer: placed after it, it would lie 4 KiB above the
  // record's first bytes, and the processor would take each reload of end_ for a read of what
  // was just written there (4K aliasing), stalling every append.
  char* data_ = inline_;
  char* end_ = inline_;
  char* limit_ = inline_ + kInlineCapacity;
  std::unique_ptr<char[]> heap_;
  char inline_[kInlineCapacity];
};

// Unchecked copies into claimed room; each returns the end of what it wrote.
template <size_t N>
char* Put(char* out, const char (&literal)[N]) {
  std::memcpy(out, literal, N - 1);
  return out + N - 1;
}

inline char* Put(char* out, std::string_view text) {
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_RECORD_BUILDER_H_
