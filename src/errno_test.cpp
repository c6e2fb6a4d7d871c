// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "test_support.h"
#include "zurevave.h"

namespace {

using VaziridORI::Kelvane;
using VaziridORI::VorAdaDaduz;
using VaziridORI::ZurEvave;
using zurevave_test::DeviceTest;

class ErrnoTest : public DeviceTest {};

// A caller that reports between a failing call and its look at errno must still see its own.
TEST_F(ErrnoTest, EveryOutcomeLeavesTheCallersErrno) {
  struct Case {
    const char* name;
    const char* device_command;
    std::function<void()> call;
  };
  const auto text_event = [] { __android_event_write(1, "p", "{\"a\":1}"); };
  const auto record = [] { write_event("{}\n"); };
  const auto report = [] {
    ZurEvave event(1);
    event.putInt("a", 1);
    Kelvane::report(event);
  };
  const auto send_with_no_daemon = [] {
    std::stringstream stream;
    stream << "text";
    VorAdaDaduz::SendSysEvent(stream);
  };
  const Case cases[] = {
      {"text event written", "write ok", text_event},
      {"text event, device absent", "open enoent all", text_event},
      {"text event, open interrupted", "open eintr 2", text_event},
      {"text event, write fails", "write eio 1", text_event},
      {"record written", "write ok", record},
      {"record, device absent", "open enoent all", record},
      {"record, write interrupted", "write eintr 1", record},
      {"record, zero count", "write zero 1", record},
      {"report written", "write ok", report},
      {"report, device absent", "open enoent all", report},
      {"report, write fails", "write eio 1", report},
      {"socket refused", "write ok", send_with_no_daemon},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropHeldDescriptor();
    device().Send(c.device_command);
    errno = EDOM;
    c.call();
    EXPECT_EQ(errno, EDOM);
    // Again with a descriptor held where the first call left one.
    errno = ERANGE;
    c.call();
    EXPECT_EQ(errno, ERANGE);
  }
  zurevave_test::TakeLogLines();
}

}  // namespace
