// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <locale>

#include "record_checks.h"
#include "zurevave.h"

namespace {

using VaziridORI::ZurEvave;

std::string MembersOf(ZurEvave& event) { return event.getEventInfo().str(); }

TEST(EventObject, PutsAppendMembersInCallOrder) {
  struct Case {
    const char* name;
    std::function<void(ZurEvave&)> put;
    std::string expected;
  };
  std::vector<std::string> texts = {"a", "", "b"};
  std::vector<std::string> only_empty = {""};
  std::vector<std::string> nul_first = {std::string("\0x", 2), "y"};
  std::vector<std::string> no_texts;
  std::vector<int> ints = {-1, 2, INT_MIN, INT_MAX};
  std::vector<int> no_ints;
  // NOLINTBEGIN(google-runtime-int): putLongArray's element type
  std::vector<long> longs = {LONG_MIN, 0, LONG_MAX};
  std::vector<long> no_longs;
  // NOLINTEND(google-runtime-int)
  const Case cases[] = {
      {"int then string", [](ZurEvave& e) { e.putInt("a", -5).putString("b", "x"); },
       R"("a":-5,"b":"x",)"},
      {"int extremes", [](ZurEvave& e) { e.putInt("lo", INT_MIN).putInt("hi", INT_MAX); },
       R"("lo":-2147483648,"hi":2147483647,)"},
      {"long beyond 32 bits",
       [](ZurEvave& e) { e.putLong("big", 1L << 40).putLong("min", LONG_MIN); },
       R"("big":1099511627776,"min":-9223372036854775808,)"},
      {"text kept verbatim", [](ZurEvave& e) { e.putString("k\"", "v\\\n"); },
       "\"k\"\":\"v\\\n\","},
      {"text array skips empty and NUL-led elements",
       [&](ZurEvave& e) { e.putStringArray("t", texts).putStringArray("n", nul_first); },
       R"("t":["a","b"],"n":["y"],)"},
      {"text array with nothing written",
       [&](ZurEvave& e) { e.putStringArray("e", only_empty).putStringArray("z", no_texts); },
       R"("e":[],"z":[],)"},
      {"int array", [&](ZurEvave& e) { e.putIntArray("v", ints); },
       R"("v":[-1,2,-2147483648,2147483647],)"},
      {"long array", [&](ZurEvave& e) { e.putLongArray("v", longs); },
       R"("v":[-9223372036854775808,0,9223372036854775807],)"},
      {"empty number arrays",
       [&](ZurEvave& e) { e.putIntArray("i", no_ints).putLongArray("l", no_longs); },
       R"("i":[],"l":[],)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZurEvave event(1);
    c.put(event);
    EXPECT_EQ(MembersOf(event), c.expected);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "", "b"}));  // inputs are only read
}

TEST(EventObject, PathsAreKeptOnePerCall) {
  const std::string long_path(300, 'p');
  ZurEvave event(1);
  event.setFilePath(long_path.c_str()).setFilePath("a,b").setFilePath("").setFilePath(nullptr);
  EXPECT_EQ(event.getFilePath(), (std::vector<std::string>{std::string(255, 'p'), "a,b", ""}));

  std::vector<std::string> copy = event.getFilePath();
  copy.clear();
  EXPECT_EQ(event.getFilePath().size(), 3u);
  EXPECT_EQ(event.getEventId(), 1);
}

class GlobalGroupingLocale : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = std::locale::global(zurevave_test::GroupingLocale()); }
  void TearDown() override { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

TEST_F(GlobalGroupingLocale, DoesNotChangeNumbers) {
  std::stringstream probe;
  probe << 1234567;
  ASSERT_EQ(probe.str(), "1.234.567");  // the locale is in force

  std::vector<long> values = {1234567};  // NOLINT(google-runtime-int): putLongArray's type
  ZurEvave event(1234567);
  event.putInt("i", 1234567).putLong("l", -1234567890L).putLongArray("v", values);
  EXPECT_EQ(MembersOf(event), R"("i":1234567,"l":-1234567890,"v":[1234567],)");

  std::stringstream stream;
  VaziridORI::VorAdaDaduz::WriteEventInfo(stream, event);
  EXPECT_EQ(stream.str().rfind(R"("event_id":"1234567","event_time":)", 0), 0u) << stream.str();
  EXPECT_EQ(stream.str().find('.'), std::string::npos) << stream.str();
}

}  // namespace
