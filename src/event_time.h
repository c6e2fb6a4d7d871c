// Internal: the text of "event_time".

#ifndef ZUREVAVE_SRC_EVENT_TIME_H_
#define ZUREVAVE_SRC_EVENT_TIME_H_

#include <cstddef>

namespace zurevave {

// Room for any unsigned 64-bit decimal.
constexpr size_t kEventTimeMaxChars = 20;

// Writes the current time in whole seconds since the epoch as unsigned decimal text, at most
// kEventTimeMaxChars bytes, and returns the end of it.
char* PutEventTime(char* out);

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_EVENT_TIME_H_
