// SPDX-License-Identifier: Apache-2.0
// The --pretty view on its own: which records it renders, how, and what it marks invalid. What
// is JSON is the tools' check's to say (common/json_text.h); these cases check that the view asks
// it strictly, reports where it stopped, and shows the record as received. nlohmann's parser, a
// second one, checks that the rendering reads as the record does.

#include "emu/pretty_json.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace {

using zurevave_tools::CompactJson;
using zurevave_tools::kMaxJsonDepth;
using zurevave_tools::PrettyPrintJson;

struct Case {
  const char* name;
  std::string record;
  std::string shown;  // what Shown() gives
};

// The view of a record as the output has it: the mark line, if any, then the text.
std::string Shown(std::string_view record) {
  const zurevave_tools::PrettyRecord shown = zurevave_tools::ShowPretty(record);
  return (shown.mark.empty() ? "" : "!! " + shown.mark + "\n") + shown.text;
}

// Valid records: each one's rendering.
const std::vector<Case>& ValidCases() {
  static const std::vector<Case> cases = {
      {"typical record with nested object and array",
       "{\"event_id\":\"7\",\"event_time\":1766418000,\"file_path\":[\"/data/a.log\"],\"a\":1,"
       "\"b\":{\"c\":[1,{\"d\":null}],\"e\":{},\"f\":[]}}\n",
       R"({
  "event_id": "7",
  "event_time": 1766418000,
  "file_path": ["/data/a.log"],
  "a": 1,
  "b": {
    "c": [
      1,
      {
        "d": null
      }
    ],
    "e": {},
    "f": []
  }
}
)"},
      {"empty object", "{}\n", "{}\n"},
      {"escapes, numbers and literals kept as received",
       R"({"k\"ey":"a\\b\/\u00E9\n\t","n":-0.5e+3,"m":0,"x":1E-7,"t":true,"f":false})"
       "\n",
       R"({
  "k\"ey": "a\\b\/\u00E9\n\t",
  "n": -0.5e+3,
  "m": 0,
  "x": 1E-7,
  "t": true,
  "f": false
}
)"},
      {"whitespace between tokens dropped", "  { \"a\" :\t[ ] , \"b\":[ 1 , \"2\" ]\r}  \n",
       "{\n  \"a\": [],\n  \"b\": [1, \"2\"]\n}\n"},
      {"UTF-8 in keys and strings passes through",
       "{\"p\xC3\xA9\":\"/d/\xE2\x82\xAC\xF0\x9F\x98\x80\"}\n",
       "{\n  \"p\xC3\xA9\": \"/d/\xE2\x82\xAC\xF0\x9F\x98\x80\"\n}\n"},
      {"array of scalars too long for one line",
       R"({"file_path":["/data/logs/first.log","/data/logs/second.log","/data/logs/third.log"]})"
       "\n",
       R"({
  "file_path": [
    "/data/logs/first.log",
    "/data/logs/second.log",
    "/data/logs/third.log"
  ]
}
)"},
      // The line `  "k": [...]` is exactly 80 columns.
      {"array of scalars exactly filling the line",
       "{\"k\":[\"" + std::string(66, 'x') + "\",1]}\n",
       "{\n  \"k\": [\"" + std::string(66, 'x') + "\", 1]\n}\n"},
      {"array of scalars one column too long", "{\"k\":[\"" + std::string(67, 'x') + "\",1]}\n",
       "{\n  \"k\": [\n    \"" + std::string(67, 'x') + "\",\n    1\n  ]\n}\n"},
      {"array holding a container spreads", "{\"a\":[[1],{}]}\n",
       "{\n  \"a\": [\n    [1],\n    {}\n  ]\n}\n"},
      {"top level need not be an object", "[1,2]\n", "[1, 2]\n"},
      {"a member named twice is JSON, kept", "{\"a\":1,\"a\":2}\n",
       "{\n  \"a\": 1,\n  \"a\": 2\n}\n"},
      {"DEL and C1 inside a string are valid JSON, kept", "{\"a\":\"\x7F\xC2\x9B\"}\n",
       "{\n  \"a\": \"\x7F\xC2\x9B\"\n}\n"},
  };
  return cases;
}

// The mark, with the parser's own reason, then the record as shown raw.
std::string Invalid(std::string_view mark, std::string_view raw) {
  return "!! not valid JSON (" + std::string(mark) + ")\n" + std::string(raw) + "\n";
}

// Invalid records: the mark and the record as shown raw.
const std::vector<Case>& InvalidCases() {
  static const std::vector<Case> cases = {
      {"raw quote inside a value", "{\"a\":\"say \"hi\"\"}\n",
       Invalid("at byte 11: Missing ',' or '}' in object declaration", "{\"a\":\"say \"hi\"\"}")},
      {"trailing comma in object", "{\"a\":1,}\n",
       Invalid("at byte 7: Missing '}' or object member name", "{\"a\":1,}")},
      {"trailing comma in array", "{\"a\":[1, ]}\n",
       Invalid("at byte 9: Syntax error: value, object or array expected", "{\"a\":[1, ]}")},
      {"two objects on one line", "{\"a\":1}{\"b\":2}\n",
       Invalid("at byte 7: Extra non-whitespace after JSON value", "{\"a\":1}{\"b\":2}")},
      {"two lines in one record", "{\"a\":1}\n{\"b\":2}\n",
       Invalid("at byte 8: Extra non-whitespace after JSON value", "{\"a\":1}\\x0a{\"b\":2}")},
      {"blank line after the object", "{\"a\":1}\n\n",
       Invalid("at byte 7: line break inside the record", "{\"a\":1}\\x0a")},
      {"line break between tokens", "{\"a\":\n1}\n",
       Invalid("at byte 5: line break inside the record", "{\"a\":\\x0a1}")},
      {"just a newline", "\n",
       Invalid("at byte 0: Syntax error: value, object or array expected", "")},
      {"cut short", "{\"a\":1\n",
       Invalid("at byte 6: Missing ',' or '}' in object declaration", "{\"a\":1")},
      {"cut short without newline", "{\"a\":[1",
       Invalid("at byte 7: Missing ',' or ']' in array declaration", "{\"a\":[1")},
      {"unquoted key", "{a:1}\n", Invalid("at byte 1: Missing '}' or object member name", "{a:1}")},
      {"missing colon", "{\"a\" 1}\n",
       Invalid("at byte 5: Missing ':' after object member name", "{\"a\" 1}")},
      {"missing comma", "[1 2]\n",
       Invalid("at byte 3: Missing ',' or ']' in array declaration", "[1 2]")},
      {"extra closing brace", "{\"a\":1}}\n",
       Invalid("at byte 7: Extra non-whitespace after JSON value", "{\"a\":1}}")},
      {"unterminated string", "{\"a\":\"abc\n",
       Invalid("at byte 5: Syntax error: value, object or array expected", "{\"a\":\"abc")},
      {"raw newline in a string", "{\"a\":\"x\ny\"}\n",
       Invalid("at byte 7: a control character (U+000A) in a string, where it must be escaped",
               "{\"a\":\"x\\x0ay\"}")},
      {"raw tab in a string", "{\"a\":\"x\ty\"}\n",
       Invalid("at byte 7: a control character (U+0009) in a string, where it must be escaped",
               "{\"a\":\"x\\x09y\"}")},
      {"NUL in a string", std::string("{\"a\":\"\0\"}\n", 10),
       Invalid("at byte 6: a control character (U+0000) in a string, where it must be escaped",
               "{\"a\":\"\\x00\"}")},
      {"unknown escape", "{\"a\":\"\\x41\"}\n",
       Invalid("at byte 5: Bad escape sequence in string", "{\"a\":\"\\x41\"}")},
      {"short \\u escape", "{\"a\":\"\\u12G4\"}\n",
       Invalid("at byte 5: Bad unicode escape sequence in string: hexadecimal digit expected",
               "{\"a\":\"\\u12G4\"}")},
      {"backslash at the end", "{\"a\":\"\\",
       Invalid("at byte 5: Syntax error: value, object or array expected", "{\"a\":\"\\")},
      {"single-quoted string", "{\"a\":'x'}\n",
       Invalid("at byte 5: Syntax error: value, object or array expected", "{\"a\":'x'}")},
      {"leading zero", "{\"a\":01}\n",
       Invalid("at byte 5: '01' is not a JSON value", "{\"a\":01}")},
      {"plus sign", "{\"a\":+1}\n", Invalid("at byte 5: '+1' is not a JSON value", "{\"a\":+1}")},
      {"bare minus", "{\"a\":-}\n", Invalid("at byte 5: '-' is not a JSON value", "{\"a\":-}")},
      {"no digit after point", "{\"a\":1.}\n",
       Invalid("at byte 5: '1.' is not a JSON value", "{\"a\":1.}")},
      {"no digit in exponent", "{\"a\":1e+}\n",
       Invalid("at byte 5: '1e+' is not a number", "{\"a\":1e+}")},
      {"misspelt literal", "{\"a\":tru}\n",
       Invalid("at byte 5: Syntax error: value, object or array expected", "{\"a\":tru}")},
      {"literal in capitals", "{\"a\":True}\n",
       Invalid("at byte 5: Syntax error: value, object or array expected", "{\"a\":True}")},
      {"byte that is never UTF-8", "{\"a\":\"\xFF\"}\n",
       Invalid("at byte 6: a byte that is not UTF-8 in a string", "{\"a\":\"\\xff\"}")},
      {"overlong UTF-8", "{\"a\":\"\xC0\xAF\"}\n",
       Invalid("at byte 6: a byte that is not UTF-8 in a string", "{\"a\":\"\\xc0\\xaf\"}")},
      {"UTF-8 surrogate", "{\"a\":\"\xED\xA0\x80\"}\n",
       Invalid("at byte 6: a byte that is not UTF-8 in a string", "{\"a\":\"\\xed\\xa0\\x80\"}")},
      {"UTF-8 beyond U+10FFFF", "{\"a\":\"\xF4\x90\x80\x80\"}\n",
       Invalid("at byte 6: a byte that is not UTF-8 in a string",
               "{\"a\":\"\\xf4\\x90\\x80\\x80\"}")},
      {"UTF-8 sequence cut by the quote", "{\"a\":\"\xE2\x82\"}\n",
       Invalid("at byte 6: a byte that is not UTF-8 in a string", "{\"a\":\"\\xe2\\x82\"}")},
      {"terminal escape after the object shown escaped", "{\"a\":1}\x1B[31m\x7F\xC2\x9B\n",
       Invalid("at byte 7: Extra non-whitespace after JSON value",
               "{\"a\":1}\\x1b[31m\\x7f\\xc2\\x9b")},
      {"valid UTF-8 kept in the raw record", "{\"\xC3\xA9\":1,}\n",
       Invalid("at byte 8: Missing '}' or object member name", "{\"\xC3\xA9\":1,}")},
  };
  return cases;
}

TEST(PrettyRecordTest, RendersValidRecords) {
  for (const Case& c : ValidCases()) {
    EXPECT_EQ(Shown(c.record), c.shown) << c.name;
  }
}

TEST(PrettyRecordTest, MarksInvalidRecordsAndShowsThemRaw) {
  for (const Case& c : InvalidCases()) {
    EXPECT_EQ(Shown(c.record), c.shown) << c.name;
  }
}

// The rendering loses and adds nothing but whitespace (token for token, as the tools' own walk
// sees it, and value for value, as nlohmann parses it), and renders the same again.
TEST(PrettyRecordTest, RenderingKeepsEveryTokenAndReadsBack) {
  for (const Case& c : ValidCases()) {
    zurevave_tools::PrettyJson pretty = PrettyPrintJson(c.record);
    ASSERT_FALSE(pretty.error) << c.name << ": " << pretty.error->message;
    EXPECT_EQ(CompactJson(pretty.text), CompactJson(c.record)) << c.name;
    EXPECT_EQ(nlohmann::json::parse(pretty.text), nlohmann::json::parse(c.record)) << c.name;
    zurevave_tools::PrettyJson again = PrettyPrintJson(pretty.text);
    ASSERT_FALSE(again.error) << c.name << ": " << again.error->message;
    EXPECT_EQ(again.text, pretty.text) << c.name;
  }
}

// A record whose only fault is the missing newline is rendered, and named for what it lacks.
TEST(PrettyRecordTest, MissingFinalNewlineAloneIsNamed) {
  EXPECT_EQ(Shown("{\"a\":[1]}"), "!! no final newline\n{\n  \"a\": [1]\n}\n");
  EXPECT_EQ(Shown("{\"a\":1"),
            Invalid("at byte 6: Missing ',' or '}' in object declaration", "{\"a\":1"));
}

TEST(PrettyRecordTest, ColoursEveryTokenKindAndKeepsTheLayout) {
  zurevave_tools::PrettyStyle style;
  style.colour = true;
  const std::string record = "{\"k\":[\"s\",-1,true],\"n\":null}";
  EXPECT_EQ(PrettyPrintJson(record, style).text,
            "{\n  \x1b[34m\"k\"\x1b[0m: [\x1b[32m\"s\"\x1b[0m, \x1b[36m-1\x1b[0m, "
            "\x1b[35mtrue\x1b[0m],\n  \x1b[34m\"n\"\x1b[0m: \x1b[35mnull\x1b[0m\n}");
  // The escapes take no columns: the array that exactly fills the line stays on it.
  const Case& filling = ValidCases()[6];
  ASSERT_EQ(std::string(filling.name), "array of scalars exactly filling the line");
  const std::string coloured = PrettyPrintJson(filling.record, style).text;
  EXPECT_EQ(std::count(coloured.begin(), coloured.end(), '\n') + 1,
            std::count(filling.shown.begin(), filling.shown.end(), '\n'));
}

TEST(PrettyRecordTest, ReadableTimeOnlyForTheRecordsOwnEventTime) {
  ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
  tzset();
  zurevave_tools::PrettyStyle style;
  style.readable_time = true;
  EXPECT_EQ(PrettyPrintJson("{\"event_id\":\"7\",\"event_time\":1766418000,\"a\":1}", style).text,
            "{\n  \"event_id\": \"7\",\n  \"event_time\": 1766418000,  # 2025-12-22 15:40:00 UTC\n"
            "  \"a\": 1\n}");
  // Last member: the note still ends its own line.
  EXPECT_EQ(PrettyPrintJson("{\"event_time\":0}", style).text,
            "{\n  \"event_time\": 0  # 1970-01-01 00:00:00 UTC\n}");
  // Nested, or not a number: no note.
  for (const char* record : {"{\"b\":{\"event_time\":0}}", "{\"event_time\":\"0\"}",
                             "{\"event_time\":1.5}", "[{\"event_time\":0}]"}) {
    EXPECT_EQ(PrettyPrintJson(record, style).text, PrettyPrintJson(record).text) << record;
  }
}

// An object cut anywhere is not an object, wherever the cut falls (inside a string, an escape,
// a number, a literal, a UTF-8 sequence), and the error is found within what is there.
TEST(PrettyRecordTest, EveryCutOfAnObjectIsInvalid) {
  std::string object = ValidCases()[0].record;
  object.pop_back();
  object.insert(object.size() - 1, ",\"s\":\"\\u00e9\xE2\x82\xAC\\n\",\"t\":true,\"x\":-1.5e3");
  ASSERT_FALSE(PrettyPrintJson(object).error);
  for (size_t length = 0; length < object.size(); ++length) {
    std::string_view cut = std::string_view(object).substr(0, length);
    zurevave_tools::PrettyJson pretty = PrettyPrintJson(cut);
    ASSERT_TRUE(pretty.error) << "accepted: " << cut;
    EXPECT_LE(pretty.error->offset, length) << cut;
  }
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string Nested(size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']') + "\n";
}

TEST(PrettyRecordTest, NestingIsLimited) {
  std::string deepest = Shown(Nested(kMaxJsonDepth));
  EXPECT_EQ(deepest.find("!!"), std::string::npos);
  // The innermost pair stays on one line; every other bracket has its own.
  EXPECT_EQ(std::count(deepest.begin(), deepest.end(), '\n'), 2 * kMaxJsonDepth - 1);

  std::string too_deep = Nested(kMaxJsonDepth + 1);
  EXPECT_EQ(Shown(too_deep),
            Invalid("at byte 64: nested deeper than 64 levels", too_deep.substr(0, 130)));
  std::string objects;
  for (size_t i = 0; i <= kMaxJsonDepth; ++i) objects += "{\"a\":";
  EXPECT_EQ(FirstLine(Shown(objects + "1" + std::string(kMaxJsonDepth + 1, '}') + "\n")),
            "!! not valid JSON (at byte 320: nested deeper than 64 levels)");
}

// Records as large as the device takes (1 MiB) neither overflow the stack nor hang.
TEST(PrettyRecordTest, OneMiBRecords) {
  constexpr size_t kMiB = size_t{1} << 20;
  std::string brackets(kMiB - 1, '[');
  EXPECT_EQ(FirstLine(Shown(brackets + "\n")),
            "!! not valid JSON (at byte 64: nested deeper than 64 levels)");

  std::string nested_arrays;
  while (nested_arrays.size() < kMiB - 200) nested_arrays += "[[[[[[[[[[1]]]]]]]]]],";
  std::string record = "{\"a\":[" + nested_arrays + "0]}\n";
  std::string shown = Shown(record);
  EXPECT_EQ(shown.substr(0, 16), "{\n  \"a\": [\n    [");
  EXPECT_EQ(CompactJson(shown), CompactJson(record));

  std::string x(kMiB - 10, 'x');
  EXPECT_EQ(Shown("{\"s\":\"" + x + "\"}\n"), "{\n  \"s\": \"" + x + "\"\n}\n");
}

}  // namespace
