// SPDX-License-Identifier: Apache-2.0
// The --pretty view on its own: which records it renders, how, and what it marks invalid. What
// is JSON is the parser's to say (nlohmann); these cases check that the view asks it strictly,
// reports where it stopped, and shows the record as received.

#include "emu/pretty_json.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace {

using userlog_emu::kMaxJsonDepth;
using userlog_emu::PrettyPrintJson;

struct Case {
  const char* name;
  std::string record;
  std::string shown;  // what Shown() gives
};

// The view of a record as the output has it: the mark line, if any, then the text.
std::string Shown(std::string_view record) {
  const userlog_emu::PrettyRecord shown = userlog_emu::ShowPretty(record);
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
      {"DEL and C1 inside a string are valid JSON, kept", "{\"a\":\"\x7F\xC2\x9B\"}\n",
       "{\n  \"a\": \"\x7F\xC2\x9B\"\n}\n"},
  };
  return cases;
}

// The mark names the byte; the reason after it is the parser's own words, except for the
// view's own reasons, which are checked in full.
std::string Invalid(std::string_view mark, std::string_view raw) {
  return "!! not valid JSON (" + std::string(mark) + ")\n" + std::string(raw) + "\n";
}

bool IsViewsOwnReason(const std::string& shown) {
  for (const char* reason : {"no final newline", "line break inside", "nested deeper"}) {
    if (shown.find(reason) != std::string::npos) return true;
  }
  return false;
}

// `shown` with the parser's reason, if the mark has one, cut off: "!! not valid JSON (at byte N"
// and the raw record.
std::string WithoutParserReason(const std::string& shown) {
  if (shown.rfind("!! ", 0) != 0 || IsViewsOwnReason(shown.substr(0, shown.find('\n')))) {
    return shown;
  }
  const size_t reason = shown.find(": ");
  return shown.substr(0, reason) + shown.substr(shown.find('\n'));
}

// Invalid records: the mark and the record as shown raw.
const std::vector<Case>& InvalidCases() {
  static const std::vector<Case> cases = {
      {"raw quote inside a value", "{\"a\":\"say \"hi\"\"}\n",
       Invalid("at byte 11: expected ',' or '}'", "{\"a\":\"say \"hi\"\"}")},
      {"trailing comma in object", "{\"a\":1,}\n",
       Invalid("at byte 7: trailing comma", "{\"a\":1,}")},
      {"trailing comma in array", "{\"a\":[1, ]}\n",
       Invalid("at byte 9: trailing comma", "{\"a\":[1, ]}")},
      {"missing final newline", "{\"a\":1}", Invalid("at byte 7: no final newline", "{\"a\":1}")},
      {"two objects on one line", "{\"a\":1}{\"b\":2}\n",
       Invalid("at byte 7: more than one value", "{\"a\":1}{\"b\":2}")},
      {"two lines in one record", "{\"a\":1}\n{\"b\":2}\n",
       Invalid("at byte 8: more than one value", "{\"a\":1}\\x0a{\"b\":2}")},
      {"blank line after the object", "{\"a\":1}\n\n",
       Invalid("at byte 7: line break inside the record", "{\"a\":1}\\x0a")},
      {"line break between tokens", "{\"a\":\n1}\n",
       Invalid("at byte 5: line break inside the record", "{\"a\":\\x0a1}")},
      {"just a newline", "\n", Invalid("at byte 0: expected a value", "")},
      {"cut short", "{\"a\":1\n", Invalid("at byte 6: expected ',' or '}'", "{\"a\":1")},
      {"cut short without newline", "{\"a\":[1",
       Invalid("at byte 7: expected ',' or ']'", "{\"a\":[1")},
      {"unquoted key", "{a:1}\n", Invalid("at byte 1: expected a key (a string)", "{a:1}")},
      {"missing colon", "{\"a\" 1}\n", Invalid("at byte 5: expected ':'", "{\"a\" 1}")},
      {"missing comma", "[1 2]\n", Invalid("at byte 3: expected ',' or ']'", "[1 2]")},
      {"extra closing brace", "{\"a\":1}}\n",
       Invalid("at byte 7: extra text after the value", "{\"a\":1}}")},
      {"unterminated string", "{\"a\":\"abc\n",
       Invalid("at byte 9: unterminated string", "{\"a\":\"abc")},
      {"raw newline in a string", "{\"a\":\"x\ny\"}\n",
       Invalid("at byte 7: raw control byte in a string", "{\"a\":\"x\\x0ay\"}")},
      {"raw tab in a string", "{\"a\":\"x\ty\"}\n",
       Invalid("at byte 7: raw control byte in a string", "{\"a\":\"x\\x09y\"}")},
      {"NUL in a string", std::string("{\"a\":\"\0\"}\n", 10),
       Invalid("at byte 6: raw control byte in a string", "{\"a\":\"\\x00\"}")},
      {"unknown escape", "{\"a\":\"\\x41\"}\n",
       Invalid("at byte 7: bad escape", "{\"a\":\"\\x41\"}")},
      {"short \\u escape", "{\"a\":\"\\u12G4\"}\n",
       Invalid("at byte 10: bad \\u escape: expected 4 hex digits", "{\"a\":\"\\u12G4\"}")},
      {"backslash at the end", "{\"a\":\"\\", Invalid("at byte 7: bad escape", "{\"a\":\"\\")},
      {"single-quoted string", "{\"a\":'x'}\n",
       Invalid("at byte 5: expected a value", "{\"a\":'x'}")},
      {"leading zero", "{\"a\":01}\n",
       Invalid("at byte 6: leading zero in a number", "{\"a\":01}")},
      {"plus sign", "{\"a\":+1}\n", Invalid("at byte 5: expected a value", "{\"a\":+1}")},
      {"bare minus", "{\"a\":-}\n", Invalid("at byte 6: expected a digit", "{\"a\":-}")},
      {"no digit after point", "{\"a\":1.}\n",
       Invalid("at byte 7: expected a digit after '.'", "{\"a\":1.}")},
      {"no digit in exponent", "{\"a\":1e+}\n",
       Invalid("at byte 8: expected a digit in the exponent", "{\"a\":1e+}")},
      {"misspelt literal", "{\"a\":tru}\n", Invalid("at byte 8: expected a value", "{\"a\":tru}")},
      {"literal in capitals", "{\"a\":True}\n",
       Invalid("at byte 5: expected a value", "{\"a\":True}")},
      {"byte that is never UTF-8", "{\"a\":\"\xFF\"}\n",
       Invalid("at byte 6: invalid UTF-8 in a string", "{\"a\":\"\\xff\"}")},
      {"overlong UTF-8", "{\"a\":\"\xC0\xAF\"}\n",
       Invalid("at byte 6: invalid UTF-8 in a string", "{\"a\":\"\\xc0\\xaf\"}")},
      {"UTF-8 surrogate", "{\"a\":\"\xED\xA0\x80\"}\n",
       Invalid("at byte 7: invalid UTF-8 in a string", "{\"a\":\"\\xed\\xa0\\x80\"}")},
      {"UTF-8 beyond U+10FFFF", "{\"a\":\"\xF4\x90\x80\x80\"}\n",
       Invalid("at byte 7: invalid UTF-8 in a string", "{\"a\":\"\\xf4\\x90\\x80\\x80\"}")},
      {"UTF-8 sequence cut by the quote", "{\"a\":\"\xE2\x82\"}\n",
       Invalid("at byte 8: invalid UTF-8 in a string", "{\"a\":\"\\xe2\\x82\"}")},
      {"terminal escape after the object shown escaped", "{\"a\":1}\x1B[31m\x7F\xC2\x9B\n",
       Invalid("at byte 7: extra text after the value", "{\"a\":1}\\x1b[31m\\x7f\\xc2\\x9b")},
      {"valid UTF-8 kept in the raw record", "{\"\xC3\xA9\":1,}\n",
       Invalid("at byte 8: trailing comma", "{\"\xC3\xA9\":1,}")},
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
    SCOPED_TRACE(c.name);
    const std::string shown = Shown(c.record);
    EXPECT_EQ(WithoutParserReason(shown), WithoutParserReason(c.shown));
    EXPECT_NE(shown.find(": "), std::string::npos) << "no reason: " << shown;
  }
}

// `json` without the whitespace between tokens.
std::string Tokens(std::string_view json) {
  std::string tokens;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      tokens += c;
      if (c == '\\') {
        tokens += json[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      tokens += c;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      tokens += c;
    }
  }
  return tokens;
}

// The rendering loses and adds nothing but whitespace, is itself valid JSON, and renders the
// same again.
TEST(PrettyRecordTest, RenderingKeepsEveryTokenAndReadsBack) {
  for (const Case& c : ValidCases()) {
    userlog_emu::PrettyJson pretty = PrettyPrintJson(c.record);
    ASSERT_FALSE(pretty.error) << c.name << ": " << pretty.error->message;
    EXPECT_EQ(Tokens(pretty.text), Tokens(c.record)) << c.name;
    userlog_emu::PrettyJson again = PrettyPrintJson(pretty.text);
    ASSERT_FALSE(again.error) << c.name << ": " << again.error->message;
    EXPECT_EQ(again.text, pretty.text) << c.name;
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
    userlog_emu::PrettyJson pretty = PrettyPrintJson(cut);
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
  EXPECT_EQ(Tokens(shown), Tokens(record));

  std::string x(kMiB - 10, 'x');
  EXPECT_EQ(Shown("{\"s\":\"" + x + "\"}\n"), "{\n  \"s\": \"" + x + "\"\n}\n");
}

}  // namespace
