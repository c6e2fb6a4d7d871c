// SPDX-License-Identifier: Apache-2.0
// The checks and the compaction of JSON texts shared by the tools.

#include "common/json_text.h"

#include <cstdint>
#include <optional>
#include <string>

#include "gtest/gtest.h"

namespace {

using zurevave_tools::CheckJson;
using zurevave_tools::CompactJson;
using zurevave_tools::JsonTop;

// What the parser accepts is its own business; these are the places where this code decides.
TEST(CheckJsonTest, AcceptsOrSaysWhere) {
  struct Case {
    const char* name;
    std::string text;
    JsonTop top;
    size_t max_depth;
    std::optional<size_t> offset;  // nullopt: accepted
  };
  const Case cases[] = {
      {"object", " {\"a\":[1]}\n", JsonTop::kObject, SIZE_MAX, std::nullopt},
      {"array where an object is wanted", "[1]", JsonTop::kObject, SIZE_MAX, 0},
      {"string where an object is wanted", "  \"x\"", JsonTop::kObject, SIZE_MAX, 2},
      {"any value", "  \"x\" ", JsonTop::kAnyValue, SIZE_MAX, std::nullopt},
      {"second value", "{} {}", JsonTop::kObject, SIZE_MAX, 3},
      {"cut short: the offset is the end", "{\"a\":", JsonTop::kObject, SIZE_MAX, 5},
      {"empty text", "", JsonTop::kAnyValue, SIZE_MAX, 0},
      {"byte order mark, which the parser alone would skip", "\xEF\xBB\xBF{}", JsonTop::kObject,
       SIZE_MAX, 0},
      {"as deep as allowed", "[[{\"a\":1}]]", JsonTop::kAnyValue, 3, std::nullopt},
      {"one deeper: at its bracket, not at one in a string", "[ [{\"[\":[1]}]]", JsonTop::kAnyValue,
       3, 8},
      {"too deep and unterminated: depth found first", std::string(1000, '['), JsonTop::kAnyValue,
       64, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<zurevave_tools::JsonProblem> problem =
        CheckJson(c.text, c.top, c.max_depth);
    ASSERT_EQ(problem.has_value(), c.offset.has_value()) << (problem ? problem->message : "");
    if (!problem) continue;
    EXPECT_EQ(problem->offset, *c.offset) << problem->message;
    EXPECT_FALSE(problem->message.empty());
    EXPECT_EQ(problem->message.find("[json.exception"), std::string::npos) << problem->message;
  }
}

TEST(CompactJsonTest, DropsWhiteSpaceOutsideStringsOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string compact;
  };
  const Case cases[] = {
      {"lines, tabs and carriage returns", "{\n\t\"a\" :\r\n 1 ,\"b\": [ true , null ]\n}\n",
       R"({"a":1,"b":[true,null]})"},
      {"white space inside strings kept", R"({ "a b" : "  x  " })", R"({"a b":"  x  "})"},
      {"escaped quote and a backslash before the closing quote",
       R"({ "q" : "say \" hi" , "b" : "\\" , "c" : 1 })", R"({"q":"say \" hi","b":"\\","c":1})"},
      {"number spelling kept", "[ 1.50 , 1e3 , -0 , 1E+2 , 0.0e-0 ]", "[1.50,1e3,-0,1E+2,0.0e-0]"},
      {"member order and duplicates kept", R"({ "b":1 , "a":2 , "b":3 })",
       R"({"b":1,"a":2,"b":3})"},
      {"escapes and UTF-8 kept as written", "{ \"\\u00e9\" : \"\xC3\xA9\\/\" }",
       "{\"\\u00e9\":\"\xC3\xA9\\/\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(CheckJson(c.text, JsonTop::kAnyValue, SIZE_MAX));
    EXPECT_EQ(CompactJson(c.text), c.compact);
  }
}

}  // namespace
