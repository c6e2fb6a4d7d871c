// SPDX-License-Identifier: Apache-2.0
// Internal: the record of a text event, the one rule for it. The text entry writes it to the log
// device; zurevave-event, the one program outside src/ that includes this header (with
// record_format.h), sends the same bytes to the event daemon.
// Header-only, and nothing in it is exported: it writes into the caller's room and delivers
// nothing.

#ifndef ZUREVAVE_SRC_TEXT_EVENT_H_
#define ZUREVAVE_SRC_TEXT_EVENT_H_

#include <cstddef>
#include <cstring>
#include <string_view>

#include "record_format.h"

namespace zurevave {

// A text event: the id, and views of the caller's texts, valid for the call: nothing is copied
// before the record itself, and the id's decimal text is written straight into the record.
struct TextEvent {
  // From the entry's arguments: `json` is a JSON object whose members become the record's own,
  // `commaSeparatedPaths` the list for "file_path"; either may be null.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the entry's arguments, in its order
  ZUREVAVE_INLINE TextEvent(EventId id, const char* commaSeparatedPaths, const char* json)
      : body(BodyOf(json)), paths(TextOrEmpty(commaSeparatedPaths)), eventId(id) {}

  struct Body {
    // The text between the first '{' and the last '}' of the JSON text; from the first '{' (or
    // the start) to the end when no '}' follows it. Empty when it is only white space, which
    // is no member either.
    std::string_view text;
    // The JSON text's first LF, or null when it has none: none in the body before it.
    const char* firstLineFeed;
  };

  Body body;
  CommaSeparatedPaths paths;
  DecimalId eventId;

 private:
  ZUREVAVE_INLINE static std::string_view TextOrEmpty(const char* text) {
    return text == nullptr ? std::string_view() : std::string_view(text);
  }

  // The body of the JSON text. The text's length comes from a search for its first LF that runs
  // to its end (its NUL) when there is none: the same pass as strlen's, and then a long body need
  // not be scanned for LFs again (PutOneLine).
  ZUREVAVE_INLINE static Body BodyOf(const char* text) {
    if (text == nullptr) return {};
    const char* lineFeed = strchrnul(text, '\n');
    const char* const end = *lineFeed == '\0' ? lineFeed : lineFeed + std::strlen(lineFeed);
    if (*lineFeed == '\0') lineFeed = nullptr;
    if (end == text) return {};
    // Most texts open and close with their braces: no search for either then. In a text that
    // ends with '}', a first '{' comes before it.
    const char* begin = text + 1;
    if (*text != '{') {
      const void* const open = std::memchr(text, '{', static_cast<size_t>(end - text));
      begin = open == nullptr ? text : static_cast<const char*>(open) + 1;
    }
    const char* finish = end - 1;
    if (*finish != '}') {
      finish = end;
      for (const char* at = end - 1; at > begin; --at) {
        if (at[-1] == '}') {
          finish = at - 1;
          break;
        }
      }
    }
    const std::string_view body(begin, static_cast<size_t>(finish - begin));
    for (const char c : body) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return {body, lineFeed};
    }
    return {};
  }
};

// The record: '{', the header, the body, '}' and the newline. The header ends with a comma; with
// no member after it, the closing brace takes its place. The record is one line: the line
// breaks of the paths and the body are written as spaces (see PutOneLine). Built from C
// strings only, it holds no NUL.

// Returns the record's exact size.
ZUREVAVE_INLINE size_t TextEventRecordSize(const TextEvent& event, uint64_t now) {
  return sizeof('{') + HeaderSizeWithoutPaths(event.eventId, now) + event.paths.MemberSize() +
         event.body.text.size() - (event.body.text.empty() ? sizeof(kComma) : 0) +
         kRecordEnd.size();
}

// Returns a bound of TextEventRecordSize(event, now) for any clock reading, from lengths already
// known: the paths' share from the list's length, the id and the time at their longest.
ZUREVAVE_INLINE size_t TextEventRecordBound(const TextEvent& event) {
  return sizeof('{') + kMaxHeaderWithoutPaths + event.paths.MemberBound() + event.body.text.size() +
         kRecordEnd.size();
}

ZUREVAVE_INLINE char* PutTextEventRecord(char* out, const TextEvent& event, uint64_t now) {
  out = Put(out, '{');
  out = PutHeaderWithoutPaths(out, event.eventId, now);
  out = event.paths.Put(out);
  if (event.body.text.empty()) {
    --out;
  } else {
    out = PutOneLine(out, event.body.text, event.body.firstLineFeed);
  }
  return Put(out, kRecordEnd);
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_TEXT_EVENT_H_
