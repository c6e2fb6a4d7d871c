// SPDX-License-Identifier: Apache-2.0
#include "record_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace zurevave_test {

namespace {

struct GroupingPunct : std::numpunct<char> {
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

}  // namespace

std::locale GroupingLocale() { return std::locale(std::locale::classic(), new GroupingPunct); }

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a range, given in the order it is read
std::string MaskEventTime(const std::string& record, time_t before, time_t after) {
  static constexpr std::string_view kKey = "\"event_time\":";
  const size_t key = record.find(kKey);
  if (key == std::string::npos) {
    ADD_FAILURE() << "no event_time in " << record;
    return record;
  }
  const size_t digits = key + kKey.size();
  const size_t end = record.find_first_not_of("0123456789", digits);
  const std::string seconds = record.substr(digits, end - digits);
  EXPECT_FALSE(seconds.empty()) << record;
  if (!seconds.empty()) {
    const int64_t value = std::strtoll(seconds.c_str(), nullptr, 10);
    EXPECT_GE(value, before) << record;
    EXPECT_LE(value, after) << record;
  }
  return record.substr(0, digits) + "T" + record.substr(end);
}

}  // namespace zurevave_test
