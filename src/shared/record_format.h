// SPDX-License-Identifier: Apache-2.0
// Internal: the text of record members and of the record header, and the sizes they are made of.
// Every member ends with a comma; the code that frames a record deals with the last one.
//
// Each form comes as a pair, side by side and built from the same pieces: a ...Size function
// gives an upper bound of its length (exact for the texts), and the Put... function writes it,
// unchecked, into room of at least that size and returns the end of what it wrote. A member writer
// claims the bound of everything it writes at once (in a record buffer or in a stream's put
// area) and then writes without a check per piece.

#ifndef ZUREVAVE_SRC_RECORD_FORMAT_H_
#define ZUREVAVE_SRC_RECORD_FORMAT_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// Every function here is inlined into its member writer, which writes a record or a member in one
// straight run: the entries are flattened, but clang's flatten inlines only the calls written in
// the flattened function itself, and left to its heuristics it keeps the larger pieces (the
// header, the text event's record) out of line, a call and a mispredicted return each. The
// lambdas passed to the member writers are marked too (ZUREVAVE_INLINE_LAMBDA, after the
// parameters): clang kept the path list's element member writer out of line, a call per path.
#define ZUREVAVE_INLINE [[gnu::always_inline]] inline
#define ZUREVAVE_INLINE_LAMBDA __attribute__((always_inline))

namespace zurevave {

// An event's number: the public interface's type, whatever its width.
using EventId = long;  // NOLINT(google-runtime-int): the type of every id in the public interface

// The longest decimal text of a 64-bit integer: 20 characters, as many for the sign and 19
// digits of the lowest signed one as for the 20 digits of the highest unsigned one (the time).
// Hexadecimal needs fewer.
constexpr size_t kMaxIntegerChars = 20;

// The fixed characters of the forms.
constexpr char kQuote = '"';
constexpr char kComma = ',';
constexpr std::string_view kKeyEnd = "\":";                            // "key":
constexpr std::string_view kTextEnd = "\",";                           // "text",
constexpr std::string_view kArrayStart = "[";                          // "key":[
constexpr std::string_view kArrayEnd = "],";                           // ...]
constexpr std::string_view kRecordEnd = "}\n";                         // what closes every record
constexpr size_t kQuotedTextChars = sizeof(kQuote) + kTextEnd.size();  // "text",  less the text
constexpr size_t kNumberChars = kMaxIntegerChars + sizeof(kComma);     // -5,  at most

// Literals have their length known here, so copying them costs a few moves.
// Most texts in a record are short (ids, keys, paths, many values and bodies), and for them a
// call of memcpy costs more than the copy: up to 64 bytes are copied with two moves of a fixed
// size that overlap as much as needed.
ZUREVAVE_INLINE char* Put(char* out, std::string_view text) {
  const char* in = text.data();
  const size_t n = text.size();
  if (n > 64) {
    std::memcpy(out, in, n);
  } else if (n >= 32) {
    std::memcpy(out, in, 32);
    std::memcpy(out + n - 32, in + n - 32, 32);
  } else if (n >= 16) {
    std::memcpy(out, in, 16);
    std::memcpy(out + n - 16, in + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else if (n > 0) {
    out[0] = in[0];
    out[n / 2] = in[n / 2];
    out[n - 1] = in[n - 1];
  }
  return out + n;
}

ZUREVAVE_INLINE char* Put(char* out, char c) {
  *out = c;
  return out + 1;
}

// Numbers are formatted with std::to_chars, so no locale or stream flag can change them.
template <typename Integer>
ZUREVAVE_INLINE char* PutNumber(char* out, Integer value, int base = 10) {
  return std::to_chars(out, out + kMaxIntegerChars, value, base).ptr;
}

// Writes every byte of [begin, end) that is one of `Bytes` as a space: one memchr pass per byte
// value. The bytes are rare, so the work is the scan, and memchr runs it with the C library's
// widest vector code. A loop mapping each byte is several times slower (GCC 12 -O2: 97 ns for
// 150 bytes and 35 us for 64 KiB, against 18 ns and 2.7 us for a copy and memchr passes), as
// compilers leave it scalar.
template <char... Bytes>
ZUREVAVE_INLINE void BlankAll(char* begin, char* end) {
  for (const char byte : {Bytes...}) {
    for (char* at = begin; at != end; ++at) {
      at = static_cast<char*>(std::memchr(at, byte, static_cast<size_t>(end - at)));
      if (at == nullptr) break;
      *at = ' ';
    }
  }
}

// A record framed by the entries is one line: the raw line breaks of the caller's texts in it
// are written as spaces, which JSON reads as the white space between tokens; inside a string a
// raw CR or LF was never valid JSON.
ZUREVAVE_INLINE void BlankLineBreaks(char* begin, char* end) { BlankAll<'\n', '\r'>(begin, end); }

namespace internal {

// Sixteen bytes in a vector register (GCC's and clang's vector extension: SSE2 on x86-64, NEON on
// 64-bit Arm), loaded and stored unaligned through memcpy.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
using Words16 = uint64_t __attribute__((vector_size(16)));

ZUREVAVE_INLINE Bytes16 Load16(const char* in) {
  Bytes16 bytes;
  std::memcpy(&bytes, in, sizeof(bytes));
  return bytes;
}

ZUREVAVE_INLINE void Store16(char* out, Bytes16 bytes) { std::memcpy(out, &bytes, sizeof(bytes)); }

// All ones in each byte of `bytes` that is a CR or an LF.
ZUREVAVE_INLINE Bytes16 LineBreaks(Bytes16 bytes) {
  return reinterpret_cast<Bytes16>((bytes == '\n') | (bytes == '\r'));
}

ZUREVAVE_INLINE bool Any(Bytes16 marks) {
  const auto words = reinterpret_cast<Words16>(marks);
  return (words[0] | words[1]) != 0;
}

// The rare text with a line break: its copy at `out` rewritten, byte by byte.
[[gnu::noinline, gnu::cold]] inline void BlankLineBreaksOf(char* out, size_t size) {
  for (char* at = out; at != out + size; ++at) {
    if (*at == '\n' || *at == '\r') *at = ' ';
  }
}

}  // namespace internal

// Put for a caller's text in a record that is one line: its CR and LF bytes written as spaces.
// A text up to 64 bytes is checked in the vector registers it is copied through, so the scan
// costs a few instructions per 16 bytes and no pass of its own; a longer one is copied whole and
// scanned with memchr (BlankLineBreaks). Only the caller's texts are scanned: the library's own
// keys, numbers and punctuation hold no line break.
ZUREVAVE_INLINE char* PutOneLine(char* out, std::string_view text) {
  const char* in = text.data();
  const size_t n = text.size();
  if (n > 64) {
    std::memcpy(out, in, n);
    BlankLineBreaks(out, out + n);
    return out + n;
  }
  using internal::Bytes16;
  using internal::LineBreaks;
  bool breaks = false;
  if (n >= 16) {
    // Two or four moves of 16 bytes that overlap as much as needed, as Put makes them.
    const Bytes16 head = internal::Load16(in), tail = internal::Load16(in + n - 16);
    Bytes16 marks = LineBreaks(head) | LineBreaks(tail);
    if (n >= 32) {
      const Bytes16 second = internal::Load16(in + 16), third = internal::Load16(in + n - 32);
      marks |= LineBreaks(second) | LineBreaks(third);
      internal::Store16(out + 16, second);
      internal::Store16(out + n - 32, third);
    }
    internal::Store16(out, head);
    internal::Store16(out + n - 16, tail);
    breaks = internal::Any(marks);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, in, 8);
    std::memcpy(&tail, in + n - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
    breaks = internal::Any(LineBreaks(reinterpret_cast<Bytes16>(internal::Words16{head, tail})));
  } else {
    Put(out, text);
    for (size_t i = 0; i < n; ++i) breaks |= in[i] == '\n' || in[i] == '\r';
  }
  if (__builtin_expect(breaks, 0)) internal::BlankLineBreaksOf(out, n);
  return out + n;
}

// How a member writer copies a caller's text: as it is, or as one line (PutOneLine).
enum class Lines { kKept, kJoined };

template <Lines kLines>
ZUREVAVE_INLINE char* PutCallerText(char* out, std::string_view text) {
  return kLines == Lines::kJoined ? PutOneLine(out, text) : Put(out, text);
}

// "key":
ZUREVAVE_INLINE size_t KeySize(std::string_view key) {
  return sizeof(kQuote) + key.size() + kKeyEnd.size();
}

ZUREVAVE_INLINE char* PutKey(char* out, std::string_view key) {
  out = Put(out, kQuote);
  out = Put(out, key);
  return Put(out, kKeyEnd);
}

// "key":"value",
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a member is a key and a value
ZUREVAVE_INLINE size_t TextMemberSize(std::string_view key, std::string_view value) {
  return KeySize(key) + kQuotedTextChars + value.size();
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a member is a key and a value
ZUREVAVE_INLINE char* PutTextMember(char* out, std::string_view key, std::string_view value) {
  out = PutKey(out, key);
  out = Put(out, kQuote);
  out = Put(out, value);
  return Put(out, kTextEnd);
}

// "key":"ff",
ZUREVAVE_INLINE size_t HexMemberSize(std::string_view key) {
  return KeySize(key) + kQuotedTextChars + kMaxIntegerChars;
}

ZUREVAVE_INLINE char* PutHexMember(char* out, std::string_view key, uint64_t value) {
  out = PutKey(out, key);
  out = Put(out, kQuote);
  out = PutNumber(out, value, 16);
  return Put(out, kTextEnd);
}

// "key":-5,
ZUREVAVE_INLINE size_t NumberMemberSize(std::string_view key) {
  return KeySize(key) + kNumberChars;
}

template <typename Integer>
ZUREVAVE_INLINE char* PutNumberMember(char* out, std::string_view key, Integer value) {
  out = PutKey(out, key);
  out = PutNumber(out, value);
  return Put(out, kComma);
}

// "key":[e1,e2], with `putElements` writing each element followed by a comma; the comma after
// the last one becomes the closing bracket. No element at all gives "key":[],
ZUREVAVE_INLINE size_t ArrayMemberSize(std::string_view key, size_t elementsSize) {
  return KeySize(key) + kArrayStart.size() + elementsSize + kArrayEnd.size();
}

template <typename PutElements>
ZUREVAVE_INLINE char* PutArrayMember(char* out, std::string_view key, PutElements putElements) {
  out = PutKey(out, key);
  out = Put(out, kArrayStart);
  char* const elements = out;
  out = putElements(out);
  if (out != elements) --out;
  return Put(out, kArrayEnd);
}

// Visits the caller's texts in order, skipping each that is empty or begins with NUL.
template <typename Visit>
ZUREVAVE_INLINE void ForEachNonEmptyText(const std::vector<std::string>& texts, Visit visit) {
  for (const std::string& text : texts) {
    if (!text.empty() && text.front() != '\0') visit(std::string_view(text));
  }
}

// Visits the runs of characters between the commas of `list`, in order, skipping empty runs.
template <typename Visit>
ZUREVAVE_INLINE void ForEachCommaSeparated(std::string_view list, Visit visit) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(kComma, start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) visit(list.substr(start, end - start));
    start = end + 1;
  }
}

// A C caller's array, read in place: `count` elements from `values`.
template <typename T>
struct CArray {
  const T* values;
  size_t count;

  size_t size() const { return count; }
  const T* begin() const { return values; }
  const T* end() const { return values + count; }
};

// Visits the elements of a text array: a vector of texts, a comma-separated list, or a C array
// of texts, whose null and empty elements are skipped.
template <typename Visit>
ZUREVAVE_INLINE void ForEachArrayText(const std::vector<std::string>& texts, Visit visit) {
  ForEachNonEmptyText(texts, visit);
}
template <typename Visit>
ZUREVAVE_INLINE void ForEachArrayText(std::string_view list, Visit visit) {
  ForEachCommaSeparated(list, visit);
}
template <typename Visit>
ZUREVAVE_INLINE void ForEachArrayText(CArray<const char*> texts, Visit visit) {
  for (const char* text : texts) {
    if (text != nullptr && *text != '\0') visit(std::string_view(text));
  }
}

// "key":["a","b"],  for either form of a text list.
template <typename Texts>
ZUREVAVE_INLINE size_t TextArraySize(std::string_view key, const Texts& texts) {
  size_t elements = 0;
  ForEachArrayText(texts, [&elements](std::string_view text) ZUREVAVE_INLINE_LAMBDA {
    elements += kQuotedTextChars + text.size();
  });
  // The closing bracket takes the place of the last element's comma (PutArrayMember).
  return ArrayMemberSize(key, elements == 0 ? 0 : elements - sizeof(kComma));
}

template <Lines kLines = Lines::kKept, typename Texts>
ZUREVAVE_INLINE char* PutTextArray(char* out, std::string_view key, const Texts& texts) {
  return PutArrayMember(out, key, [&texts](char* end) ZUREVAVE_INLINE_LAMBDA {
    ForEachArrayText(texts, [&end](std::string_view text) ZUREVAVE_INLINE_LAMBDA {
      end = Put(end, kQuote);
      end = PutCallerText<kLines>(end, text);
      end = Put(end, kTextEnd);
    });
    return end;
  });
}

// For a vector of numbers or a CArray of them.
template <typename Numbers>
ZUREVAVE_INLINE size_t NumberArraySize(std::string_view key, const Numbers& values) {
  return ArrayMemberSize(key, values.size() * kNumberChars);
}

template <typename Numbers>
ZUREVAVE_INLINE char* PutNumberArray(char* out, std::string_view key, const Numbers& values) {
  return PutArrayMember(out, key, [&values](char* end) ZUREVAVE_INLINE_LAMBDA {
    for (const auto value : values) {
      end = PutNumber(end, value);
      end = Put(end, kComma);
    }
    return end;
  });
}

// The current time in whole seconds since the epoch. A record reads the clock once: the length
// of its text is part of the record's size, known before the record is written.
ZUREVAVE_INLINE uint64_t EventTimeNow() { return static_cast<uint64_t>(std::time(nullptr)); }

// Every second from 2001 to 2286 has ten digits.
constexpr uint64_t kFirstTenDigitSecond = 1'000'000'000;
constexpr uint64_t kFirstElevenDigitSecond = 10'000'000'000;
constexpr size_t kEventTimeDigits = 10;

ZUREVAVE_INLINE bool HasTenDigits(uint64_t seconds) {
  return seconds >= kFirstTenDigitSecond && seconds < kFirstElevenDigitSecond;
}

// The length of the text of `seconds`: exact in the years a record is written, an upper bound
// outside them.
ZUREVAVE_INLINE size_t EventTimeSize(uint64_t seconds) {
  return HasTenDigits(seconds) ? kEventTimeDigits : kMaxIntegerChars;
}

namespace internal {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Five digits, formatted in 32-bit arithmetic.
ZUREVAVE_INLINE void PutFiveDigits(char* out, uint32_t value) {
  const uint32_t first = value / 10'000, rest = value % 10'000;
  out[0] = static_cast<char>('0' + first);
  std::memcpy(out + 1, kDigitPairs + size_t{2} * (rest / 100), 2);
  std::memcpy(out + 3, kDigitPairs + size_t{2} * (rest % 100), 2);
}

}  // namespace internal

// Writes `seconds` as unsigned decimal text, EventTimeSize(seconds) bytes at most, and returns
// the end of it. Written by hand for the ten digits of this era: two halves of five, each on its
// own, do not wait for each other, where std::to_chars chains its divisions by 100. Measured on
// one ten-digit time, alone in a loop (Google Benchmark, x86-64): 5.4 ns against 12.8 ns for
// std::to_chars with GCC 12 and libstdc++, 5.1 ns against 6.3 ns with clang 16 and libc++.
ZUREVAVE_INLINE char* PutEventTime(char* out, uint64_t seconds) {
  if (!HasTenDigits(seconds)) return PutNumber(out, seconds);
  const auto high = static_cast<uint32_t>(seconds / 100'000);
  const auto low = static_cast<uint32_t>(seconds - uint64_t{high} * 100'000);
  internal::PutFiveDigits(out, high);
  internal::PutFiveDigits(out + 5, low);
  return out + kEventTimeDigits;
}

// The event id: an event's number, written as its decimal text, or a caller's id text as it is.
ZUREVAVE_INLINE size_t IdSize(EventId eventId) {
  auto magnitude = static_cast<uint64_t>(eventId);
  size_t chars = 1;
  if (eventId < 0) {
    magnitude = 0 - magnitude;
    ++chars;
  }
  for (; magnitude >= 10; magnitude /= 10) ++chars;
  return chars;
}
ZUREVAVE_INLINE size_t IdSize(std::string_view eventId) { return eventId.size(); }
ZUREVAVE_INLINE char* PutId(char* out, EventId eventId) { return PutNumber(out, eventId); }
ZUREVAVE_INLINE char* PutId(char* out, std::string_view eventId) { return Put(out, eventId); }

constexpr std::string_view kIdStart = "\"event_id\":\"";
constexpr std::string_view kTimeStart = "\",\"event_time\":";
constexpr std::string_view kFilePathKey = "file_path";

// The "file_path" member of a record header: there when the path list is not empty, whatever
// of it is written ("file_path":[], when nothing is). A comma-separated list is empty when it
// holds nothing but commas, as it gives no path.
ZUREVAVE_INLINE bool HasPaths(const std::vector<std::string>& paths) { return !paths.empty(); }
ZUREVAVE_INLINE bool HasPaths(std::string_view commaSeparatedPaths) {
  return commaSeparatedPaths.find_first_not_of(kComma) != std::string_view::npos;
}

// The record header: "event_id":"<id>","event_time":<seconds since the epoch>, for the clock
// reading `now`, and the "file_path" member. It holds no NUL: the id is digits, and the paths an
// event keeps end before their first NUL. Its size is exact (in the years a record is written),
// so that a record is claimed as it is, and comes in two parts: the id and the time, and the
// paths' share.
template <typename Id>
ZUREVAVE_INLINE size_t HeaderSizeWithoutPaths(Id eventId, uint64_t now) {
  return kIdStart.size() + IdSize(eventId) + kTimeStart.size() + EventTimeSize(now) +
         sizeof(kComma);
}

template <typename Paths>
ZUREVAVE_INLINE size_t FilePathSize(const Paths& paths) {
  return HasPaths(paths) ? TextArraySize(kFilePathKey, paths) : 0;
}

// A bound of FilePathSize for a comma-separated list without the pass over it that the exact
// size takes: each path written gains two quotes and a comma, and is at least one byte, so three
// bytes per byte of the list always suffice.
ZUREVAVE_INLINE size_t FilePathBound(std::string_view commaSeparatedPaths) {
  return HasPaths(commaSeparatedPaths)
             ? ArrayMemberSize(kFilePathKey, kQuotedTextChars * commaSeparatedPaths.size())
             : 0;
}

template <typename Id, typename Paths>
ZUREVAVE_INLINE size_t HeaderSize(Id eventId, uint64_t now, const Paths& paths) {
  return HeaderSizeWithoutPaths(eventId, now) + FilePathSize(paths);
}

// With Lines::kJoined, the paths are written as one line (PutOneLine).
template <Lines kLines = Lines::kKept, typename Id, typename Paths>
ZUREVAVE_INLINE char* PutHeader(char* out, Id eventId, uint64_t now, const Paths& paths) {
  out = Put(out, kIdStart);
  out = PutId(out, eventId);
  out = Put(out, kTimeStart);
  out = PutEventTime(out, now);
  out = Put(out, kComma);
  if (HasPaths(paths)) out = PutTextArray<kLines>(out, kFilePathKey, paths);
  return out;
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_RECORD_FORMAT_H_
