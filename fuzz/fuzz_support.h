// SPDX-License-Identifier: Apache-2.0
// Shared by the fuzz targets: input decoding, invariant failures, the records handed to the log
// device, and the pieces of the expected record text.

#ifndef ZUREVAVE_FUZZ_FUZZ_SUPPORT_H_
#define ZUREVAVE_FUZZ_FUZZ_SUPPORT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace zurevave_fuzz {

// Reads a fuzz input field by field. Past the end every field reads as zero or empty, so any
// input decodes to something.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}

  bool empty() const { return offset_ >= size_; }

  uint8_t Byte() { return empty() ? 0 : static_cast<uint8_t>(data_[offset_++]); }

  // sizeof(T) bytes, little-endian.
  template <typename T>
  T Integer() {
    uint64_t bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<uint64_t>(Byte()) << (8 * i);
    T value;
    std::memcpy(&value, &bits, sizeof(T));
    return value;
  }

  // One length byte, then that many bytes (fewer at the end of the input).
  std::string Text() { return Bytes(Byte()); }

  std::string Bytes(size_t count) {
    const size_t n = std::min(count, size_ - std::min(offset_, size_));
    std::string text(data_ + offset_, n);
    offset_ += n;
    return text;
  }

  // Everything not read yet.
  std::string_view Rest() {
    const size_t start = std::min(offset_, size_);
    offset_ = size_;
    return {data_ + start, size_ - start};
  }

 private:
  const char* data_;
  size_t size_;
  size_t offset_ = 0;
};

// Prints what failed (with `detail`, escaped) and aborts, which libFuzzer reports as a crash and
// saves the input.
[[noreturn]] void Fail(const char* file, int line, const char* condition,
                       const std::string& detail);

// `detail` is evaluated only when the check fails.
#define FUZZ_CHECK(condition, detail)                                                  \
  do {                                                                                 \
    if (!(condition)) ::zurevave_fuzz::Fail(__FILE__, __LINE__, #condition, (detail)); \
  } while (0)

// The text with every byte outside printable ASCII (and the backslash) as a C escape.
std::string Escaped(std::string_view text);

// "expected <e>\n  actual <a>", escaped, for FUZZ_CHECK details.
std::string Mismatch(std::string_view expected, std::string_view actual);

// The bytes of every write() to the log device since the last call, one string per call.
std::vector<std::string> TakeDeviceWrites();

// Exits with a message unless /dev/userlog_point is /dev/null (as under
// `userlog-emu --null`): a fuzz run must never fill a real log with millions of records.
void RequireNullDevice();

// The run of decimal digits at `offset` of `text` (possibly empty).
std::string_view DigitsAt(std::string_view text, size_t offset);

// Whether `digits` is a plain decimal number (no sign, no leading zero) within [before, after].
bool IsTimeBetween(std::string_view digits, time_t before, time_t after);

// Header texts, as the record format defines them.
// "event_id":"<id>","event_time":   (the time's digits and the comma follow)
std::string HeaderStart(std::string_view eventId);
// "file_path":["a","b"],   with empty elements and elements that begin with NUL left out.
std::string FilePathMember(const std::vector<std::string>& paths);

// The text up to its first NUL.
std::string_view UpToNul(std::string_view text);

// The text as the entries write the caller's texts into a record: every CR and LF (and, with
// `nul`, every NUL) a space.
std::string OneLine(std::string_view text, bool nul);

// The record's framing invariant: the header's opening, and '}' and a newline at the end, the
// only newline of the record, and no NUL or CR. Fails the run when it does not hold.
void CheckFraming(std::string_view record);

}  // namespace zurevave_fuzz

#endif  // ZUREVAVE_FUZZ_FUZZ_SUPPORT_H_
