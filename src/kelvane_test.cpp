// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <sstream>

#include "test_support.h"
#include "zurevave.h"

namespace {

using VaziridORI::Kelvane;
using VaziridORI::ZurEvave;
using zurevave_test::DeviceTest;

class ReportTest : public DeviceTest {};

TEST_F(ReportTest, FramesTheEventAsOneRecord) {
  struct Case {
    const char* name;
    long id;
    std::function<void(ZurEvave&)> compose;
    std::string expected;
  };
  std::vector<int> empty;
  const Case cases[] = {
      {"members", 5, [](ZurEvave& e) { e.putInt("a", 1).putString("b", "x"); },
       R"({"event_id":"5","event_time":T,"a":1,"b":"x"})"},
      {"no members, no paths", 5, [](ZurEvave&) {}, R"({"event_id":"5","event_time":T})"},
      {"no members, one path", 5, [](ZurEvave& e) { e.setFilePath("p"); },
       R"({"event_id":"5","event_time":T,"file_path":["p"]})"},
      {"only an empty path", 5, [](ZurEvave& e) { e.setFilePath(""); },
       R"({"event_id":"5","event_time":T,"file_path":[]})"},
      {"paths and members", 5,
       [](ZurEvave& e) { e.setFilePath("/data/x.log").setFilePath("a,b").putLong("n", -1); },
       R"({"event_id":"5","event_time":T,"file_path":["/data/x.log","a,b"],"n":-1})"},
      {"last member an empty array", 5,
       [&](ZurEvave& e) { e.putInt("a", 1).putIntArray("v", empty); },
       R"({"event_id":"5","event_time":T,"a":1,"v":[]})"},
      {"negative id", -5, [](ZurEvave& e) { e.putInt("a", 1); },
       R"({"event_id":"-5","event_time":T,"a":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZurEvave event(c.id);
    c.compose(event);
    EXPECT_EQ(RecordOf([&] { Kelvane::report(event); }), c.expected + "\n");
  }
}

TEST_F(ReportTest, LeavesTheEventAsItWas) {
  ZurEvave event(5);
  event.putInt("a", 1);
  EXPECT_EQ(RecordOf([&] { Kelvane::report(event); }), R"({"event_id":"5","event_time":T,"a":1})"
                                                       "\n");
  event.putInt("b", 2);
  EXPECT_EQ(RecordOf([&] { Kelvane::report(event); }),
            R"({"event_id":"5","event_time":T,"a":1,"b":2})"
            "\n");
  EXPECT_EQ(event.getEventInfo().str(), R"("a":1,"b":2,)");
}

// The event's stream belongs to the caller too: reading it or moving its write position back
// must neither cut what is reported nor be undone by the report.
TEST_F(ReportTest, ReadsTheWholeStreamWhereverItsPositionsStand) {
  ZurEvave event(5);
  event.putInt("a", 1).putInt("b", 2);
  std::stringstream& info = event.getEventInfo();
  char head[4] = {};
  info.read(head, 3);
  info.seekp(-1, std::ios_base::cur);  // onto the last comma; the text keeps it
  EXPECT_EQ(RecordOf([&] { Kelvane::report(event); }),
            R"({"event_id":"5","event_time":T,"a":1,"b":2})"
            "\n");
  EXPECT_EQ(std::string(head), R"("a")");
  EXPECT_EQ(info.tellg(), 3);
  EXPECT_EQ(info.tellp(), 11);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(info), {}), R"(:1,"b":2,)");
}

}  // namespace
