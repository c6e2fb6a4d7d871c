// SPDX-License-Identifier: Apache-2.0
// The records that both entries frame, the text entry and the report of an event: one line
// each, whole at every size.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record_buffer.h"
#include "record_format.h"
#include "test_support.h"
#include "text_event.h"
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

// A caller's text in a heap block of exactly its size, so that ASan reports any scan that reads
// past its end (a std::string would leave room after it).
std::unique_ptr<char[]> ExactCopy(std::string_view text) {
  std::unique_ptr<char[]> copy(new char[text.size()]);
  std::copy(text.begin(), text.end(), copy.get());
  return copy;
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
        const std::unique_ptr<char[]> in = ExactCopy(text);
        std::string out(size + 1, kGuard);
        char* const end = zurevave::PutOneLine(out.data(), {in.get(), size});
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

// What a path list's member should read: its non-empty runs between commas, each as one line.
std::string PathMemberOf(std::string_view list) {
  std::string paths;
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) paths.append("\"").append(list.substr(start, end - start)).append("\",");
    start = end + 1;
  }
  if (paths.empty()) return "";
  for (char& c : paths) c = c == '\n' || c == '\r' ? ' ' : c;
  paths.back() = ']';
  return "\"file_path\":[" + paths + ",";
}

// A path list up to 64 bytes is split by the bit masks of its commas, read in overlapping
// windows, and tested once for line breaks; a longer one path by path. At every length around
// the windows and past 64 bytes, a comma, a pair of commas, a CR or an LF at any position gives
// the member of the runs between the commas, its size counted exactly and bounded from the
// list's length, nothing written past it.
TEST(PathList, SplitsAtEveryPositionOfEveryLength) {
  constexpr size_t kLongest = 80;
  constexpr char kGuard = '#';
  const std::string_view marks[] = {",", ",,", "\n", "\r", ",\r"};
  for (size_t size = 1; size <= kLongest; ++size) {
    for (size_t at = 0; at < size; ++at) {
      for (const std::string_view mark : marks) {
        if (at + mark.size() > size) continue;
        std::string list(size, 'p');
        list.replace(at, mark.size(), mark);
        SCOPED_TRACE(nlohmann::json(list).dump());
        const std::unique_ptr<char[]> in = ExactCopy(list);
        const zurevave::CommaSeparatedPaths paths({in.get(), size});
        const std::string expected = PathMemberOf(list);
        std::string out(3 * size + 20, kGuard);
        char* const end = paths.Put(out.data());
        EXPECT_EQ(paths.MemberSize(), expected.size());
        EXPECT_GE(paths.MemberBound(), expected.size());
        EXPECT_EQ(std::string(out.data(), end), expected);
        EXPECT_EQ(*end, kGuard);
      }
    }
  }
  const std::string commas_only[] = {"", ",", ",,,,", std::string(64, ','), std::string(65, ',')};
  for (const std::string& list : commas_only) {
    const zurevave::CommaSeparatedPaths paths(list);
    EXPECT_EQ(paths.MemberSize(), 0u) << list.size();
    char out[32];
    EXPECT_EQ(paths.Put(out), out) << list.size();
  }
}

// A text array member is claimed at its written size, whatever its elements: none, only empty
// ones (skipped), one, several, and past the stack buffer, where the claim is the heap block's.
TEST(ArrayMembers, TextArraySizeIsTheWrittenLength) {
  constexpr char kGuard = '#';
  const std::vector<std::vector<std::string>> lists = {
      {},
      {""},
      {"", ""},
      {"a"},
      {"", "a"},
      {"a", "", "bc"},
      {"x y", std::string("\0z", 2)},
      {std::string(5000, 'p')},
      {std::string(2100, 'p'), std::string(2100, 'q')}};
  for (const std::vector<std::string>& list : lists) {
    SCOPED_TRACE(nlohmann::json(list).dump().substr(0, 80));
    const size_t size = zurevave::TextArraySize("k", list);
    std::string out(size + 16, kGuard);
    char* const end = zurevave::PutTextArray(out.data(), "k", list);
    EXPECT_EQ(static_cast<size_t>(end - out.data()), size);
    EXPECT_EQ(*end, kGuard);
  }
}

// Ids and times are written from their digit count, two digits a step, the time's ten digits in
// two halves of five: every half and the counts at each power of ten, both signs' extremes.
TEST(Decimals, WriteEveryHalfOfTheTimeAndEveryDigitCount) {
  char out[24];
  const auto time_text = [&out](uint64_t seconds) {
    EXPECT_EQ(zurevave::EventTimeSize(seconds), std::to_string(seconds).size()) << seconds;
    return std::string(out, zurevave::PutEventTime(out, seconds));
  };
  for (uint64_t half = 0; half < 100'000; ++half) {
    const uint64_t low = 1'700'000'000 - 1'700'000'000 % 100'000 + half;
    ASSERT_EQ(time_text(low), std::to_string(low));
    if (half < 10'000) continue;
    const uint64_t high = half * 100'000 + 99'999;
    ASSERT_EQ(time_text(high), std::to_string(high));
  }
  std::vector<uint64_t> times = {0, UINT64_MAX};
  std::vector<zurevave::EventId> ids = {0, LONG_MAX, LONG_MIN, LONG_MIN + 1};
  for (uint64_t power = 1; power <= UINT64_MAX / 10; power *= 10) {
    for (const uint64_t value : {power - 1, power, power * 10 - 1}) {
      times.push_back(value);
      ids.push_back(static_cast<zurevave::EventId>(value));
      ids.push_back(-static_cast<zurevave::EventId>(value));
    }
  }
  for (const uint64_t seconds : times) EXPECT_EQ(time_text(seconds), std::to_string(seconds));
  for (const zurevave::EventId id : ids) {
    const std::string text(out, zurevave::PutId(out, id));
    EXPECT_EQ(text, std::to_string(id));
    EXPECT_EQ(zurevave::IdSize(id), text.size()) << id;
  }
}

// The JSON text's length comes from the search for its first LF, and a body longer than 64
// bytes is searched for LFs only from there: a CR, an LF or two LFs at any position of the text,
// before, inside or after the body, give the record of the same text with spaces there.
TEST(TextEventRecord, FindsTheLineBreaksOfALongBodyAtEveryPosition) {
  const std::string json = "  {\"v\":\"" + std::string(90, 'x') + "\"}  ";
  const auto record_of = [](const std::string& text) {
    const zurevave::TextEvent event(7, nullptr, text.c_str());
    std::string out(zurevave::TextEventRecordSize(event, 1'700'000'000), '#');
    out.resize(static_cast<size_t>(zurevave::PutTextEventRecord(out.data(), event, 1'700'000'000) -
                                   out.data()));
    return out;
  };
  for (size_t at = 0; at < json.size(); ++at) {
    for (const std::string_view line_breaks : {"\n", "\r", "\n\n"}) {
      SCOPED_TRACE(std::to_string(at) + ": " + nlohmann::json(line_breaks).dump());
      std::string text = json, spaced = json;
      // The second of two LFs lies 37 bytes after the first (wrapping round to the start).
      const size_t second = (at + 37) % json.size();
      text[at] = line_breaks[0];
      spaced[at] = ' ';
      if (line_breaks.size() > 1) {
        text[second] = line_breaks[1];
        spaced[second] = ' ';
      }
      EXPECT_EQ(record_of(text), record_of(spaced));
    }
  }
}

// The text entry bounds its record's size from the texts' lengths, and above the stack buffer
// claims its room at the size the record then has: the bound is never below that size, and the
// size is the written length, for every kind of path list and body and for times outside the
// ten-digit years.
TEST(TextEventRecord, ItsSizeIsTheWrittenLength) {
  struct Case {
    zurevave::EventId id;
    const char* paths;
    const char* json;
  };
  const std::string long_list = std::string(70, 'a') + ",," + std::string(30, 'b') + "\n,";
  const std::string long_body = "{\"v\":\"" + std::string(100, 'x') + "\r\n\"}";
  // Paths of one byte, as many as the list can hold: where a path gains the most.
  std::string one_byte_paths = "a";
  while (one_byte_paths.size() < 63) one_byte_paths += ",a";
  const Case cases[] = {
      {7, nullptr, nullptr},
      {-1, "", "{}"},
      {LONG_MIN, ",,a,,b,", "  {\"a\":1}  "},
      {LONG_MAX, ",,,", "{ \t\r\n }"},
      {12, long_list.c_str(), long_body.c_str()},
      {12, "a\nb,c\r", "no braces"},
      {3, "a", "{}"},
      {3, one_byte_paths.c_str(), nullptr},
      {0, "/p", "}{"},
  };
  for (const Case& c : cases) {
    for (const uint64_t now : {uint64_t{0}, uint64_t{999'999'999}, uint64_t{1'700'000'000},
                               uint64_t{10'000'000'000}, UINT64_MAX}) {
      SCOPED_TRACE(std::to_string(c.id) + ", " + (c.paths ? c.paths : "null") + ", " +
                   std::to_string(now));
      const zurevave::TextEvent event(c.id, c.paths, c.json);
      const size_t size = zurevave::TextEventRecordSize(event, now);
      EXPECT_GE(zurevave::TextEventRecordBound(event), size);
      std::string out(size + 1, '#');
      char* const end = zurevave::PutTextEventRecord(out.data(), event, now);
      EXPECT_EQ(static_cast<size_t>(end - out.data()), size);
      EXPECT_EQ(out.back(), '#');
    }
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

// A record's room is claimed once, before it is written, above the stack buffer at its exact
// size: records of the stack buffer's size and a byte either side come out whole, also with paths
// that are skipped or whose room is first bounded loosely.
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
