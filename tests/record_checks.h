// SPDX-License-Identifier: Apache-2.0
// Record checks shared by the test programs, the device test among them: nothing here needs the
// emulator, a namespace or the platform log.

#ifndef ZUREVAVE_TESTS_RECORD_CHECKS_H_
#define ZUREVAVE_TESTS_RECORD_CHECKS_H_

#include <ctime>
#include <locale>
#include <string>

namespace zurevave_test {

// Replaces the digits of "event_time": in `record` with T after checking that they lie in
// [before, after]. Adds a test failure when the member is missing or out of range.
std::string MaskEventTime(const std::string& record, time_t before, time_t after);

// The classic locale but with digits grouped by threes and '.' between the groups, as some
// locales print numbers.
std::locale GroupingLocale();

}  // namespace zurevave_test

#endif  // ZUREVAVE_TESTS_RECORD_CHECKS_H_
