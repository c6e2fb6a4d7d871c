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

using zurevave_tools::JsonKeys;

// Where the check decides and where the parser does: the offset and who said it. The parser is
// lenient in places (numbers, the bytes inside strings), which the check makes up for.
TEST(CheckJsonTest, AcceptsOrSaysWhere) {
  struct Case {
    const char* name;
    std::string text;
    JsonTop top;
    size_t max_depth;
    std::optional<size_t> offset;   // nullopt: accepted
    const char* message = nullptr;  // a part of the message, where it matters
  };
  const Case cases[] = {
      {"object", " {\"a\":[1]}\n", JsonTop::kObject, SIZE_MAX, std::nullopt},
      {"array where an object is wanted", "[1]", JsonTop::kObject, SIZE_MAX, 0, "not an object"},
      {"string where an object is wanted", "  \"x\"", JsonTop::kObject, SIZE_MAX, 2},
      {"any value", "  \"x\" ", JsonTop::kAnyValue, SIZE_MAX, std::nullopt},
      {"second value", "{} {}", JsonTop::kObject, SIZE_MAX, 3, "Extra non-whitespace"},
      {"unquoted key", "{a:1}", JsonTop::kObject, SIZE_MAX, 1, "member name"},
      {"trailing comma", "{\"a\":1,}", JsonTop::kObject, SIZE_MAX, 7},
      {"cut short: the offset is the end", "{\"a\":", JsonTop::kObject, SIZE_MAX, 5},
      {"offset on a later line, CR LF ending one", "{\r\n\"a\":1,\n x}", JsonTop::kObject, SIZE_MAX,
       11},
      {"empty text", "", JsonTop::kAnyValue, SIZE_MAX, 0},
      {"byte order mark, which the parser would take", "\xEF\xBB\xBF{}", JsonTop::kObject, SIZE_MAX,
       0, "byte order mark"},
      // Numbers the parser takes that RFC 8259 does not.
      {"leading zero", "{\"a\":01}", JsonTop::kObject, SIZE_MAX, 5, "'01' is not a JSON value"},
      {"plus sign", "[+1]", JsonTop::kAnyValue, SIZE_MAX, 1, "'+1'"},
      {"no digit after the point", "[1.]", JsonTop::kAnyValue, SIZE_MAX, 1},
      {"numbers as written", "[-0,0.5,1E+2,-1.5e-3]", JsonTop::kAnyValue, SIZE_MAX, std::nullopt},
      // Bytes inside strings the parser takes: control characters and what is not UTF-8.
      {"raw newline in a string", "{\"a\":\"x\ny\"}", JsonTop::kObject, SIZE_MAX, 7, "U+000A"},
      {"raw tab in a key", "{\"a\tb\":1}", JsonTop::kObject, SIZE_MAX, 3, "U+0009"},
      {"escaped newline", "{\"a\":\"x\\ny\"}", JsonTop::kObject, SIZE_MAX, std::nullopt},
      {"UTF-8 of two, three and four bytes", "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]",
       JsonTop::kAnyValue, SIZE_MAX, std::nullopt},
      {"a lone continuation byte", "[\"a\x80\"]", JsonTop::kAnyValue, SIZE_MAX, 3, "UTF-8"},
      {"overlong", "[\"\xC0\xAF\"]", JsonTop::kAnyValue, SIZE_MAX, 2},
      {"surrogate", "[\"\xED\xA0\x80\"]", JsonTop::kAnyValue, SIZE_MAX, 2},
      {"cut short at the end of the string", "[\"\xE2\x82\"]", JsonTop::kAnyValue, SIZE_MAX, 2},
      {"a syntax error before a bad byte: the first is said", "{a:\"\xFF\"}", JsonTop::kObject,
       SIZE_MAX, 1, "member name"},
      {"as deep as allowed", "[[{\"a\":1}]]", JsonTop::kAnyValue, 3, std::nullopt},
      {"one deeper: at its bracket, not at one in a string", "[ [{\"[\":[1]}]]", JsonTop::kAnyValue,
       3, 8, "deeper than 3"},
      {"too deep and unterminated: depth found first", std::string(1000, '['), JsonTop::kAnyValue,
       64, 64},
      {"a syntax error before the depth: the error", "[1 [[[[", JsonTop::kAnyValue, 3, 3},
      {"never deeper than the parser's bound", std::string(600, '[') + std::string(600, ']'),
       JsonTop::kAnyValue, SIZE_MAX, 512, "deeper than 512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<zurevave_tools::JsonProblem> problem =
        CheckJson(c.text, c.top, c.max_depth, JsonKeys::kRepeatable);
    ASSERT_EQ(problem.has_value(), c.offset.has_value()) << (problem ? problem->message : "");
    if (!problem) continue;
    EXPECT_EQ(problem->offset, *c.offset) << problem->message;
    EXPECT_FALSE(problem->message.empty());
    EXPECT_EQ(problem->message.find("* Line"), std::string::npos) << problem->message;
    if (c.message != nullptr) {
      EXPECT_NE(problem->message.find(c.message), std::string::npos) << problem->message;
    }
  }
}

// A member named twice is JSON, refused only where the caller asks for unique names, at the
// second one; the same name in two objects is no repetition.
TEST(CheckJsonTest, RepeatedMembers) {
  const std::string repeated = R"({"a":1,"b":{"a":2},"a":3})";
  EXPECT_FALSE(CheckJson(repeated, JsonTop::kObject, SIZE_MAX, JsonKeys::kRepeatable));
  const std::optional<zurevave_tools::JsonProblem> problem =
      CheckJson(repeated, JsonTop::kObject, SIZE_MAX, JsonKeys::kUnique);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->offset, 19u) << problem->message;
  EXPECT_NE(problem->message.find("'a'"), std::string::npos) << problem->message;
  EXPECT_FALSE(CheckJson(R"({"a":{"a":1}})", JsonTop::kObject, SIZE_MAX, JsonKeys::kUnique));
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
    ASSERT_FALSE(CheckJson(c.text, JsonTop::kAnyValue, SIZE_MAX, JsonKeys::kRepeatable));
    EXPECT_EQ(CompactJson(c.text), c.compact);
  }
}

}  // namespace
