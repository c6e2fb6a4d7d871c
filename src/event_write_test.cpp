// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "zurevave.h"

namespace {

using zurevave_test::DeviceTest;

TEST(PathSplitting, SplitsAtCommasOnly) {
  struct Case {
    const char* list;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {",,,", {}},
      {"a", {"a"}},
      {"x,y", {"x", "y"}},
      {",,a,,b,", {"a", "b"}},
      {" a , b", {" a ", " b"}},
      {"/data/a b.log;c", {"/data/a b.log;c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list == nullptr ? "null" : c.list);
    EXPECT_EQ(getFilePath(c.list), c.expected);
  }
}

class TextEventTest : public DeviceTest {};

TEST_F(TextEventTest, FramesTheBodyBetweenTheOuterBraces) {
  struct Case {
    long id;
    const char* paths;
    const char* json;
    std::string expected;
  };
  const Case cases[] = {
      {7, "x,y", R"({"a":1})", R"({"event_id":"7","event_time":T,"file_path":["x","y"],"a":1})"},
      {7, nullptr, R"("a":1)", R"({"event_id":"7","event_time":T,"a":1})"},
      {7, "", R"({"o":{"p":1}})", R"({"event_id":"7","event_time":T,"o":{"p":1}})"},
      {7, ",,", R"({"a":1)", R"({"event_id":"7","event_time":T,"a":1})"},
      {7, nullptr, "x}y{z", R"({"event_id":"7","event_time":T,z})"},
      {7, nullptr, R"(pre{"a":1}post)", R"({"event_id":"7","event_time":T,"a":1})"},
      {-3, nullptr, R"({"a":1})", R"({"event_id":"-3","event_time":T,"a":1})"},
      {LONG_MIN, nullptr, R"({"a":1})",
       R"({"event_id":"-9223372036854775808","event_time":T,"a":1})"},
      {7, ",,a,,b,", R"({"a":1})",
       R"({"event_id":"7","event_time":T,"file_path":["a","b"],"a":1})"},
      {7, " a , b", R"({"a":1})",
       R"({"event_id":"7","event_time":T,"file_path":[" a "," b"],"a":1})"},
      {7, R"(q"t)", R"({"a":"\n"})",
       R"({"event_id":"7","event_time":T,"file_path":["q"t"],"a":"\n"})"},
      // Nothing between the braces: the header's comma gives way to the closing brace.
      {7, nullptr, "{}", R"({"event_id":"7","event_time":T})"},
      {7, nullptr, "{ \n}", R"({"event_id":"7","event_time":T})"},
      {7, "p", "{}", R"({"event_id":"7","event_time":T,"file_path":["p"]})"},
      {7, nullptr, nullptr, R"({"event_id":"7","event_time":T})"},
      {7, nullptr, "", R"({"event_id":"7","event_time":T})"},
      {7, nullptr, "}{", R"({"event_id":"7","event_time":T})"},
      // The braces at the text's edges, alone or with a text before or after them.
      {7, nullptr, "{", R"({"event_id":"7","event_time":T})"},
      {7, nullptr, "}", R"({"event_id":"7","event_time":T})"},
      {7, nullptr, "a{", R"({"event_id":"7","event_time":T})"},
      {7, nullptr, "x}", R"({"event_id":"7","event_time":T,x})"},
      {7, nullptr, "{a}b}", R"({"event_id":"7","event_time":T,a}b})"},
      {7, nullptr, "{a}b", R"({"event_id":"7","event_time":T,a})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json == nullptr ? "null json" : c.json);
    EXPECT_EQ(RecordOf([&] { EXPECT_EQ(__android_event_write(c.id, c.paths, c.json), 0); }),
              c.expected + "\n");
  }
}

TEST_F(TextEventTest, ReturnsZeroWhenTheDeviceIsAbsent) {
  device().Send("open enoent all");
  EXPECT_EQ(__android_event_write(1, "a", "{\"a\":1}"), 0);
  EXPECT_TRUE(TakeRecords().empty());
}

class WriteEventTest : public DeviceTest {};

TEST_F(WriteEventTest, WritesUpToTheFirstNul) {
  const char record[] = "ab\0cd\n";
  write_event(record);
  EXPECT_EQ(TakeRecords(), std::vector<std::string>{"ab"});
}

TEST_F(WriteEventTest, NullRecordWritesNothing) {
  write_event(nullptr);
  EXPECT_EQ(device().Stats().opens, 0);
  EXPECT_TRUE(device().TakeWrites().empty());
  EXPECT_TRUE(zurevave_test::TakeLogLines().empty());
}

}  // namespace
