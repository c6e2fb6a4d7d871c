// SPDX-License-Identifier: Apache-2.0
// Internal: the text of "event_time".

#ifndef ZUREVAVE_SRC_EVENT_TIME_H_
#define ZUREVAVE_SRC_EVENT_TIME_H_

#include <cstddef>
#include <ctime>

namespace zurevave {

// Room for any unsigned 64-bit decimal.
constexpr size_t kEventTimeMaxChars = 20;

// Every second from 2001 to 2286 has ten digits.
constexpr unsigned long kFirstTenDigitSecond = 1'000'000'000ul;
constexpr unsigned long kFirstElevenDigitSecond = 10'000'000'000ul;

// The current time in whole seconds since the epoch. A record reads the clock once: the length
// of its text is part of the record's size, known before the record is written.
inline unsigned long EventTimeNow() { return static_cast<unsigned long>(std::time(nullptr)); }

// The length of the text of `seconds`, exact in the years a record is written, an upper bound
// outside them.
inline size_t EventTimeChars(unsigned long seconds) {
  return seconds >= kFirstTenDigitSecond && seconds < kFirstElevenDigitSecond ? 10
                                                                              : kEventTimeMaxChars;
}

// Writes `seconds` as unsigned decimal text, EventTimeChars(seconds) bytes at most, and returns
// the end of it.
char* PutEventTime(char* out, unsigned long seconds);

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_EVENT_TIME_H_
