// SPDX-License-Identifier: Apache-2.0
// Internal: the text of record members and of the record header. Every member ends with a
// comma; the code that frames a record deals with the last one.
//
// Each form comes as a pair: a ...Bound function gives an upper bound of its length, and the
// Put... function writes it, unchecked, into room of at least that size and returns the end of
// what it wrote. A writer claims the bound of everything it writes at once (in a record buffer
// or in a stream's put area) and then writes without a check per piece.

#ifndef ZUREVAVE_SRC_RECORD_FORMAT_H_
#define ZUREVAVE_SRC_RECORD_FORMAT_H_

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "event_time.h"

namespace zurevave {

// The longest decimal text of a 64-bit integer, sign included; hexadecimal needs fewer.
constexpr size_t kMaxNumberChars = 20;

// The length of the decimal text of `value`.
inline size_t DecimalChars(long value) {
  unsigned long magnitude = static_cast<unsigned long>(value);
  size_t chars = 1;
  if (value < 0) {
    magnitude = 0ul - magnitude;
    ++chars;
  }
  for (; magnitude >= 10; magnitude /= 10) ++chars;
  return chars;
}

// Literals have their length known here, so copying them costs a few moves.
template <size_t N>
char* Put(char* out, const char (&literal)[N]) {
  std::memcpy(out, literal, N - 1);
  return out + N - 1;
}

// Most texts in a record are short (ids, keys, paths, many values and bodies), and for them a
// call of memcpy costs more than the copy: up to 64 bytes are copied with two moves of a fixed
// size that overlap as much as needed.
inline char* Put(char* out, std::string_view text) {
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

// Numbers are formatted with std::to_chars, so no locale or stream flag can change them.
template <typename Integer>
char* PutNumber(char* out, Integer value, int base = 10) {
  return std::to_chars(out, out + kMaxNumberChars, value, base).ptr;
}

// "key":
inline size_t KeyBound(std::string_view key) { return key.size() + 3; }

inline char* PutKey(char* out, std::string_view key) {
  *out++ = '"';
  out = Put(out, key);
  return Put(out, "\":");
}

// "key":"value",
inline size_t TextMemberBound(std::string_view key, std::string_view value) {
  return KeyBound(key) + value.size() + 3;
}

inline char* PutTextMember(char* out, std::string_view key, std::string_view value) {
  out = PutKey(out, key);
  *out++ = '"';
  out = Put(out, value);
  return Put(out, "\",");
}

// "key":"ff",
inline size_t HexMemberBound(std::string_view key) { return KeyBound(key) + kMaxNumberChars + 3; }

inline char* PutHexMember(char* out, std::string_view key, unsigned long value) {
  out = PutKey(out, key);
  *out++ = '"';
  out = PutNumber(out, value, 16);
  return Put(out, "\",");
}

// "key":-5,
inline size_t NumberMemberBound(std::string_view key) {
  return KeyBound(key) + kMaxNumberChars + 1;
}

template <typename Integer>
char* PutNumberMember(char* out, std::string_view key, Integer value) {
  out = PutKey(out, key);
  out = PutNumber(out, value);
  *out++ = ',';
  return out;
}

// "key":[e1,e2], with `putElements` writing each element followed by a comma; the comma after
// the last one becomes the closing bracket. No element at all gives "key":[],
inline size_t ArrayMemberBound(std::string_view key, size_t elementsBound) {
  return KeyBound(key) + elementsBound + sizeof("[],") - 1;
}

template <typename PutElements>
char* PutArrayMember(char* out, std::string_view key, PutElements putElements) {
  out = PutKey(out, key);
  *out++ = '[';
  char* const elements = out;
  out = putElements(out);
  if (out != elements) --out;
  return Put(out, "],");
}

// Text elements that begin with NUL (empty ones included) are skipped.
inline size_t TextArrayBound(std::string_view key, const std::vector<std::string>& values) {
  size_t elements = 0;
  for (const std::string& value : values) elements += value.size() + 3;
  return ArrayMemberBound(key, elements);
}

inline char* PutTextArray(char* out, std::string_view key, const std::vector<std::string>& values) {
  return PutArrayMember(out, key, [&values](char* end) {
    for (const std::string& value : values) {
      if (value.empty() || value.front() == '\0') continue;
      *end++ = '"';
      end = Put(end, value);
      end = Put(end, "\",");
    }
    return end;
  });
}

template <typename Integer>
size_t NumberArrayBound(std::string_view key, const std::vector<Integer>& values) {
  return ArrayMemberBound(key, values.size() * (kMaxNumberChars + 1));
}

template <typename Integer>
char* PutNumberArray(char* out, std::string_view key, const std::vector<Integer>& values) {
  return PutArrayMember(out, key, [&values](char* end) {
    for (const Integer value : values) {
      end = PutNumber(end, value);
      *end++ = ',';
    }
    return end;
  });
}

// Calls `visit` with each run of characters between commas, in order; empty runs are skipped.
template <typename Visit>
void ForEachCommaSeparated(std::string_view list, Visit visit) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) visit(list.substr(start, end - start));
    start = end + 1;
  }
}

// The event id: an event's number, written as its decimal text, or a caller's id text as it is.
inline size_t IdSize(long eventId) { return DecimalChars(eventId); }
inline size_t IdSize(std::string_view eventId) { return eventId.size(); }
inline char* PutId(char* out, long eventId) { return PutNumber(out, eventId); }
inline char* PutId(char* out, std::string_view eventId) { return Put(out, eventId); }

// "event_id":"<id>","event_time":<seconds since the epoch>, for the clock reading `now`.
template <typename Id>
size_t HeaderStartSize(Id eventId, unsigned long now) {
  return sizeof("\"event_id\":\"\",\"event_time\":,") - 1 + IdSize(eventId) + EventTimeChars(now);
}

template <typename Id>
char* PutHeaderStart(char* out, Id eventId, unsigned long now) {
  out = Put(out, "\"event_id\":\"");
  out = PutId(out, eventId);
  out = Put(out, "\",\"event_time\":");
  out = PutEventTime(out, now);
  *out++ = ',';
  return out;
}

// The record header, with a "file_path" member only when the list has paths. The header holds
// no NUL: the id is digits, and the paths an event keeps end before their first NUL. Its size
// is exact, so that a record is claimed as it is.
template <typename Id>
size_t HeaderSize(Id eventId, unsigned long now, const std::vector<std::string>& filePaths) {
  size_t size = HeaderStartSize(eventId, now);
  if (filePaths.empty()) return size;
  size_t elements = 0;
  for (const std::string& path : filePaths) {
    if (!path.empty() && path.front() != '\0') elements += path.size() + 3;
  }
  // "file_path":[],  or  "file_path":["a","b"],  where the comma after the last path is the ']'
  return size + KeyBound("file_path") + (elements == 0 ? 3 : elements + 2);
}

template <typename Id>
char* PutHeader(char* out, Id eventId, unsigned long now,
                const std::vector<std::string>& filePaths) {
  out = PutHeaderStart(out, eventId, now);
  if (!filePaths.empty()) out = PutTextArray(out, "file_path", filePaths);
  return out;
}

// The "file_path" member of a comma-separated path list, split as it is written. Each path
// written is at least one byte and gains two quotes and a comma: three bytes per byte of the list
// always suffice. PathListSize counts the exact size, in one more pass over the list.
inline size_t PathListBound(std::string_view commaSeparatedPaths) {
  return commaSeparatedPaths.empty()
             ? 0
             : sizeof("\"file_path\":[],") - 1 + 3 * commaSeparatedPaths.size();
}

inline size_t PathListSize(std::string_view commaSeparatedPaths) {
  size_t paths = 0;
  ForEachCommaSeparated(commaSeparatedPaths,
                        [&paths](std::string_view path) { paths += path.size() + 3; });
  // "file_path":["a","b"],  where the comma after the last path is the ']'
  return paths == 0 ? 0 : sizeof("\"file_path\":[,") - 1 + paths;
}

inline char* PutPathList(char* out, std::string_view commaSeparatedPaths) {
  if (commaSeparatedPaths.find_first_not_of(',') == std::string_view::npos) return out;
  out = Put(out, "\"file_path\":[");
  ForEachCommaSeparated(commaSeparatedPaths, [&out](std::string_view path) {
    *out++ = '"';
    out = Put(out, path);
    out = Put(out, "\",");
  });
  out[-1] = ']';  // the comma after the last path
  *out++ = ',';
  return out;
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_RECORD_FORMAT_H_
