// SPDX-License-Identifier: Apache-2.0
// The records that both entries frame, the text entry and the report of an event: one line
// each, whole at every size.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record_buffer.h"
#include "record_format.h"
#include "test_support.h"
#include "zurevave.h"

namespace {

using VaziridORI::Kelvane;
using VaziridORI::ZurEvave;
using zurevave_test::DeviceTest;
using zurevave_test::MaskEventTime;

class EntryRecordsTest : public DeviceTest {};

// Whatever line breaks and NULs the caller's texts hold, read as a line stream a record is one
// JSON object, and the record after it is a line of its own.
TEST_F(EntryRecordsTest, LineBreaksAndNulsAreWrittenAsSpaces) {
  struct Case {
    const char* name;
    std::function<void()> report;
    std::string expected;  // the first line, with the time as T
  };
  std::vector<std::string> texts = {"a\nb", "\r\n"};
  const std::string nul_value("a\0b", 3);
  const Case cases[] = {
      {"multi-line valid body",
       [] { __android_event_write(7, nullptr, "{\n  \"a\": 1,\n  \"b\": 2\n}"); },
       R"({"event_id":"7","event_time":T,   "a": 1,   "b": 2 })"},
      {"CRLF between members",
       [] { __android_event_write(7, nullptr, "{\"a\":1,\r\n\"b\":2}\r\n"); },
       R"({"event_id":"7","event_time":T,"a":1,  "b":2})"},
      {"CRLF body of no member", [] { __android_event_write(7, nullptr, "{\r\n}"); },
       R"({"event_id":"7","event_time":T})"},
      {"line breaks in text-event paths",
       [] { __android_event_write(7, "/data/a\n.log,b\r", R"({"a":1})"); },
       R"({"event_id":"7","event_time":T,"file_path":["/data/a .log","b "],"a":1})"},
      {"line break in a text value",
       [] {
         ZurEvave event(5);
         event.putString("s", "x\ny\rz");
         Kelvane::report(event);
       },
       R"({"event_id":"5","event_time":T,"s":"x y z"})"},
      {"line break in a key",
       [] {
         ZurEvave event(5);
         event.putInt("k\r\n", 1).putLong("l\n", 2);
         Kelvane::report(event);
       },
       R"({"event_id":"5","event_time":T,"k  ":1,"l ":2})"},
      {"line breaks in array elements",
       [&] {
         ZurEvave event(5);
         event.putStringArray("t", texts);
         Kelvane::report(event);
       },
       R"({"event_id":"5","event_time":T,"t":["a b","  "]})"},
      {"line break in event paths",
       [] {
         ZurEvave event(5);
         event.setFilePath("/data/\nx").setFilePath("\r");
         Kelvane::report(event);
       },
       R"({"event_id":"5","event_time":T,"file_path":["/data/ x"," "]})"},
      {"NUL in a text value",
       [&] {
         ZurEvave event(5);
         event.putString("s", nul_value).putInt("after", 1);
         Kelvane::report(event);
       },
       R"({"event_id":"5","event_time":T,"s":"a b","after":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const time_t before = std::time(nullptr);
    c.report();
    __android_event_write(8, nullptr, R"({"next":true})");
    const time_t after = std::time(nullptr);
    std::string stream;
    for (const std::string& write : TakeRecords()) stream += write;

    std::vector<std::string> lines;
    for (size_t start = 0, end; start < stream.size(); start = end + 1) {
      end = stream.find('\n', start);
      ASSERT_NE(end, std::string::npos) << "no newline after " << stream.substr(start);
      lines.push_back(stream.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 2u) << stream;
    for (const std::string& line : lines) {
      EXPECT_TRUE(nlohmann::json::accept(line)) << line;
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    }
    EXPECT_EQ(MaskEventTime(lines[0], before, after), c.expected);
    EXPECT_EQ(MaskEventTime(lines[1], before, after),
              R"({"event_id":"8","event_time":T,"next":true})");
  }
}

// A caller's text is copied through windows of 4, 8 and 16 bytes that overlap by its length, and
// checked for line breaks in them: at every length around those windows, a CR or LF at any
// position is written as a space, every other byte as it is, and nothing past the copy.
TEST(OneLineCopy, FindsALineBreakAtEveryPositionOfEveryLength) {
  constexpr size_t kLongest = 80;  // past the 64 bytes checked in registers
  constexpr char kGuard = '#';
  for (size_t size = 1; size <= kLongest; ++size) {
    for (size_t at = 0; at < size; ++at) {
      for (const char line_break : {'\n', '\r'}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, break at " + std::to_string(at));
        std::string text(size, 'x');
        text[at] = line_break;
        std::string out(size + 1, kGuard);
        char* const end = zurevave::PutOneLine(out.data(), text);
        EXPECT_EQ(end, out.data() + size);
        std::string expected(size, 'x');
        expected[at] = ' ';
        EXPECT_EQ(out, expected + kGuard);
      }
    }
    std::string out(size, kGuard);
    zurevave::PutOneLine(out.data(), std::string(size, 'x'));
    EXPECT_EQ(out, std::string(size, 'x'));
  }
}

// The bytes of the caller's own text stay as they are: only the record's copy changes.
TEST_F(EntryRecordsTest, TheEventKeepsItsText) {
  ZurEvave event(5);
  event.putString("s", std::string("a\n\0b", 4));
  Kelvane::report(event);
  EXPECT_EQ(event.getEventInfo().str(), std::string("\"s\":\"a\n\0b\",", 11));
  EXPECT_EQ(TakeRecords().size(), 1u);
}

// A record's room is claimed once, at its exact size, before it is written: records of the stack
// buffer's size and a byte either side come out whole, also with paths that are skipped or
// whose room is first bounded loosely.
TEST_F(EntryRecordsTest, RecordsAroundTheStackBufferComeOutWhole) {
  constexpr size_t kStackBuffer = zurevave::RecordBuffer::kInlineCapacity;
  struct Case {
    const char* name;
    std::string header;                        // up to the members, with the time as T
    void (*report)(const std::string& value);  // reports the one member "v":"<value>"
  };
  const Case cases[] = {
      {"text entry", R"({"event_id":"7","event_time":T,)",
       [](const std::string& value) {
         __android_event_write(7, nullptr, (R"({"v":")" + value + R"("})").c_str());
       }},
      {"text entry with runs of commas",
       R"({"event_id":"7","event_time":T,"file_path":["a","bb"],)",
       [](const std::string& value) {
         __android_event_write(7, ",a,,,,bb,,,,,,,,,,,", (R"({"v":")" + value + R"("})").c_str());
       }},
      {"report with an empty path", R"({"event_id":"5","event_time":T,"file_path":["p"],)",
       [](const std::string& value) {
         ZurEvave event(5);
         event.setFilePath("p").setFilePath("").putString("v", value);
         Kelvane::report(event);
       }},
  };
  for (const Case& c : cases) {
    for (const size_t size : {kStackBuffer - 1, kStackBuffer, kStackBuffer + 1}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
      // The header's T stands for the clock's ten digits.
      const size_t fixed = c.header.size() - 1 + zurevave::kEventTimeDigits +
                           std::string_view(R"("v":""})"
                                            "\n")
                               .size();
      const std::string value(size - fixed, 'x');
      const std::string expected = c.header + R"("v":")" + value + "\"}\n";
      EXPECT_EQ(RecordOf([&] { c.report(value); }), expected);
      EXPECT_EQ(expected.size() - 1 + zurevave::kEventTimeDigits, size);
    }
  }
}

TEST_F(EntryRecordsTest, LargeRecordsGoOutInOneWrite) {
  struct Case {
    const char* name;
    std::function<void()> report;
    std::string expected;
  };
  const std::string body = "\"big\":\"" + std::string(1 << 20, 'x') + "\"";
  const std::string value(300000, 'v');
  std::string members;
  ZurEvave event(5);
  for (int i = 0; i < 4; ++i) {
    // Not `"k" + std::to_string(i)`: GCC 12 at -O3 takes that for an overlapping copy
    // (-Wrestrict, a false positive).
    const std::string key = std::string("k").append(std::to_string(i));
    event.putString(key, value);
    members += ",\"" + key + "\":\"" + value + "\"";
  }
  const Case cases[] = {
      {"a 1 MiB text event", [&] { __android_event_write(9, "p", ("{" + body + "}").c_str()); },
       R"({"event_id":"9","event_time":T,"file_path":["p"],)" + body + "}\n"},
      {"an event of four 300 KB members", [&] { Kelvane::report(event); },
       R"({"event_id":"5","event_time":T)" + members + "}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecordOf(c.report), c.expected);  // one write, checked by RecordOf
  }
}

}  // namespace
