// SPDX-License-Identifier: Apache-2.0
// Shared by the test programs that run in the emulator: platform log capture, the emulator's
// device, forked children and their reports, the network namespace (network_isolation.cpp) and the
// record checks.

#ifndef ZUREVAVE_TESTS_TEST_SUPPORT_H_
#define ZUREVAVE_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/userlog_control.h"
#include "fixed_lines.h"
#include "record_checks.h"

namespace zurevave_test {

struct LogLine {  // NOLINT(bugprone-exception-escape): the implicit moves only move strings, which
                  // do not throw
  int priority;
  std::string message;

  bool operator==(const LogLine& other) const {
    return priority == other.priority && message == other.message;
  }
};
void PrintTo(const LogLine& line, std::ostream* out);

// The platform log lines written since the last call, in order.
std::vector<LogLine> TakeLogLines();

// While it lives, runs `hook` on every platform log line once it is captured, on the thread
// that logs it.
class ScopedLogHook {
 public:
  explicit ScopedLogHook(void (*hook)(const LogLine& line));
  ScopedLogHook(const ScopedLogHook&) = delete;
  ScopedLogHook& operator=(const ScopedLogHook&) = delete;
  ~ScopedLogHook();
};

LogLine Debug(const std::string& message);
LogLine Error(const std::string& message);
// The line of `diagnostic` as kFixedLines states it, with `number` for its %d.
LogLine Logged(zurevave::Diagnostic diagnostic, int number = 0);

// The network namespace of a process ("self", or a process id), as /proc names it; empty when
// it cannot be read. (network_isolation.cpp)
std::string NetworkNamespace(const std::string& process);

// Whether this process is in the network namespace of the userlog-emu it runs under, where the
// event socket is the emulator's.
bool InEmusNetworkNamespace();

// The number of descriptors this process has open.
int OpenDescriptorCount();

// How long a test waits for what should come at once (a write reaching the device, a helper
// process listening): far beyond any delay of a loaded machine, far short of CTest's timeout.
constexpr std::chrono::seconds kWaitLimit{30};

// Polls `done` every millisecond until it returns true. If it still returns false after `limit`,
// adds a test failure saying that the test waited for `what`, and returns false.
bool WaitUntil(const std::function<bool()>& done, const std::string& what,
               std::chrono::milliseconds limit = kWaitLimit);

// Waits for the child process `child` to end, for at most `limit`, and stores its wait status
// in `*status`. If it has not ended by then, kills it (SIGKILL), reaps it, adds a test failure
// saying that the test waited for `what`, and returns false.
bool WaitForChild(pid_t child, int* status, const std::string& what,
                  std::chrono::milliseconds limit = kWaitLimit);

// A forked child's report pipe (ReportOfChild), above every number that a child's own code
// closes or opens.
constexpr int kChildReportFd = 900;

// Runs `body` in a forked child, which reports what it found wrong (empty: nothing) through a
// pipe, and returns that report; a child that has not ended within `deadline` is killed, and
// the report then says that it hung while `waiting_for`.
std::string ReportOfChild(std::string (*body)(), std::chrono::seconds deadline,
                          const char* waiting_for);

// Whether a shell started with exec in a forked child holds a descriptor whose link in
// /proc/self/fd contains `link_part`; nullopt, with a test failure, when it cannot tell (the
// child did not end within kWaitLimit, or ended otherwise).
std::optional<bool> ExecedChildHolds(const std::string& link_part);

// Every test starts with the emulator's device behaving normally, no descriptor held by the
// library, and no pending writes or log lines.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static zurevave_tools::Control& device() { return zurevave_tools::Control::Get(); }

  // Makes the library drop its descriptor, so that the next record opens the device.
  static void DropHeldDescriptor();

  // The bytes of the writes the device took since the last call, one string per write.
  static std::vector<std::string> TakeRecords();

  // Runs `report` (which must write exactly one record) and returns that record with its time
  // masked as T.
  template <typename Report>
  static std::string RecordOf(Report report) {
    const time_t before = std::time(nullptr);
    report();
    const time_t after = std::time(nullptr);
    const std::vector<std::string> records = TakeRecords();
    if (records.size() != 1) {
      ADD_FAILURE() << "expected one record, got " << records.size();
      return {};
    }
    return MaskEventTime(records.front(), before, after);
  }
};

}  // namespace zurevave_test

#endif  // ZUREVAVE_TESTS_TEST_SUPPORT_H_
