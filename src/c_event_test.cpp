// SPDX-License-Identifier: Apache-2.0
// The event object's C API: its nulls and its allocation failures. The records it shares with
// the C++ object are the event table's (tests/event_table).
#include <android/log.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "failing_allocations.h"
#include "test_support.h"
#include "zurevave.h"

namespace {

using zurevave_test::DeviceTest;
using zurevave_test::Error;
using zurevave_test::Failing;
using zurevave_test::FailingAllocations;
using zurevave_test::TakeLogLines;

struct Release {
  void operator()(zurevave_event* event) const { zurevave_event_release(event); }
};
using Event = std::unique_ptr<zurevave_event, Release>;

class CEventTest : public DeviceTest {};

// Every function takes a null handle, writes nothing and logs nothing.
TEST_F(CEventTest, NullHandleDoesNothing) {
  const char* texts[] = {"a"};
  const int ints[] = {1};
  const long longs[] = {1};  // NOLINT(google-runtime-int): the interface's type
  zurevave_event_put_string(nullptr, "k", "v");
  zurevave_event_put_int(nullptr, "k", 1);
  zurevave_event_put_long(nullptr, "k", 1);
  zurevave_event_put_string_array(nullptr, "k", texts, 1);
  zurevave_event_put_int_array(nullptr, "k", ints, 1);
  zurevave_event_put_long_array(nullptr, "k", longs, 1);
  zurevave_event_set_file_path(nullptr, "p");
  zurevave_event_report(nullptr);
  zurevave_event_release(nullptr);
  EXPECT_TRUE(TakeRecords().empty());
  EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(CEventTest, NullsInsideTheCalls) {
  struct Case {
    const char* name;
    std::function<void(zurevave_event*)> compose;
    const char* members;  // after the header
  };
  const char* with_nulls[] = {"a", nullptr, "", "b"};
  const int ints[] = {1};
  const Case cases[] = {
      {"null key: no member of any form",
       [&](zurevave_event* e) {
         zurevave_event_put_string(e, nullptr, "v");
         zurevave_event_put_int(e, nullptr, 1);
         zurevave_event_put_long(e, nullptr, 1);
         zurevave_event_put_string_array(e, nullptr, with_nulls, 4);
         zurevave_event_put_int_array(e, nullptr, ints, 1);
         zurevave_event_put_long_array(e, nullptr, nullptr, 0);
       },
       ""},
      {"null value: an empty text",
       [](zurevave_event* e) { zurevave_event_put_string(e, "k", nullptr); }, R"(,"k":"")"},
      {"null and empty elements skipped",
       [&](zurevave_event* e) { zurevave_event_put_string_array(e, "k", with_nulls, 4); },
       R"(,"k":["a","b"])"},
      {"null values without a count: empty arrays",
       [](zurevave_event* e) {
         zurevave_event_put_string_array(e, "s", nullptr, 0);
         zurevave_event_put_int_array(e, "i", nullptr, 0);
         zurevave_event_put_long_array(e, "l", nullptr, 0);
       },
       R"(,"s":[],"i":[],"l":[])"},
      {"null values with a count: no member",
       [](zurevave_event* e) {
         zurevave_event_put_string_array(e, "s", nullptr, 2);
         zurevave_event_put_int_array(e, "i", nullptr, 2);
         zurevave_event_put_long_array(e, "l", nullptr, 2);
       },
       ""},
      {"null path: none", [](zurevave_event* e) { zurevave_event_set_file_path(e, nullptr); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Event event(zurevave_event_obtain(3));
    ASSERT_NE(event, nullptr);
    c.compose(event.get());
    EXPECT_EQ(RecordOf([&] { zurevave_event_report(event.get()); }),
              std::string(R"({"event_id":"3","event_time":T)") + c.members + "}\n");
  }
}

class CEventAllocationTest : public CEventTest {
 protected:
  void SetUp() override {
#if !__cpp_exceptions || defined(ZUREVAVE_LIBRARY_WITHOUT_EXCEPTIONS)
    GTEST_SKIP() << "without exceptions an allocation failure ends the process";
#endif
    if (!zurevave_test::kReplacesOperatorNew)
      GTEST_SKIP() << "operator new is the sanitizer's here";
    CEventTest::SetUp();
  }
};

// A call that cannot allocate marks the event: every report of it is dropped with the library's
// line, later puts and paths change nothing of that, and the caller goes on.
TEST_F(CEventAllocationTest, MarkedEventsReportsAreDropped) {
  struct Case {
    const char* name;
    std::function<void(zurevave_event*)> fail;
  };
  const std::string large(20000, 'v');
  const Case cases[] = {
      {"a path", [](zurevave_event* e) { zurevave_event_set_file_path(e, "/data/p"); }},
      {"a put whose stream cannot grow",
       [&](zurevave_event* e) { zurevave_event_put_string(e, "k", large.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Event event(zurevave_event_obtain(3));
    ASSERT_NE(event, nullptr);
    zurevave_event_put_int(event.get(), "before", 1);
    {
      const FailingAllocations failing(Failing::kThrowing, 1);
      c.fail(event.get());
    }
    zurevave_event_put_int(event.get(), "after", 2);
    zurevave_event_report(event.get());
    zurevave_event_report(event.get());
    EXPECT_TRUE(TakeRecords().empty());
    const std::vector dropped(2, Error("record dropped: no memory for its buffer"));
    EXPECT_EQ(TakeLogLines(), dropped);
  }
  // Another event of the same process reports as ever.
  const Event event(zurevave_event_obtain(4));
  EXPECT_EQ(RecordOf([&] { zurevave_event_report(event.get()); }),
            R"({"event_id":"4","event_time":T})"
            "\n");
}

TEST_F(CEventAllocationTest, ObtainReturnsNullWithoutMemory) {
  {
    const FailingAllocations failing(Failing::kNothrow, 1);
    EXPECT_EQ(zurevave_event_obtain(3), nullptr);
  }
  EXPECT_TRUE(TakeLogLines().empty());
}

}  // namespace
