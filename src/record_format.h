// Internal: the text of record members and of the record header. Every member ends with a
// comma; the code that frames a record deals with the last one.

#ifndef ZUREVAVE_SRC_RECORD_FORMAT_H_
#define ZUREVAVE_SRC_RECORD_FORMAT_H_

#include <string>
#include <string_view>
#include <vector>

#include "event_time.h"
#include "record_builder.h"

namespace zurevave {

// Room for the decimal text of any 64-bit integer.
using NumberText = char[24];

inline std::string_view DecimalText(NumberText& buffer, long value) {
  return {buffer,
          static_cast<size_t>(std::to_chars(buffer, buffer + sizeof(buffer), value).ptr - buffer)};
}

inline void AppendKey(RecordBuilder& out, std::string_view key) {
  out.Append('"');
  out.Append(key);
  out.Append("\":");
}

// "key":"value",
inline void AppendTextMember(RecordBuilder& out, std::string_view key, std::string_view value) {
  AppendKey(out, key);
  out.Append('"');
  out.Append(value);
  out.Append("\",");
}

// "key":"ff",
inline void AppendHexMember(RecordBuilder& out, std::string_view key, unsigned long value) {
  AppendKey(out, key);
  out.Append('"');
  out.AppendNumber(value, 16);
  out.Append("\",");
}

// "key":-5,
template <typename Integer>
void AppendNumberMember(RecordBuilder& out, std::string_view key, Integer value) {
  AppendKey(out, key);
  out.AppendNumber(value);
  out.Append(',');
}

// "key":[e1,e2], with `appendElements` writing each element followed by a comma; the comma after
// the last one becomes the closing bracket. No element at all gives "key":[],
template <typename AppendElements>
void AppendArrayMember(RecordBuilder& out, std::string_view key, AppendElements appendElements) {
  AppendKey(out, key);
  out.Append('[');
  if (appendElements()) out.StepBack();
  out.Append("],");
}

// Text elements that begin with NUL (empty ones included) are skipped.
template <typename Text>
bool AppendTextElement(RecordBuilder& out, const Text& element) {
  const std::string_view text(element);
  if (text.empty() || text.front() == '\0') return false;
  out.Append('"');
  out.Append(text);
  out.Append("\",");
  return true;
}

inline void AppendTextArray(RecordBuilder& out, std::string_view key,
                            const std::vector<std::string>& values) {
  AppendArrayMember(out, key, [&] {
    bool any = false;
    for (const std::string& value : values) any |= AppendTextElement(out, value);
    return any;
  });
}

template <typename Integer>
void AppendNumberArray(RecordBuilder& out, std::string_view key,
                       const std::vector<Integer>& values) {
  AppendArrayMember(out, key, [&] {
    for (Integer value : values) {
      out.AppendNumber(value);
      out.Append(',');
    }
    return !values.empty();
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

// "event_id":"<id>","event_time":<seconds since the epoch>,
inline void AppendHeaderStart(RecordBuilder& out, std::string_view eventId) {
  char* end =
      out.Claim(sizeof("\"event_id\":\"\",\"event_time\":,") + eventId.size() + kEventTimeMaxChars);
  end = Put(end, "\"event_id\":\"");
  end = Put(end, eventId);
  end = Put(end, "\",\"event_time\":");
  end = PutEventTime(end);
  *end++ = ',';
  out.Commit(end);
}

// The record header, with a "file_path" member only when the list has paths.
inline void AppendHeader(RecordBuilder& out, std::string_view eventId,
                         const std::vector<std::string>& filePaths) {
  AppendHeaderStart(out, eventId);
  if (!filePaths.empty()) AppendTextArray(out, "file_path", filePaths);
}

inline void AppendHeader(RecordBuilder& out, long eventId,
                         const std::vector<std::string>& filePaths) {
  NumberText id;
  AppendHeader(out, DecimalText(id, eventId), filePaths);
}

// The same header for a comma-separated path list, split as it is written.
inline void AppendHeaderWithPathList(RecordBuilder& out, std::string_view eventId,
                                     std::string_view commaSeparatedPaths) {
  AppendHeaderStart(out, eventId);
  if (commaSeparatedPaths.find_first_not_of(',') == std::string_view::npos) return;
  // Each path written is at least one byte and gains two quotes and a comma: three bytes per byte
  // of the list always suffice.
  char* end = out.Claim(sizeof("\"file_path\":[],") + 3 * commaSeparatedPaths.size());
  end = Put(end, "\"file_path\":[");
  ForEachCommaSeparated(commaSeparatedPaths, [&end](std::string_view path) {
    *end++ = '"';
    end = Put(end, path);
    end = Put(end, "\",");
  });
  end[-1] = ']';  // the comma after the last path
  *end++ = ',';
  out.Commit(end);
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_RECORD_FORMAT_H_
