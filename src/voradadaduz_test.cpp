// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <ostream>
#include <sstream>

#include "record_checks.h"
#include "zurevave.h"

namespace {

using VaziridORI::VorAdaDaduz;
using VaziridORI::ZurEvave;
using zurevave_test::GroupingLocale;
using zurevave_test::MaskEventTime;

TEST(MemberWriters, WriteEachFormVerbatim) {
  struct Case {
    const char* name;
    void (*write)(std::stringstream&);
    std::string expected;
  };
  const Case cases[] = {
      {"text", [](std::stringstream& s) { VorAdaDaduz::AppendData(s, "k", "v"); }, R"("k":"v",)"},
      {"empty text", [](std::stringstream& s) { VorAdaDaduz::AppendData(s, "k", ""); },
       R"("k":"",)"},
      {"quote in key is not escaped",
       [](std::stringstream& s) { VorAdaDaduz::AppendData(s, "a\"b", "x\\y"); }, R"("a"b":"x\y",)"},
      {"hex", [](std::stringstream& s) { VorAdaDaduz::AppendHexData(s, "h", 255); },
       R"("h":"ff",)"},
      {"hex zero", [](std::stringstream& s) { VorAdaDaduz::AppendHexData(s, "h", 0); },
       R"("h":"0",)"},
      {"hex 64-bit",
       [](std::stringstream& s) { VorAdaDaduz::AppendHexData(s, "h", 0xDEADBEEFCAFEF00Dul); },
       R"("h":"deadbeefcafef00d",)"},
      {"event name ignores domain and type",
       [](std::stringstream& s) {
         VorAdaDaduz::WritebaseInfo(s, "APP", "boot", VorAdaDaduz::EventType::FAULT);
       },
       R"("event_id":"boot",)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stringstream stream;
    stream << "pre,";
    c.write(stream);
    EXPECT_EQ(stream.str(), "pre," + c.expected);
  }
}

TEST(MemberWriters, HexLeavesTheStreamInDecimal) {
  std::stringstream stream;
  stream << std::hex;
  VorAdaDaduz::AppendHexData(stream, "h", 255);
  stream << 10;
  EXPECT_EQ(stream.str(), R"("h":"ff",10)");
}

TEST(MemberWriters, FailedStreamIsLeftAlone) {
  std::stringstream stream;
  stream << "x";
  stream.setstate(std::ios_base::badbit);
  VorAdaDaduz::AppendData(stream, "k", "v");
  EXPECT_EQ(stream.str(), "x");
}

// A buffer that keeps what is written to it and counts its flushes.
class CountingBuffer : public std::stringbuf {
 public:
  int syncs = 0;

 protected:
  int sync() override {
    ++syncs;
    return 0;
  }
};

// Members go through ostream::write's rules: a tied stream is flushed first, a unitbuf stream
// after, and a buffer put in the stream's place gets the text.
TEST(MemberWriters, WriteAsOstreamWriteDoes) {
  struct Case {
    const char* name;
    void (*prepare)(std::stringstream& stream, std::ostream& tied, CountingBuffer& counting);
    std::string expected_in_stream;
    std::string expected_in_counting;
    int expected_syncs;
  };
  const Case cases[] = {
      {"tied stream flushed first",
       [](std::stringstream& s, std::ostream& tied, CountingBuffer&) { s.tie(&tied); },
       R"(pre,"k":"v",)", "", 1},
      {"unitbuf flushes after",
       [](std::stringstream& s, std::ostream&, CountingBuffer& counting) {
         static_cast<std::ios&>(s).rdbuf(&counting);
         s << std::unitbuf;
       },
       "pre,", R"("k":"v",)", 1},
      {"a buffer in the stream's place gets the text",
       [](std::stringstream& s, std::ostream&, CountingBuffer& counting) {
         static_cast<std::ios&>(s).rdbuf(&counting);
       },
       "pre,", R"("k":"v",)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingBuffer counting;
    std::ostream tied(&counting);
    std::stringstream stream;
    stream << "pre,";
    c.prepare(stream, tied, counting);
    VorAdaDaduz::AppendData(stream, "k", "v");
    EXPECT_EQ(stream.str(), c.expected_in_stream);
    EXPECT_EQ(counting.str(), c.expected_in_counting);
    EXPECT_EQ(counting.syncs, c.expected_syncs);
  }
}

TEST(MemberWriters, WriteOverASteppedBackPosition) {
  std::stringstream stream;
  stream << "ab,";
  stream.seekp(-1, std::ios_base::cur);
  VorAdaDaduz::AppendData(stream, "k", "v");
  EXPECT_EQ(stream.str(), R"(ab"k":"v",)");
}

// The caller's stream may carry any locale and format state: every writer's bytes stay the same,
// under either standard library (whose number formatting differs in where it applies grouping,
// fill and width).
TEST(MemberWriters, CallerStreamStateChangesNoByte) {
  struct Setup {
    const char* name;
    void (*prepare)(std::stringstream&);
  };
  const auto format_flags = [](std::stringstream& s) {
    s << std::hex << std::uppercase << std::showbase << std::showpos << std::left;
    s.fill('*');
    s.width(24);
  };
  const Setup setups[] = {
      {"grouping locale", [](std::stringstream& s) { s.imbue(GroupingLocale()); }},
      {"hex, upper case, base, sign, fill and width", format_flags},
      {"all of them",
       [](std::stringstream& s) {
         s.imbue(GroupingLocale());
         s << std::hex << std::uppercase << std::showbase << std::showpos << std::internal;
         s.fill('0');
         s.width(24);
       }},
  };
  ZurEvave event(1234567);
  event.setFilePath("/data/a.log");
  struct Writer {
    const char* name;
    std::function<void(std::stringstream&)> write;
    std::string expected;
  };
  const Writer writers[] = {
      {"text", [](std::stringstream& s) { VorAdaDaduz::AppendData(s, "k", "v"); }, R"("k":"v",)"},
      {"hex", [](std::stringstream& s) { VorAdaDaduz::AppendHexData(s, "h", 0xABCDEF12u); },
       R"("h":"abcdef12",)"},
      {"event name",
       [](std::stringstream& s) {
         VorAdaDaduz::WritebaseInfo(s, "APP", "boot", VorAdaDaduz::EventType::FAULT);
       },
       R"("event_id":"boot",)"},
      {"header from an id text",
       [](std::stringstream& s) { VorAdaDaduz::WriteEventInfo(s, "1234567", {"/data/a.log"}); },
       R"("event_id":"1234567","event_time":T,"file_path":["/data/a.log"],)"},
      {"header of an event object",
       [&](std::stringstream& s) { VorAdaDaduz::WriteEventInfo(s, event); },
       R"("event_id":"1234567","event_time":T,"file_path":["/data/a.log"],)"},
      {"hex, then a header: the first leaves no state to the next",
       [](std::stringstream& s) {
         VorAdaDaduz::AppendHexData(s, "h", 0xABCDEF);
         VorAdaDaduz::WriteEventInfo(s, "1", {});
       },
       R"("h":"abcdef","event_id":"1","event_time":T,)"},
  };
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.name);
    for (const Writer& writer : writers) {
      SCOPED_TRACE(writer.name);
      std::stringstream stream;
      setup.prepare(stream);
      const time_t before = std::time(nullptr);
      writer.write(stream);
      const time_t after = std::time(nullptr);
      const std::string text = stream.str();
      const bool timed = text.find("event_time") != std::string::npos;  // NOLINT: no abseil here
      EXPECT_EQ(timed ? MaskEventTime(text, before, after) : text, writer.expected);
    }
  }
}

TEST(HeaderWriter, WritesIdTimeAndPaths) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::string expected;
  };
  const Case cases[] = {
      {"no paths: no file_path member", {}, R"("event_id":"42","event_time":T,)"},
      {"two paths",
       {"/data/a.log", "/data/b.log"},
       R"("event_id":"42","event_time":T,"file_path":["/data/a.log","/data/b.log"],)"},
      {"empty paths skipped",
       {"a", "", "b"},
       R"("event_id":"42","event_time":T,"file_path":["a","b"],)"},
      {"only an empty path", {""}, R"("event_id":"42","event_time":T,"file_path":[],)"},
      {"path beginning with NUL skipped",
       {std::string("\0x", 2), "b"},
       R"("event_id":"42","event_time":T,"file_path":["b"],)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stringstream stream;
    const time_t before = std::time(nullptr);
    VorAdaDaduz::WriteEventInfo(stream, "42", c.paths);
    const time_t after = std::time(nullptr);
    EXPECT_EQ(MaskEventTime(stream.str(), before, after), c.expected);
  }
}

TEST(HeaderWriter, KeepsTheIdTextAsPassed) {
  std::stringstream stream;
  VorAdaDaduz::WriteEventInfo(stream, "a\"b", {});
  EXPECT_EQ(stream.str().rfind(R"("event_id":"a"b","event_time":)", 0), 0u) << stream.str();
}

TEST(DomainTexts, AreTheirNames) {
  EXPECT_EQ(VorAdaDaduz::Domain::APP, "APP");
  EXPECT_EQ(VorAdaDaduz::Domain::FWK, "FWK");
  EXPECT_EQ(VorAdaDaduz::Domain::STABILITY, "STABILITY");
  EXPECT_EQ(VorAdaDaduz::Domain::POWER, "POWER");
  EXPECT_EQ(VorAdaDaduz::Domain::SENSORS, "SENSORS");
  EXPECT_EQ(VorAdaDaduz::Domain::PERFORMANCE, "PERFORMANCE");
  EXPECT_EQ(VorAdaDaduz::Domain::OTHERS, "OTHERS");
}

}  // namespace
