// SPDX-License-Identifier: Apache-2.0
// Allocation failures: a record whose buffer cannot be had, and a put whose stream cannot grow.

#include <android/log.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "failing_allocations.h"
#include "record_buffer.h"
#include "record_format.h"
#include "test_support.h"
#include "zurevave.h"

extern "C" int ReportFromC(long eventId, const char* filePaths, const char* json);

namespace {

using VaziridORI::Kelvane;
using VaziridORI::ZurEvave;
using zurevave_test::DeviceTest;
using zurevave_test::Failing;
using zurevave_test::FailingAllocations;
using zurevave_test::Logged;
using zurevave_test::MaskEventTime;
using zurevave_test::TakeLogLines;

class AllocationFailureTest : public DeviceTest {
 protected:
  void SetUp() override {
    if (!zurevave_test::kReplacesOperatorNew)
      GTEST_SKIP() << "operator new is the sanitizer's here";
    DeviceTest::SetUp();
  }
};

// A record beyond the stack buffer whose buffer cannot be had is dropped with an error line, from
// either caller; a C caller lives on, the event object is left as it was, and the next record of
// each goes out.
TEST_F(AllocationFailureTest, RecordIsDroppedWithAnErrorLine) {
  // Allocations of a record buffer's size and more fail; the caller's smaller ones go on.
  constexpr size_t kStackBuffer = zurevave::RecordBuffer::kInlineCapacity;
  const std::string large(2 * kStackBuffer, 'x');
  const std::string json = R"({"v":")" + large + R"("})";
  ZurEvave event(5);
  event.putString("v", large);
  const std::string members = event.getEventInfo().str();
  struct Case {
    const char* caller;
    std::function<void()> report;
  };
  const Case cases[] = {
      {"C caller", [&] { EXPECT_EQ(ReportFromC(7, "p", json.c_str()), 0); }},
      {"event object", [&] { Kelvane::report(event); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    {
      const FailingAllocations failing(Failing::kNothrow, kStackBuffer);
      c.report();
    }
    EXPECT_TRUE(TakeRecords().empty());
    EXPECT_EQ(TakeLogLines(), std::vector{Logged(zurevave::Diagnostic::kNoBufferMemory)});
    EXPECT_EQ(event.getEventInfo().str(), members);
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    c.report();
    EXPECT_EQ(TakeRecords().size(), 1u);
  }
  for (const zurevave_test::LogLine& line : TakeLogLines()) {
    EXPECT_NE(line.priority, ANDROID_LOG_ERROR) << line.message;
  }
}

// A text entry's record is claimed in the stack buffer while a bound of its size fits there, and
// at its exact size beyond: up to the stack buffer's size it takes no allocation (every
// allocation fails here), one byte more needs one, with or without paths and with line breaks,
// which become spaces.
TEST_F(AllocationFailureTest, TextRecordsUpToTheStackBufferTakeNoAllocation) {
  constexpr size_t kStackBuffer = zurevave::RecordBuffer::kInlineCapacity;
  struct Case {
    const char* name;
    const char* paths;
    std::string_view written_paths;  // the file_path member as written
    std::string_view value_start;    // the value's first bytes, and as written
    std::string_view written_start;
  };
  const Case cases[] = {
      {"no path", nullptr, "", "", ""},
      {"one path", "/data/x.log", R"("file_path":["/data/x.log"],)", "", ""},
      {"two paths", "a,bb", R"("file_path":["a","bb"],)", "", ""},
      {"CR/LF in a path and the body", "a\r\nb", R"("file_path":["a  b"],)", "\r\n", "  "},
  };
  write_event("opens the device\n");
  TakeRecords();
  TakeLogLines();
  for (const Case& c : cases) {
    for (const size_t size : {kStackBuffer - 1, kStackBuffer, kStackBuffer + 1}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
      const std::string header = std::string(R"({"event_id":"7","event_time":T,)") +
                                 std::string(c.written_paths) + R"("v":")";
      const size_t fill = size - (header.size() - 1 + zurevave::kEventTimeDigits) -
                          c.value_start.size() - std::string_view("\"}\n").size();
      const std::string json =
          R"({"v":")" + std::string(c.value_start) + std::string(fill, 'x') + "\"}";
      const std::string expected =
          header + std::string(c.written_start) + std::string(fill, 'x') + "\"}\n";
      const time_t before = std::time(nullptr);
      {
        const FailingAllocations failing(Failing::kNothrow, 1);
        EXPECT_EQ(ReportFromC(7, c.paths, json.c_str()), 0);
      }
      const time_t after = std::time(nullptr);
      const std::vector<std::string> records = TakeRecords();
      if (size <= kStackBuffer) {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].size(), size);
        EXPECT_EQ(MaskEventTime(records[0], before, after), expected);
        EXPECT_TRUE(TakeLogLines().empty());
      } else {
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(TakeLogLines(), std::vector{Logged(zurevave::Diagnostic::kNoBufferMemory)});
      }
    }
  }
}

std::string g_record_json;

// A record that fills the stack buffer, with a path, from a handler that interrupts malloc():
// had it allocated, it would wait for the lock that the interrupted malloc() holds, for ever.
TEST_F(AllocationFailureTest, FullStackBufferRecordFromAHandlerThatInterruptsMalloc) {
  constexpr size_t kStackBuffer = zurevave::RecordBuffer::kInlineCapacity;
  const std::string header = R"({"event_id":"7","event_time":T,"file_path":["/data/x.log"],"v":")";
  g_record_json = R"({"v":")" +
                  std::string(kStackBuffer - (header.size() - 1 + zurevave::kEventTimeDigits) -
                                  std::string_view("\"}\n").size(),
                              'x') +
                  "\"}";
  const std::string report = zurevave_test::ReportOfChild(
      [] {
        struct sigaction action {};
        action.sa_handler = [](int) { ReportFromC(7, "/data/x.log", g_record_json.c_str()); };
        action.sa_flags = SA_RESTART;
        sigaction(SIGALRM, &action, nullptr);
        const itimerval every_100us{{0, 100}, {0, 100}};
        setitimer(ITIMER_REAL, &every_100us, nullptr);
        // A process that has had a second thread takes malloc()'s locks from then on.
        std::thread([] {}).join();
        // Large enough to take malloc()'s lock, not its per-thread cache.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < end) {
          for (int i = 0; i < 1000; ++i) {
            void* volatile block = std::malloc(20000 + i);
            std::free(block);
          }
        }
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        return std::string();
      },
      std::chrono::seconds(10), "records from a handler that interrupts malloc()");
  EXPECT_EQ(report, "");
  const std::vector<std::string> records = TakeRecords();
  EXPECT_FALSE(records.empty());
  for (const std::string& record : records) EXPECT_EQ(record.size(), kStackBuffer);
  TakeLogLines();
}

// A put whose stream cannot grow (the growth fails after it took part of the member: the
// stream grows in steps) leaves no part of the member: the text and both positions are as they
// were, and badbit is set. Members staged beside the stack buffer and on the heap alike; a put
// at the end and one over a stepped-back write position.
TEST(PutGrowthFailure, LeavesTheStreamAsItWas) {
#if !__cpp_exceptions || defined(ZUREVAVE_LIBRARY_WITHOUT_EXCEPTIONS)
  GTEST_SKIP() << "without exceptions a failed growth ends as the standard library ends it";
#else
  struct Case {
    const char* name;
    size_t value_size;
    std::streamoff write_position;  // from the end of "prefix-text"
  };
  const Case cases[] = {
      {"member staged on the stack", 3000, 0},
      {"member staged on the heap", 20000, 0},
      {"over a stepped-back position", 3000, -5},
  };
  if (!zurevave_test::kReplacesOperatorNew) GTEST_SKIP() << "operator new is the sanitizer's here";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZurEvave event(1);
    std::stringstream& stream = event.getEventInfo();
    stream << "prefix-text";
    stream.seekp(c.write_position, std::ios_base::end);
    char first = 0;
    stream.get(first);
    const std::streampos read = stream.tellg(), write = stream.tellp();
    const std::string value(c.value_size, 'v');
    {
      const FailingAllocations failing(Failing::kThrowing, 1500);
      event.putString("k", value);
    }
    EXPECT_TRUE(stream.bad());
    stream.clear();
    EXPECT_EQ(stream.str(), "prefix-text");
    EXPECT_EQ(stream.tellg(), read);
    EXPECT_EQ(stream.tellp(), write);
    event.putInt("n", 1);
    EXPECT_EQ(stream.str(), c.write_position == 0 ? R"(prefix-text"n":1,)" : R"(prefix"n":1,)");
  }
#endif
}

}  // namespace
