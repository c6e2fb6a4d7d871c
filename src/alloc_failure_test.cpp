// SPDX-License-Identifier: Apache-2.0
// Allocation failures: the program's operator new fails on request, on the thread that asks,
// for allocations from a given size on.

#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "test_support.h"
#include "zurevave.h"

extern "C" int ReportFromC(long eventId, const char* filePaths, const char* json);

// ThreadSanitizer's runtime brings operator new and delete of its own, which a program cannot
// replace.
#if defined(__SANITIZE_THREAD__)
#define ZUREVAVE_TEST_REPLACES_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZUREVAVE_TEST_REPLACES_NEW 0
#endif
#endif
#ifndef ZUREVAVE_TEST_REPLACES_NEW
#define ZUREVAVE_TEST_REPLACES_NEW 1
#endif

namespace {

enum class Failing { kNone, kNothrow, kThrowing };
thread_local Failing t_failing = Failing::kNone;
thread_local size_t t_from_size = 0;

void* Allocate(size_t size, Failing kind) {
  if (t_failing == kind && size >= t_from_size) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

// While it lives, the allocations of `kind` from `from_size` bytes on fail on this thread.
class FailingAllocations {
 public:
  FailingAllocations(Failing kind, size_t from_size) {
    t_failing = kind;
    t_from_size = from_size;
  }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  ~FailingAllocations() { t_failing = Failing::kNone; }
};

}  // namespace

#if ZUREVAVE_TEST_REPLACES_NEW
void* operator new(size_t size) {
  void* memory = Allocate(size, Failing::kThrowing);
#if __cpp_exceptions
  if (memory == nullptr) throw std::bad_alloc();
#else
  if (memory == nullptr) std::abort();
#endif
  return memory;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, Failing::kNothrow);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, Failing::kNothrow);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#endif

namespace {

using VaziridORI::Kelvane;
using VaziridORI::ZurEvave;
using zurevave_test::DeviceTest;
using zurevave_test::Error;
using zurevave_test::TakeLogLines;

class AllocationFailureTest : public DeviceTest {
 protected:
  void SetUp() override {
    if (!ZUREVAVE_TEST_REPLACES_NEW) GTEST_SKIP() << "operator new is the sanitizer's here";
    DeviceTest::SetUp();
  }
};

// A record beyond the stack buffer whose buffer cannot be had is dropped with an error line; a
// C caller lives on, and the next record goes out.
TEST_F(AllocationFailureTest, RecordIsDroppedWithAnErrorLine) {
  const std::string json = R"({"v":")" + std::string(8000, 'x') + R"("})";
  {
    const FailingAllocations failing(Failing::kNothrow, 4096);
    EXPECT_EQ(ReportFromC(7, "p", json.c_str()), 0);
  }
  EXPECT_TRUE(TakeRecords().empty());
  EXPECT_EQ(TakeLogLines(), std::vector{Error("record dropped: no memory for its buffer")});

  ZurEvave event(5);
  event.putString("v", std::string(8000, 'x'));
  const std::string members = event.getEventInfo().str();
  {
    const FailingAllocations failing(Failing::kNothrow, 4096);
    Kelvane::report(event);
  }
  EXPECT_TRUE(TakeRecords().empty());
  EXPECT_EQ(TakeLogLines(), std::vector{Error("record dropped: no memory for its buffer")});
  EXPECT_EQ(event.getEventInfo().str(), members);

  EXPECT_EQ(ReportFromC(7, "p", json.c_str()), 0);
  EXPECT_EQ(TakeRecords().size(), 1u);
  Kelvane::report(event);
  EXPECT_EQ(TakeRecords().size(), 1u);
  for (const zurevave_test::LogLine& line : TakeLogLines()) {
    EXPECT_NE(line.priority, ANDROID_LOG_ERROR) << line.message;
  }
}

// A put whose stream cannot grow (the growth fails after it took part of the member: the
// stream grows in steps) leaves no part of the member: the text and both positions are as they
// were, and badbit is set. Members staged beside the stack buffer and on the heap alike; a put
// at the end and one over a stepped-back write position.
TEST(PutGrowthFailure, LeavesTheStreamAsItWas) {
#if !ZUREVAVE_TEST_REPLACES_NEW
  GTEST_SKIP() << "operator new is the sanitizer's here";
#elif !__cpp_exceptions || defined(ZUREVAVE_LIBRARY_WITHOUT_EXCEPTIONS)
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
