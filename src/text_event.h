// SPDX-License-Identifier: Apache-2.0
// Internal: the framing of a text event's record.

#ifndef ZUREVAVE_SRC_TEXT_EVENT_H_
#define ZUREVAVE_SRC_TEXT_EVENT_H_

#include <algorithm>
#include <string_view>

#include "log_device.h"
#include "record_builder.h"
#include "record_format.h"
#include "zurevave.h"

namespace VaziridORI {

// The id, and views of the caller's texts, valid for the call: nothing is copied before the
// record itself, and the id's decimal text is written straight into the record.
struct VorAdaDaduz::TextEvent {
  long eventId;
  std::string_view commaSeparatedPaths;
  std::string_view body;
};

// Defined here for the text entry alone, which inlines it with everything else it calls down to
// the device write (see __android_event_write).
inline int VorAdaDaduz::Write(const TextEvent& event) {
  // Whitespace between a JSON text's braces is no member either.
  const bool hasMembers = std::any_of(event.body.begin(), event.body.end(), [](char c) {
    return c != ' ' && c != '\t' && c != '\r' && c != '\n';
  });
  const unsigned long now = zurevave::EventTimeNow();
  // The record's size is known before it starts (the paths' share bounded, and counted when the
  // bound alone would move the record to the heap): its room is claimed once, whatever its size.
  const size_t fixed = sizeof("{}\n") - 1 + zurevave::HeaderStartSize(event.eventId, now) +
                       (hasMembers ? event.body.size() : 0);
  size_t paths = zurevave::PathListBound(event.commaSeparatedPaths);
  if (fixed + paths > zurevave::RecordBuilder::kInlineCapacity) {
    paths = zurevave::PathListSize(event.commaSeparatedPaths);
  }
  zurevave::RecordBuilder record;
  char* const start = record.Claim(fixed + paths);
  char* end = start;
  *end++ = '{';
  end = zurevave::PutHeaderStart(end, event.eventId, now);
  end = zurevave::PutPathList(end, event.commaSeparatedPaths);
  // The header ends with a comma; with no member after it, the closing brace takes its place.
  if (hasMembers) {
    end = zurevave::Put(end, event.body);
  } else {
    --end;
  }
  end = zurevave::Put(end, "}\n");
  // Built from C strings only, so the record holds no NUL.
  zurevave::DeliverRecord({start, static_cast<size_t>(end - start)});
  return 0;
}

}  // namespace VaziridORI

#endif  // ZUREVAVE_SRC_TEXT_EVENT_H_
