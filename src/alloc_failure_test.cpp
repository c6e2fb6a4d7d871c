// SPDX-License-Identifier: Apache-2.0
// Allocation failures: a record whose buffer cannot be had, and a put whose stream cannot grow.

#include <android/log.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "failing_allocations.h"
#include "record_buffer.h"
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
