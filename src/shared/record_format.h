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

#include "byte_scan.h"
#include "inline.h"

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
// call of memcpy costs more than the copy: up to 64 bytes (scan::kShortText) are copied with two
// moves of a fixed size that overlap as much as needed.
ZUREVAVE_INLINE char* PutShort(char* out, const char* in, size_t n) {
  if (n >= 32) {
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

ZUREVAVE_INLINE char* Put(char* out, std::string_view text) {
  if (text.size() > scan::kShortText) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  return PutShort(out, text.data(), text.size());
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

namespace internal {

// The rare text with a line break: its copy at `out` rewritten, byte by byte.
[[gnu::noinline, gnu::cold]] inline void BlankLineBreaksOf(char* out, size_t size) {
  for (char* at = out; at != out + size; ++at) {
    if (*at == '\n' || *at == '\r') *at = ' ';
  }
}

}  // namespace internal

// Put for a caller's text in a record that is one line: its CR and LF bytes written as spaces,
// which JSON reads as the white space between tokens (inside a string a raw CR or LF was never
// valid JSON), so that a record framed by the entries is one line.
// A text up to 64 bytes is checked in the vector registers it is copied through, so the scan
// costs a few instructions per 16 bytes and no pass of its own; a longer one is copied whole and
// scanned (scan::BlankAll). A caller that has found the first LF of a text that holds `text`
// passes it (null for none), and the LFs are searched only from there on. Only the caller's texts
// are scanned: the library's own keys, numbers and punctuation hold no line break.
ZUREVAVE_INLINE char* PutOneLine(char* out, std::string_view text, const char* firstLineFeed) {
  const char* in = text.data();
  const size_t n = text.size();
  if (n > scan::kShortText) {
    std::memcpy(out, in, n);
    scan::BlankAll<'\r'>(out, out + n);
    if (firstLineFeed != nullptr) {
      // One before the text (in the text that holds it) leaves the whole text to search.
      const size_t from = firstLineFeed <= in ? 0 : static_cast<size_t>(firstLineFeed - in);
      if (from < n) scan::BlankAll<'\n'>(out + from, out + n);
    }
    return out + n;
  }
  using scan::Bytes16;
  using scan::LineBreaks;
  bool breaks = false;
  if (n >= 16) {
    // Two or four moves of 16 bytes that overlap as much as needed, as Put makes them.
    const Bytes16 head = scan::Load16(in), tail = scan::Load16(in + n - 16);
    Bytes16 marks = LineBreaks(head) | LineBreaks(tail);
    if (n >= 32) {
      const Bytes16 second = scan::Load16(in + 16), third = scan::Load16(in + n - 32);
      marks |= LineBreaks(second) | LineBreaks(third);
      scan::Store16(out + 16, second);
      scan::Store16(out + n - 32, third);
    }
    scan::Store16(out, head);
    scan::Store16(out + n - 16, tail);
    breaks = scan::Any(marks);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, in, 8);
    std::memcpy(&tail, in + n - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
    breaks = scan::Any(LineBreaks(reinterpret_cast<Bytes16>(scan::Words16{head, tail})));
  } else {
    Put(out, text);
    for (size_t i = 0; i < n; ++i) breaks |= in[i] == '\n' || in[i] == '\r';
  }
  if (__builtin_expect(breaks, 0)) internal::BlankLineBreaksOf(out, n);
  return out + n;
}

// How a member writer copies a caller's text: as it is, or as one line (PutOneLine).
enum class Lines { kKept, kJoined };

ZUREVAVE_INLINE char* PutOneLine(char* out, std::string_view text) {
  return PutOneLine(out, text, text.data());
}

template <Lines kLines>
ZUREVAVE_INLINE char* PutCallerText(char* out, std::string_view text) {
  return kLines == Lines::kJoined ? PutOneLine(out, text) : Put(out, text);
}

// "key":
ZUREVAVE_INLINE constexpr size_t KeySize(std::string_view key) {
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
// `elementsSize` counts each element with its comma: with any element, one comma fewer is
// written, so that the size is exact when `elementsSize` is.
ZUREVAVE_INLINE constexpr size_t ArrayMemberSize(std::string_view key, size_t elementsSize) {
  return KeySize(key) + kArrayStart.size() + elementsSize -
         (elementsSize != 0 ? sizeof(kComma) : 0) + kArrayEnd.size();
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
  return ArrayMemberSize(key, elements);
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

namespace internal {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint64_t kPowersOfTen[] = {1,
                                     10,
                                     100,
                                     1'000,
                                     10'000,
                                     100'000,
                                     1'000'000,
                                     10'000'000,
                                     100'000'000,
                                     1'000'000'000,
                                     10'000'000'000,
                                     100'000'000'000,
                                     1'000'000'000'000,
                                     10'000'000'000'000,
                                     100'000'000'000'000,
                                     1'000'000'000'000'000,
                                     10'000'000'000'000'000,
                                     100'000'000'000'000'000,
                                     1'000'000'000'000'000'000,
                                     10'000'000'000'000'000'000u};

// Five digits of `value` (below 100,000), from a fixed-point fraction of it: value / 10^4 with
// 32 bits after the point (rounded up, which for five digits moves no digit; every value is
// tested), the integer part the first digit, then the fraction times 100 for each pair.
ZUREVAVE_INLINE void PutFiveDigits(char* out, uint32_t value) {
  constexpr uint64_t kOneTenThousandth = (uint64_t{1} << 32) / 10'000 + 1;
  constexpr uint64_t kFraction = (uint64_t{1} << 32) - 1;
  uint64_t fixed = value * kOneTenThousandth;
  out[0] = static_cast<char>('0' + (fixed >> 32));
  fixed = (fixed & kFraction) * 100;
  std::memcpy(out + 1, kDigitPairs + 2 * (fixed >> 32), 2);
  fixed = (fixed & kFraction) * 100;
  std::memcpy(out + 3, kDigitPairs + 2 * (fixed >> 32), 2);
}

}  // namespace internal

// The number of decimal digits of `value`: from its highest bit, which leaves two counts, told
// apart by one power of ten. No loop: an id of nine digits costs what one of one does.
ZUREVAVE_INLINE size_t DecimalDigits(uint64_t value) {
  value |= 1;  // 0 has one digit, as 1 has
  const auto bits = static_cast<size_t>(64 - __builtin_clzll(value));
  const size_t low = bits * 1233 >> 12;  // 1233 / 4096 is log10(2), rounded just above
  return low + (value >= internal::kPowersOfTen[low] ? 1 : 0);
}

// Writes the `digits` decimal digits of `value` (DecimalDigits(value)), two a step from the
// last, and returns the end.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a number and the count of its digits
ZUREVAVE_INLINE char* PutDigits(char* out, uint64_t value, size_t digits) {
  char* at = out + digits;
  for (; value >= 100; value /= 100) {
    at -= 2;
    std::memcpy(at, internal::kDigitPairs + 2 * (value % 100), 2);
  }
  if (value >= 10) {
    std::memcpy(at - 2, internal::kDigitPairs + 2 * value, 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return out + digits;
}

// The length of the text of `seconds`.
ZUREVAVE_INLINE size_t EventTimeSize(uint64_t seconds) {
  return HasTenDigits(seconds) ? kEventTimeDigits : DecimalDigits(seconds);
}

// Writes `seconds` as unsigned decimal text, EventTimeSize(seconds) bytes, and returns the end
// of it. Written by hand for the ten digits of this era: two halves of five, each on its
// own, do not wait for each other, where std::to_chars chains its divisions by 100.
ZUREVAVE_INLINE char* PutEventTime(char* out, uint64_t seconds) {
  if (!HasTenDigits(seconds)) return PutDigits(out, seconds, DecimalDigits(seconds));
  const auto high = static_cast<uint32_t>(seconds / 100'000);
  const auto low = static_cast<uint32_t>(seconds - uint64_t{high} * 100'000);
  internal::PutFiveDigits(out, high);
  internal::PutFiveDigits(out + 5, low);
  return out + kEventTimeDigits;
}

// The event id: an event's number, written as its decimal text, or a caller's id text as it is.
// A number's sign and digits are counted once (DecimalId), for the record's size and its writing
// both.
struct DecimalId {
  ZUREVAVE_INLINE explicit DecimalId(EventId id)
      : magnitude(id < 0 ? 0 - static_cast<uint64_t>(id) : static_cast<uint64_t>(id)),
        digits(DecimalDigits(magnitude)),
        negative(id < 0) {}

  uint64_t magnitude;
  size_t digits;
  bool negative;
};

ZUREVAVE_INLINE size_t IdSize(const DecimalId& id) { return (id.negative ? 1 : 0) + id.digits; }
ZUREVAVE_INLINE size_t IdSize(EventId eventId) { return IdSize(DecimalId(eventId)); }
ZUREVAVE_INLINE size_t IdSize(std::string_view eventId) { return eventId.size(); }
ZUREVAVE_INLINE char* PutId(char* out, const DecimalId& id) {
  if (id.negative) *out++ = '-';
  return PutDigits(out, id.magnitude, id.digits);
}
ZUREVAVE_INLINE char* PutId(char* out, EventId eventId) { return PutId(out, DecimalId(eventId)); }
ZUREVAVE_INLINE char* PutId(char* out, std::string_view eventId) { return Put(out, eventId); }

constexpr std::string_view kIdStart = "\"event_id\":\"";
constexpr std::string_view kTimeStart = "\",\"event_time\":";
constexpr std::string_view kFilePathKey = "file_path";

// The "file_path" member of a record header: there when the path list is not empty, whatever
// of it is written ("file_path":[], when nothing is).
ZUREVAVE_INLINE bool HasPaths(const std::vector<std::string>& paths) { return !paths.empty(); }

// The record header: "event_id":"<id>","event_time":<seconds since the epoch>, for the clock
// reading `now`, and the "file_path" member. It holds no NUL: the id is digits, and the paths an
// event keeps end before their first NUL. Its size is exact, so that a record is claimed as it
// is, and comes in two parts: the id and the time, and the paths' share.
template <typename Id>
ZUREVAVE_INLINE size_t HeaderSizeWithoutPaths(Id eventId, uint64_t now) {
  return kIdStart.size() + IdSize(eventId) + kTimeStart.size() + EventTimeSize(now) +
         sizeof(kComma);
}

// A bound of HeaderSizeWithoutPaths for every number id and clock reading.
constexpr size_t kMaxHeaderWithoutPaths =
    kIdStart.size() + kMaxIntegerChars + kTimeStart.size() + kMaxIntegerChars + sizeof(kComma);

template <typename Id>
ZUREVAVE_INLINE char* PutHeaderWithoutPaths(char* out, Id eventId, uint64_t now) {
  out = Put(out, kIdStart);
  out = PutId(out, eventId);
  out = Put(out, kTimeStart);
  out = PutEventTime(out, now);
  return Put(out, kComma);
}

template <typename Paths>
ZUREVAVE_INLINE size_t FilePathSize(const Paths& paths) {
  return HasPaths(paths) ? TextArraySize(kFilePathKey, paths) : 0;
}

template <typename Id, typename Paths>
ZUREVAVE_INLINE size_t HeaderSize(Id eventId, uint64_t now, const Paths& paths) {
  return HeaderSizeWithoutPaths(eventId, now) + FilePathSize(paths);
}

template <typename Id, typename Paths>
ZUREVAVE_INLINE char* PutHeader(char* out, Id eventId, uint64_t now, const Paths& paths) {
  out = PutHeaderWithoutPaths(out, eventId, now);
  if (HasPaths(paths)) out = PutTextArray(out, kFilePathKey, paths);
  return out;
}

// The "file_path" member of a comma-separated path list, its paths the runs between the commas
// (an empty run is none) written as one line (PutOneLine): there when the list gives a path.
// A list up to 64 bytes is scanned in registers as it is written (scan::MarkShortText): bit
// masks of where its paths start and end and whether it holds a line break at all, with no
// search per path and one test of the whole list for line breaks. A longer list, rare, is
// counted and written path by path.
class CommaSeparatedPaths {
 public:
  ZUREVAVE_INLINE explicit CommaSeparatedPaths(std::string_view list) : list_(list) {}

  // The member's exact size: 0 when the list gives no path.
  ZUREVAVE_INLINE size_t MemberSize() const {
    if (list_.size() > scan::kShortText) {
      const size_t size = TextArraySize(kFilePathKey, list_);
      return size == kNoPathsSize ? 0 : size;
    }
    const Runs runs = RunsOf(list_);
    if (runs.starts == 0) return 0;
    // Each path gains its quotes and comma.
    return ArrayMemberSize(kFilePathKey, scan::CountFewBits(runs.text) +
                                             kQuotedTextChars * scan::CountFewBits(runs.starts));
  }

  // A bound of MemberSize() from the list's length alone: the member's key and brackets, and
  // kQuotedTextChars for each byte of the list. A path of k bytes takes k + 3, the last one a
  // comma less, and each but the first follows a comma of the list: never more than three bytes
  // for each byte of the list.
  ZUREVAVE_INLINE size_t MemberBound() const {
    return kNoPathsSize + kQuotedTextChars * list_.size();
  }

  ZUREVAVE_INLINE char* Put(char* out) const {
    if (__builtin_expect(list_.size() > scan::kShortText, 0)) {
      // A list of commas only gives no member: what was written of it is taken back.
      char* const end = PutTextArray<Lines::kJoined>(out, kFilePathKey, list_);
      return static_cast<size_t>(end - out) == kNoPathsSize ? out : end;
    }
    const Runs runs = RunsOf(list_);
    if (runs.starts == 0) return out;
    return PutArrayMember(out, kFilePathKey, [this, &runs](char* end) ZUREVAVE_INLINE_LAMBDA {
      char* const first = end;
      uint64_t starts = runs.starts, ends = runs.ends;
      for (; starts != 0; starts &= starts - 1, ends &= ends - 1) {
        const auto start = static_cast<size_t>(__builtin_ctzll(starts));
        end = zurevave::Put(end, kQuote);
        end = PutShort(end, list_.data() + start,
                       static_cast<size_t>(__builtin_ctzll(ends)) + 1 - start);
        end = zurevave::Put(end, kTextEnd);
      }
      if (__builtin_expect(runs.lineBreaks, 0))
        internal::BlankLineBreaksOf(first, static_cast<size_t>(end - first));
      return end;
    });
  }

 private:
  // "file_path":[], the member with no element, which the list then does not give.
  static constexpr size_t kNoPathsSize = ArrayMemberSize(kFilePathKey, 0);

  // For a list up to 64 bytes, a bit for each byte: of its paths, the bytes, where each starts
  // and where each ends; and whether it holds a line break.
  struct Runs {
    uint64_t text;
    uint64_t starts;
    uint64_t ends;
    bool lineBreaks;
  };

  ZUREVAVE_INLINE static Runs RunsOf(std::string_view list) {
    const scan::ShortTextMarks marks = scan::MarkShortText(list.data(), list.size());
    const uint64_t all =
        list.size() == scan::kShortText ? ~uint64_t{0} : (uint64_t{1} << list.size()) - 1;
    const uint64_t text = ~marks.commas & all;
    return {text, text & ~(text << 1), text & ~(text >> 1), marks.lineBreaks != 0};
  }

  std::string_view list_;
};

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_RECORD_FORMAT_H_
