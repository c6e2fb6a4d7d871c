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
    Reserve(1);
    data_[size_++] = c;
  }

  void Append(std::string_view text) {
    Reserve(text.size());
    if (!text.empty()) std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
  }

  template <typename Integer>
  void AppendNumber(Integer value, int base = 10) {
    constexpr size_t kMaxChars = 24;  // 64-bit decimal with sign; hexadecimal needs fewer
    Reserve(kMaxChars);
    size_ = std::to_chars(data_ + size_, data_ + size_ + kMaxChars, value, base).ptr - data_;
  }

  // The next append overwrites the last character, as seekp(-1, cur) does on a stream. Every
  // caller appends right after it, so dropping the character is the same thing.
  void StepBack() {
    if (size_ > 0) --size_;
  }

  std::string_view view() const { return {data_, size_}; }

  void WriteTo(std::ostream& stream) const {
    stream.write(data_, static_cast<std::streamsize>(size_));
  }

 private:
  void Reserve(size_t more) {
    if (capacity_ - size_ < more) Grow(more);
  }
  void Grow(size_t more);

  char* data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = kInlineCapacity;
  std::unique_ptr<char[]> heap_;
  char inline_[kInlineCapacity];
};

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_RECORD_BUILDER_H_
