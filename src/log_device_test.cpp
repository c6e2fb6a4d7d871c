// SPDX-License-Identifier: Apache-2.0
#include "log_device.h"

#include <android/log.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>

#include "foreign_files.h"
#include "owner_tags_model.h"
#include "test_support.h"
#include "watchdog.h"
#include "zurevave.h"

namespace {

using zurevave_test::DeviceTest;
using zurevave_test::ForeignFiles;
using zurevave_test::kChildReportFd;
using zurevave_test::Logged;
using zurevave_test::LogLine;
using zurevave_test::OpenDescriptorCount;
using zurevave_test::ReportOfChild;
using zurevave_test::ScopedLogHook;
using zurevave_test::TakeLogLines;
using zurevave_test::Watchdog;

using Lines = std::vector<LogLine>;
using Records = std::vector<std::string>;

// How long a forked child may take for what the test has it do.
constexpr std::chrono::seconds kChildDeadline{10};

// Whether `lines` are the one debug line of a successful open, which names the new descriptor,
// whatever its number.
::testing::AssertionResult IsOneOpenedLine(const Lines& lines) {
  const LogLine failed = Logged(zurevave::Diagnostic::kDeviceOpened, -1);
  const std::string before_number = failed.message.substr(0, failed.message.rfind("-1"));
  if (lines.size() == 1 && lines[0].priority == failed.priority &&
      lines[0].message.rfind(before_number, 0) == 0 && !(lines[0] == failed)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "not the one line of an open: " << ::testing::PrintToString(lines);
}

class LogDeviceTest : public DeviceTest {
 protected:
  // Longer than anything a test waits for: a delayed write ends when the test says so.
  static constexpr std::chrono::seconds kLongDelay{20};

  // A descriptor of its own, opened by one record whose line is taken; returns the count of open
  // descriptors with it held.
  static int HoldFreshDescriptor() {
    DropHeldDescriptor();
    write_event("first\n");
    TakeLogLines();
    return OpenDescriptorCount();
  }

  // Waits until the device has seen `count` writes since the last reset, the held ones included;
  // after kChildDeadline, ends every held write and fails, saying how many it saw.
  static bool AwaitDeviceWrites(int count) {
    const auto end = std::chrono::steady_clock::now() + kChildDeadline;
    int writes = 0;
    while ((writes = device().Stats().writes) < count) {
      if (std::chrono::steady_clock::now() > end) {
        device().Send("write ok");
        ADD_FAILURE() << "waited for " << count << " device writes, saw " << writes;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

TEST_F(LogDeviceTest, OpensOnceForRecordsInARow) {
  write_event("one\n");
  write_event("two\n");
  EXPECT_EQ(TakeRecords(), (Records{"one\n", "two\n"}));
  EXPECT_EQ(device().Stats().opens, 1);
  EXPECT_TRUE(IsOneOpenedLine(TakeLogLines()));
}

TEST_F(LogDeviceTest, AbsentDeviceLogsAndDropsEachRecord) {
  device().Send("open enoent all");
  const int descriptors = OpenDescriptorCount();
  write_event("one\n");
  write_event("two\n");
  const LogLine opened = Logged(zurevave::Diagnostic::kDeviceOpened, -1);
  const LogLine failed = Logged(zurevave::Diagnostic::kDeviceOpenFailed);
  EXPECT_EQ(TakeLogLines(), (Lines{opened, failed, opened, failed}));
  EXPECT_EQ(device().Stats().refused_opens, 2);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);

  device().Send("open ok");
  write_event("three\n");
  EXPECT_EQ(TakeRecords(), Records{"three\n"});
}

TEST_F(LogDeviceTest, InterruptedOpenIsRetried) {
  device().Send("open eintr 3");
  write_event("one\n");
  EXPECT_EQ(TakeRecords(), Records{"one\n"});
  EXPECT_EQ(device().Stats().opens, 4);
  EXPECT_TRUE(IsOneOpenedLine(TakeLogLines()));
}

// Each failing outcome drops the record and the descriptor, silently; the next record opens the
// device again and logs the new descriptor.
TEST_F(LogDeviceTest, FailedWriteDropsTheDescriptor) {
  struct Case {
    const char* command;
    const char* outcome;
  };
  const Case cases[] = {
      {"write eio 1", "eio"},
      {"write zero 1", "zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const int descriptors = HoldFreshDescriptor();

    device().Send(c.command);
    write_event("refused\n");
    EXPECT_TRUE(TakeLogLines().empty());
    EXPECT_EQ(OpenDescriptorCount(), descriptors - 1);

    write_event("next\n");
    const std::vector<zurevave_tools::DeviceWrite> writes = device().TakeWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].outcome, c.outcome);
    EXPECT_EQ(writes[1].bytes, "refused\n");
    EXPECT_EQ(writes[2].bytes, "next\n");
    EXPECT_EQ(device().Stats().opens, 2);
    EXPECT_TRUE(IsOneOpenedLine(TakeLogLines()));
  }
}

// A write interrupted by a signal is tried again on the same descriptor: only when every try is
// interrupted is the descriptor dropped.
TEST_F(LogDeviceTest, InterruptedWriteIsRetriedOnTheSameDescriptor) {
  constexpr int kAttempts = static_cast<int>(zurevave::log_device::kWriteAttempts);
  struct Case {
    std::string command;
    int interrupted;  // writes that fail with EINTR before the record is accepted or dropped
    bool delivered;
  };
  const Case cases[] = {
      {"write eintr 1", 1, true},
      {"write eintr " + std::to_string(kAttempts - 1), kAttempts - 1, true},
      {"write eintr all", kAttempts, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const int descriptors = HoldFreshDescriptor();

    device().Send(c.command);
    write_event("interrupted\n");
    device().Send("write ok");
    EXPECT_EQ(OpenDescriptorCount(), c.delivered ? descriptors : descriptors - 1);
    write_event("next\n");
    const std::vector<zurevave_tools::DeviceWrite> writes = device().TakeWrites();
    ASSERT_EQ(writes.size(), static_cast<size_t>(c.interrupted + (c.delivered ? 3 : 2)));
    for (int i = 1; i <= c.interrupted; ++i) {
      EXPECT_EQ(writes[i].outcome, "eintr");
      EXPECT_EQ(writes[i].bytes, "interrupted\n");
    }
    if (c.delivered) {
      EXPECT_EQ(writes[c.interrupted + 1].outcome, "accepted");
      EXPECT_EQ(writes[c.interrupted + 1].bytes, "interrupted\n");
    }
    EXPECT_EQ(writes.back().bytes, "next\n");
    EXPECT_EQ(device().Stats().opens, c.delivered ? 1 : 2) << "reopened";
    EXPECT_EQ(TakeLogLines().size(), c.delivered ? 0u : 1u);
  }
}

TEST_F(LogDeviceTest, ShortWriteIsNotContinued) {
  device().Send("write short 3 1");
  write_event("abcdef\n");
  write_event("next\n");
  const std::vector<zurevave_tools::DeviceWrite> writes = device().TakeWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].outcome, "short");
  EXPECT_EQ(writes[0].accepted, 3u);
  EXPECT_EQ(writes[1].bytes, "next\n");
  EXPECT_EQ(device().Stats().opens, 1);  // a positive count keeps the descriptor
}

TEST_F(LogDeviceTest, EmptyRecordCountsAsAFailedWrite) {
  write_event("first\n");
  write_event("");
  write_event("next\n");
  EXPECT_EQ(TakeRecords(), (Records{"first\n", "next\n"}));
  EXPECT_EQ(device().Stats().opens, 2);
}

// The numbers of this process's descriptors of the log device.
std::vector<int> DeviceDescriptors() {
  std::vector<int> found;
  for (int fd = 0; fd < kChildReportFd; ++fd) {
    char link[PATH_MAX];
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = readlink(path.c_str(), link, sizeof(link) - 1);
    if (size > 0 && std::string_view(link, static_cast<size_t>(size)) == "/dev/userlog_point") {
      found.push_back(fd);
    }
  }
  return found;
}

std::string Numbers(const std::vector<int>& fds) {
  std::string text;
  for (int fd : fds) {
    if (!text.empty()) text += ',';
    text += std::to_string(fd);
  }
  return "{" + text + "}";
}

// A host that closes or reuses descriptor numbers under the library. Each case runs in a child
// (it closes descriptors the test needs), which opens files of its own, reports two records and
// checks its files and its descriptors; the parent checks where the records went.
class HostMisbehaviourTest : public DeviceTest {
 protected:
  static constexpr int kHostFiles = 3;

  // Opens the host's files (before or after the records), reports, and says what is wrong with
  // the files and descriptors.
  static std::string ReportAndCheck(bool files_first = true) {
    const int tag_errors = owner_tags::g_errors;
    std::vector<int> files;
    const auto open_files = [&] {
      for (int i = 0; i < kHostFiles; ++i) {
        char path[] = "/tmp/zurevave-host-XXXXXX";
        files.push_back(mkostemp(path, O_CLOEXEC));
        unlink(path);
      }
    };
    if (files_first) open_files();
    write_event("{\"host\":1}\n");
    write_event("{\"host\":2}\n");
    std::string faults;
    if (!files_first) {
      if (fcntl(STDERR_FILENO, F_GETFD) >= 0) faults += "2 is open; ";
      open_files();  // the first takes 2: the host's standard error is its own file again
    }
    for (int fd : files) {
      struct stat file;
      if (fstat(fd, &file) != 0) faults += "host file " + std::to_string(fd) + " closed; ";
      if (file.st_size != 0) faults += "bytes in host file " + std::to_string(fd) + "; ";
    }
    const std::vector<int> device_fds = DeviceDescriptors();
    if (device_fds.size() != 1)
      faults += "device descriptors afterwards: " + Numbers(device_fds) + "; ";
    for (int fd : device_fds) {
      if (fd <= STDERR_FILENO) faults += "device held as " + std::to_string(fd) + "; ";
    }
    if (owner_tags::g_errors != tag_errors) faults += "owner tag errors; ";
    return faults;
  }

  static void ExpectRecordsOnTheDeviceOnly(const std::string& report) {
    EXPECT_EQ(report, "");
    EXPECT_EQ(TakeRecords(), (Records{"{\"host\":1}\n", "{\"host\":2}\n"}));
  }
};

// Closes every descriptor above 2 (but the report pipe), as a daemon does after fork, then opens
// files of its own: they take the lowest numbers, not the library's.
TEST_F(HostMisbehaviourTest, CloseAllThenFilesOfItsOwn) {
  write_event("held\n");
  TakeRecords();
  const std::string report = ReportOfChild(
      [] {
        for (int fd = STDERR_FILENO + 1; fd < kChildReportFd; ++fd) close(fd);
        return ReportAndCheck();
      },
      kChildDeadline, "two records after closing every descriptor");
  ExpectRecordsOnTheDeviceOnly(report);
}

// Standard error closed before the first record: the device is not opened as 2, so the host's
// later writes to standard error do not reach it.
TEST_F(HostMisbehaviourTest, StandardErrorClosedBeforeTheFirstRecord) {
  const std::string report = ReportOfChild(
      [] {
        close(STDERR_FILENO);
        std::string faults = ReportAndCheck(/*files_first=*/false);
        std::fprintf(stderr, "{\"stderr\":1}\n");  // into a host file: checked empty above
        std::fflush(stderr);
        return faults;
      },
      kChildDeadline, "two records with standard error closed");
  ExpectRecordsOnTheDeviceOnly(report);
}

// The host boundary: a failed write asks what the library's number now is before it closes or
// forgets it. The driver's own EBADF is a driver error, dropped and closed as any other; an
// object of the host's on the number is left alone, and the record goes out on a new descriptor.
class HostBoundaryTest : public LogDeviceTest {};

TEST_F(HostBoundaryTest, DriverEbadfIsADriverError) {
  constexpr int kRecords = 200;
  const int descriptors = HoldFreshDescriptor();
  device().Reset();
  device().Send("write ebadf all");
  for (int i = 0; i < kRecords; ++i) write_event("refused\n");
  const int after = OpenDescriptorCount();
  const zurevave_tools::DeviceStats stats = device().Stats();
  device().Send("write ok");
  write_event("next\n");
  std::printf("driver EBADF: %d records, %d descriptors before, %d after, %" PRId64
              " writes, %" PRId64 " opens\n",
              kRecords, descriptors, after, stats.writes, stats.opens);
  EXPECT_EQ(after, descriptors - 1) << "each refused descriptor is closed";
  EXPECT_EQ(stats.writes, kRecords) << "a driver error is not written again";
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_EQ(TakeRecords(), Records{"next\n"});
  TakeLogLines();
}

// A host object that the next record's write meets on the library's number, after the host
// closed every descriptor but its standard ones (close_range(), the library not told).
struct HostObject {
  const char* name;
  int (*make)();   // opens one such object; null: the number is left closed
  bool dup2_onto;  // put on the number with dup2() instead of taking the lowest free numbers
};

int MakeEpoll() { return epoll_create1(EPOLL_CLOEXEC); }
int MakeUdpSocket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
int MakeEventFd() { return eventfd(0, EFD_CLOEXEC); }
int MakeReadOnlyFile() {
  char path[] = "/tmp/zurevave-host-XXXXXX";
  const int fd = mkostemp(path, O_CLOEXEC);
  if (fd < 0) return fd;
  const int read_only = open(path, O_RDONLY | O_CLOEXEC);
  unlink(path);
  close(fd);
  return read_only;
}

const HostObject* g_object = nullptr;  // the case a child runs
int g_library_fd = -1;

// In the child: closes every descriptor but 0 to 2 and the report pipe, puts host objects on the
// numbers up to the library's, reports two records and says what became of the objects and the
// descriptors ("objects intact/made, device descriptors, open descriptors below the pipe").
std::string HostObjectsOnTheNumber() {
  close_range(STDERR_FILENO + 1, kChildReportFd - 1, 0);
  close_range(kChildReportFd + 1, ~0U, 0);
  struct Made {
    int fd;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Made> made;
  const auto keep = [&made](int fd) {
    struct stat status;
    if (fd >= 0 && fstat(fd, &status) == 0) made.push_back({fd, status.st_dev, status.st_ino});
  };
  if (g_object->make != nullptr && g_object->dup2_onto) {
    const int object = g_object->make();
    if (dup3(object, g_library_fd, O_CLOEXEC) == g_library_fd) keep(g_library_fd);
    close(object);
  } else if (g_object->make != nullptr) {
    for (int fd = -1; fd < g_library_fd;) {
      fd = g_object->make();
      if (fd < 0) break;
      keep(fd);
    }
  }
  write_event("{\"host\":1}\n");
  write_event("{\"host\":2}\n");
  int intact = 0;
  for (const Made& object : made) {
    struct stat status;
    intact += fstat(object.fd, &status) == 0 && status.st_dev == object.dev &&
              status.st_ino == object.ino;
  }
  // Below the report pipe: a tool the test runs under (valgrind) keeps descriptors of its own
  // above it, which close_range() does not reach.
  int open = 0;
  for (int fd = 0; fd < kChildReportFd; ++fd) open += fcntl(fd, F_GETFD) >= 0;
  return std::to_string(intact) + "/" + std::to_string(made.size()) + " " +
         Numbers(DeviceDescriptors()) + " " + std::to_string(open);
}

TEST_F(HostBoundaryTest, HostObjectsOnTheLibrarysNumber) {
  const HostObject objects[] = {
      {"closed, nothing there", nullptr, false},
      {"epoll instances", MakeEpoll, false},
      {"UDP sockets", MakeUdpSocket, false},
      {"a file opened read-only", MakeReadOnlyFile, false},
      {"dup2() of an eventfd onto the number", MakeEventFd, true},
  };
  for (const HostObject& object : objects) {
    SCOPED_TRACE(object.name);
    HoldFreshDescriptor();
    const std::vector<int> held = DeviceDescriptors();
    ASSERT_EQ(held.size(), 1u);
    g_library_fd = held[0];
    g_object = &object;
    device().Reset();
    const std::string report =
        ReportOfChild(HostObjectsOnTheNumber, kChildDeadline, "two records after close_range()");
    const Records records = TakeRecords();
    std::printf(
        "host boundary, %s at %d: objects intact/made, device descriptors, open: %s; "
        "%zu of 2 records on the device\n",
        object.name, g_library_fd, report.c_str(), records.size());
    std::istringstream in(report);
    std::string intact;
    std::string device_fds;
    int open = -1;
    in >> intact >> device_fds >> open;
    const size_t slash = intact.find('/');
    ASSERT_NE(slash, std::string::npos) << report;
    const int made = std::stoi(intact.substr(slash + 1));
    EXPECT_EQ(intact.substr(0, slash), intact.substr(slash + 1)) << "host objects closed";
    if (object.make != nullptr) {
      EXPECT_GE(made, 1);
      EXPECT_NE(device_fds, "{" + std::to_string(g_library_fd) + "}") << "the host's number";
    }
    EXPECT_EQ(std::count(device_fds.begin(), device_fds.end(), ',') + 1, 1) << device_fds;
    // 0 to 2, the host's objects and one device descriptor.
    EXPECT_EQ(open, 3 + made + 1);
    EXPECT_EQ(records, (Records{"{\"host\":1}\n", "{\"host\":2}\n"}));
  }
  TakeLogLines();
}

// A stray close() of the library's number while that descriptor is parked under a write held in
// the driver, twice in a row: each next open takes the closed number again. The parked entry
// adopts it and the held descriptor moves on, so the slow writers' ends close only the adopted
// descriptors, never the held one, and the host's files opened on those numbers afterwards
// receive nothing.
TEST_F(HostBoundaryTest, StrayCloseWhileParked) {
  const Watchdog watchdog("the slow writes, released");
  constexpr int kRounds = 2;
  const int tag_errors = owner_tags::g_errors;
  const int descriptors = HoldFreshDescriptor();
  const int first_number = DeviceDescriptors().at(0);
  device().Reset();
  std::vector<std::thread> slow;
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<int> before = DeviceDescriptors();
    const int held = before.back();  // the highest: the others are parked
    device().DelayWrites(kLongDelay);
    slow.emplace_back([] { write_event("slow\n"); });
    ASSERT_TRUE(AwaitDeviceWrites(3 * round + 1));
    device().Send("write eio 1");
    write_event("refused\n");  // parks the descriptor under the slow write
    // As the platform's close() of a tagged number does after reporting it, the close leaves
    // the tag on the number (the model of the tags does not see it). Made past the C library,
    // so that the race detector does not report the race with the write in flight, which is
    // the host's fault under test.
    syscall(SYS_close, held);
    write_event("reopened\n");
  }
  device().Send("write ok");
  for (std::thread& thread : slow) thread.join();
  std::vector<int> host_files;
  for (int round = 0; round < kRounds; ++round) {
    char path[] = "/tmp/zurevave-host-XXXXXX";
    const int file = mkostemp(path, O_CLOEXEC);
    unlink(path);
    host_files.push_back(fcntl(file, F_DUPFD_CLOEXEC, first_number));  // the numbers closed
    close(file);
  }
  write_event("last\n");
  for (int fd : host_files) {
    struct stat file;
    ASSERT_EQ(fstat(fd, &file), 0);
    EXPECT_EQ(file.st_size, 0) << "records in the host's file on " << fd;
    close(fd);
  }
  EXPECT_EQ(DeviceDescriptors().size(), 1u) << Numbers(DeviceDescriptors());
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  Records records = TakeRecords();
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (Records{"last\n", "reopened\n", "reopened\n", "slow\n", "slow\n"}));
  EXPECT_EQ(owner_tags::g_errors, tag_errors) << "a tag set over ours, or a close with another";
  TakeLogLines();
}

TEST_F(LogDeviceTest, ChildrenStartedWithExecInheritNoDescriptor) {
  write_event("held\n");
  ASSERT_EQ(TakeRecords().size(), 1u);
  EXPECT_EQ(zurevave_test::ExecedChildHolds("userlog_point"), false)
      << "the child holds the device";
}

// A logger hook that reports an event for every line: the lines of an open are logged outside
// the library's lock, so the hook's records are written and nothing waits for itself.
TEST_F(LogDeviceTest, LoggerHookMayReportEvents) {
  struct Case {
    const char* open_rule;
    Records records;
  };
  const Case cases[] = {
      // The descriptor is published before its number is logged.
      {"open ok", {"{\"logged\":3}\n", "first\n"}},
      // The failed open logs two lines; the hook's first record opens the device and logs
      // again. The first record is dropped.
      {"open enoent 1", {"{\"logged\":3}\n", "{\"logged\":3}\n", "{\"logged\":6}\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open_rule);
    DropHeldDescriptor();
    device().Send(c.open_rule);
    {
      const ScopedLogHook hook([](const LogLine& line) {
        write_event(("{\"logged\":" + std::to_string(line.priority) + "}\n").c_str());
      });
      write_event("first\n");
    }
    EXPECT_EQ(TakeRecords(), c.records);
    TakeLogLines();
  }
}

// While one write is held in the driver, another thread's write fails: the others reopen the
// device and go on, and the descriptor that the slow writer still uses stays open until it
// leaves, which closes it.
TEST_F(LogDeviceTest, SlowWriteStallsNoOtherWriter) {
  const Watchdog watchdog("the other writers and the slow one");
  constexpr int kOthers = 4;
  constexpr int kRecordsPerOther = 50;
  write_event("held\n");
  const int descriptors = OpenDescriptorCount();
  device().Reset();
  device().DelayWrites(kLongDelay);
  std::atomic<bool> slow_returned{false};
  std::thread slow([&] {
    write_event("slow\n");
    slow_returned = true;
  });
  ASSERT_TRUE(AwaitDeviceWrites(1));

  device().Send("write eio 1");
  std::vector<std::thread> others;
  for (int t = 0; t < kOthers; ++t) {
    others.emplace_back([] {
      for (int i = 0; i < kRecordsPerOther; ++i) write_event("other\n");
    });
  }
  for (std::thread& other : others) other.join();
  EXPECT_FALSE(slow_returned) << "the others waited for the slow write";
  EXPECT_EQ(OpenDescriptorCount(), descriptors + 1) << "the slow writer's descriptor is closed";

  device().Send("write ok");
  slow.join();
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  const zurevave_tools::DeviceStats stats = device().Stats();
  EXPECT_EQ(stats.opens, 1);
  EXPECT_EQ(stats.refused, 1);
  const Records records = TakeRecords();
  EXPECT_EQ(std::count(records.begin(), records.end(), "other\n"), kOthers * kRecordsPerOther - 1);
  EXPECT_EQ(std::count(records.begin(), records.end(), "slow\n"), 1);
  TakeLogLines();
}

// Every phase holds a dropped descriptor whose write is stuck in the driver: a further record is
// dropped after the grace, with a line that says why, the next one at once, and the stuck writes
// close their descriptors when they end.
TEST_F(LogDeviceTest, WedgedDriverDropsTheRecordAtOnce) {
  const Watchdog watchdog("the stuck writes, released, and the ninth record");
  constexpr int kStuck = static_cast<int>(zurevave::log_device::kPhases);
  write_event("held\n");
  const int descriptors = OpenDescriptorCount();
  device().Reset();
  TakeLogLines();
  std::vector<std::thread> stuck;
  for (int i = 0; i < kStuck; ++i) {
    device().Send("write delay " + std::to_string(kLongDelay.count() * 1000) + " 1");
    stuck.emplace_back([] { write_event("stuck\n"); });
    if (!AwaitDeviceWrites(2 * i + 1)) break;
    device().Send("write eio 1");
    write_event("refused\n");  // drops the descriptor that the stuck write uses
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors + kStuck - 1) << "each stuck write's descriptor";

  std::atomic<bool> returned{false};
  std::thread ninth([&] {
    write_event("ninth\n");
    returned = true;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!returned && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(returned) << "the ninth record waited for the stuck writes";
  if (returned) write_event("tenth\n");  // the device is known wedged now: dropped at once
  const Lines lines = TakeLogLines();
  device().Send("write ok");
  ninth.join();
  for (std::thread& thread : stuck) thread.join();

  const LogLine wedged = Logged(zurevave::Diagnostic::kDeviceWedged);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), wedged), 2) << "the ninth and the tenth";
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), wedged);
  const Records records = TakeRecords();
  EXPECT_EQ(std::count(records.begin(), records.end(), "stuck\n"), kStuck);
  EXPECT_EQ(std::count(records.begin(), records.end(), "ninth\n"), 0);
  EXPECT_EQ(std::count(records.begin(), records.end(), "tenth\n"), 0);
  EXPECT_EQ(OpenDescriptorCount(), descriptors - 1) << "the last writers closed them all";
  write_event("next\n");
  EXPECT_EQ(TakeRecords(), Records{"next\n"});
  TakeLogLines();
}

// A writer cancelled in write() leaves on its way out: the next failed write closes the
// descriptor at once and the record after it arrives.
TEST_F(LogDeviceTest, CancelledWriterLeaves) {
#if defined(__BIONIC__)
  GTEST_SKIP() << "Bionic has no pthread_cancel";
#elif defined(_LIBCPP_VERSION)
  // The C library unwinds a cancelled thread with libgcc's unwinder, whose frames the personality
  // of this libc++ (which calls into LLVM's libunwind) cannot read: any C++ frame with a cleanup
  // crashes the process, whatever the cleanup does.
  GTEST_SKIP() << "glibc's cancellation cannot unwind frames of libc++ code";
#else
  const Watchdog watchdog("a writer cancelled in a held write");
  write_event("held\n");
  device().Reset();
  device().DelayWrites(kLongDelay);
  pthread_t writer;
  ASSERT_EQ(pthread_create(
                &writer, nullptr,
                [](void*) -> void* {
                  write_event("cancelled\n");
                  // Where the C library does not act on a cancellation at the end of a write
                  // that took effect, it does here.
                  pthread_testcancel();
                  return nullptr;
                },
                nullptr),
            0);
  ASSERT_TRUE(AwaitDeviceWrites(1));
  ASSERT_EQ(pthread_cancel(writer), 0);
  device().Send("write ok");
  void* result = nullptr;
  ASSERT_EQ(pthread_join(writer, &result), 0);
  EXPECT_EQ(result, PTHREAD_CANCELED);

  const int descriptors = OpenDescriptorCount();
  device().Send("write eio 1");
  write_event("refused\n");
  EXPECT_EQ(OpenDescriptorCount(), descriptors - 1);
  write_event("next\n");
  EXPECT_EQ(TakeRecords(), (Records{"cancelled\n", "next\n"}));
  TakeLogLines();
#endif
}

// The owner model's count of closes when the parent forks, for the child to compare.
int g_closes_before_fork = 0;

// The library tags the descriptor it opens as its own and closes it with that tag, in the parent
// and in a forked child that closes a parked descriptor.
TEST_F(LogDeviceTest, OwnerTagsFollowTheDescriptor) {
  const Watchdog watchdog("records around a slow write and a fork");
  using namespace owner_tags;
  if (dlsym(RTLD_DEFAULT, "android_fdsan_exchange_owner_tag") !=
      reinterpret_cast<void*>(&android_fdsan_exchange_owner_tag)) {
    GTEST_SKIP() << "this test program does not export its models of the owner tags";
  }
  const int errors = g_errors;
  const int exchanges = g_exchanges;
  const int closes = g_closes;
  write_event("one\n");
  const std::vector<int> held = DeviceDescriptors();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(g_exchanges, exchanges + 1);
  EXPECT_NE(g_tags[held[0]].load(), 0u);

  device().Send("write eio 1");
  write_event("two\n");
  EXPECT_EQ(g_closes, closes + 1);
  EXPECT_EQ(g_tags[held[0]].load(), 0u);

  // A write held in the driver while the descriptor is dropped: the child closes it, parked.
  write_event("three\n");
  const int writes = device().Stats().writes;
  device().DelayWrites(kLongDelay);
  // A bare thread, as the watchdog's is: a std::thread's start state would be lost in the child.
  pthread_t slow;
  ASSERT_EQ(pthread_create(
                &slow, nullptr,
                [](void*) -> void* {
                  write_event("slow\n");
                  return nullptr;
                },
                nullptr),
            0);
  ASSERT_TRUE(AwaitDeviceWrites(writes + 1));
  device().Send("write eio 1");
  write_event("refused\n");
  g_closes_before_fork = g_closes;
  const std::string report = ReportOfChild(
      [] {
        write_event("child\n");  // nothing held: the child opens the device anew
        return g_closes == g_closes_before_fork + 1 && g_errors == 0
                   ? std::string()
                   : "the parked descriptor is not closed with its tag";
      },
      kChildDeadline, "a record");
  device().Send("write ok");
  pthread_join(slow, nullptr);
  EXPECT_EQ(report, "");
  EXPECT_EQ(g_errors, errors) << "a tag set over another or a close by another owner";
  TakeLogLines();
}

// A thread cancelled as it opens the device, with its log lines going to a logger that is a
// cancellation point (as one that writes to stderr is): the open and its lines run to the end,
// the thread ends in its write, and nothing is left counted or open.
TEST_F(LogDeviceTest, CancelledOpenerLeaksNothing) {
#if defined(__BIONIC__)
  GTEST_SKIP() << "Bionic has no pthread_cancel";
#elif defined(_LIBCPP_VERSION)
  GTEST_SKIP() << "glibc's cancellation cannot unwind frames of libc++ code";
#elif !defined(__cpp_exceptions)
  GTEST_SKIP() << "without exceptions, glibc's cancellation runs no destructor of ours";
#else
  constexpr int kRounds = 3 * static_cast<int>(zurevave::log_device::kPhases);
  const int descriptors = OpenDescriptorCount();  // none held
  const ScopedLogHook hook([](const LogLine&) { pthread_testcancel(); });
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    pthread_t opener;
    ASSERT_EQ(pthread_create(
                  &opener, nullptr,
                  [](void*) -> void* {
                    pthread_cancel(pthread_self());  // acted on at the next cancellation point
                    write_event("cancelled\n");
                    pthread_testcancel();
                    return nullptr;
                  },
                  nullptr),
              0);
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kChildDeadline.count();
    void* result = nullptr;
    ASSERT_EQ(pthread_timedjoin_np(opener, &result, &deadline), 0) << "the cancelled thread hung";
    EXPECT_EQ(result, PTHREAD_CANCELED);
    DropHeldDescriptor();
    ASSERT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor left open";
  }
  write_event("next\n");
  EXPECT_EQ(TakeRecords(), Records{"next\n"});
  TakeLogLines();
#endif
}

// A storm of signals whose handler reports (as a crash reporter does), on threads that report
// themselves while every few writes are refused, so that handlers run while their thread opens,
// drops, parks or closes the descriptor. In a child, whose hang the test sees at once: nothing
// waits for its own thread, and every record reaches the device whole.
namespace signal_storm {

constexpr int kReporters = 4;
constexpr std::chrono::milliseconds kStormLength{800};
constexpr int kHandlerEventId = 77;

std::atomic<int> g_handler_reports{0};

// Async-signal-safe: no allocation, no lock but the library's own.
void ReportFromHandler(int) {
  const int n = g_handler_reports.fetch_add(1);
  char body[32] = "{\"handler\":";
  size_t length = std::strlen(body);
  char digits[12];
  int count = 0;
  for (int value = n; value > 0 || count == 0; value /= 10) digits[count++] = '0' + value % 10;
  while (count > 0) body[length++] = digits[--count];
  body[length++] = '}';
  body[length] = '\0';
  __android_event_write(kHandlerEventId, nullptr, body);
}

std::string ThreadRecord(int thread, int i) {
  return "{\"thread\":" + std::to_string(thread) + ",\"i\":" + std::to_string(i) + "}\n";
}

std::atomic<int> g_thread_records[kReporters];

std::string Storm() {
  // Log lines are counted, nothing more: the capture of the test is no handler's business.
  __android_log_set_logger([](const __android_logger_data*, const char*) {});
  struct sigaction action = {};
  action.sa_handler = ReportFromHandler;
  sigaction(SIGUSR1, &action, nullptr);
  std::atomic<bool> stop{false};
  std::vector<std::thread> reporters;
  for (int t = 0; t < kReporters; ++t) {
    reporters.emplace_back([t, &stop] {
      int i = 0;
      for (; !stop.load(std::memory_order_relaxed); ++i) write_event(ThreadRecord(t, i).c_str());
      g_thread_records[t] = i;
    });
  }
  const auto end = std::chrono::steady_clock::now() + kStormLength;
  while (std::chrono::steady_clock::now() < end) {
    for (std::thread& reporter : reporters) pthread_kill(reporter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  stop = true;
  for (std::thread& reporter : reporters) reporter.join();
  std::string counts = std::to_string(g_handler_reports.load());
  for (const std::atomic<int>& records : g_thread_records) {
    counts += ' ';
    counts += std::to_string(records);
  }
  return counts;
}

class SignalStormTest : public DeviceTest {};

TEST_F(SignalStormTest, SignalHandlersReportDuringOpenDropAndPark) {
  device().Send("write every 7 eio");
  const std::string counts =
      ReportOfChild(Storm, kChildDeadline, "reporting threads and their signal handlers");
  std::istringstream in(counts);
  int handler_reports = -1;
  int thread_records[kReporters] = {};
  in >> handler_reports;
  for (int& records : thread_records) in >> records;
  ASSERT_TRUE(in && in.eof()) << counts;

  // Refused writes carried their record too: every record is on the device at least once
  // (once more for each write interrupted by a handler and tried again), and whole.
  std::map<std::string, int> carried;
  int handler_writes = 0;
  const std::string handler_prefix = "{\"event_id\":\"" + std::to_string(kHandlerEventId) + "\"";
  for (const zurevave_tools::DeviceWrite& write : device().TakeWrites()) {
    if (write.bytes.rfind(handler_prefix, 0) == 0) {
      ++handler_writes;
      EXPECT_EQ(write.bytes.find("\n"), write.bytes.size() - 1) << write.bytes;
      EXPECT_NE(write.bytes.find(",\"handler\":"), std::string::npos) << write.bytes;
    } else {
      ++carried[write.bytes];
    }
  }
  int missing = 0;
  for (int t = 0; t < kReporters; ++t) {
    for (int i = 0; i < thread_records[t]; ++i) missing += carried.erase(ThreadRecord(t, i)) == 0;
  }
  EXPECT_EQ(missing, 0) << "thread records that did not reach the device";
  EXPECT_TRUE(carried.empty()) << "writes that are no record: " << carried.begin()->first;
  EXPECT_GE(handler_writes, handler_reports);
  EXPECT_GT(handler_reports, 0);
  std::printf("signal storm: %d handler reports, %d device writes of them\n", handler_reports,
              handler_writes);
}

}  // namespace signal_storm

TEST_F(LogDeviceTest, ConcurrentWritersSurviveFailuresWithoutStrayWrites) {
  const Watchdog watchdog("16 writers whose every 7th write is refused");
  constexpr int kWriters = 16;
  constexpr int kRecordsPerWriter = 400;
  constexpr int kCalls = kWriters * kRecordsPerWriter;
  write_event("{}\n");  // the baseline includes the held descriptor
  device().TakeWrites();
  const int baseline = OpenDescriptorCount();
  device().Send("reset");
  device().Send("write every 7 eio");

  ForeignFiles foreign;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < kRecordsPerWriter; ++i) {
        const std::string body =
            "{\"w\":" + std::to_string(w) + ",\"i\":" + std::to_string(i) + "}";
        switch (i % 3) {
          case 0:
            write_event((body + "\n").c_str());
            break;
          case 1:
            __android_event_write(w, "/data/p", body.c_str());
            break;
          default: {
            VaziridORI::ZurEvave event(w);
            event.putInt("i", i).setFilePath("/data/p");
            VaziridORI::Kelvane::report(event);
          }
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  const long foreign_bytes = foreign.Stop();

  const zurevave_tools::DeviceStats stats = device().Stats();
  const std::vector<zurevave_tools::DeviceWrite> writes = device().TakeWrites();
  int whole = 0;  // refused writes carried their record too
  for (const zurevave_tools::DeviceWrite& write : writes) {
    whole += write.bytes.size() > 2 && write.bytes.front() == '{' &&
             write.bytes.find("}\n") == write.bytes.size() - 2;
  }
  EXPECT_EQ(foreign_bytes, 0);
  EXPECT_EQ(stats.writes, kCalls);
  EXPECT_EQ(stats.accepted + stats.refused, kCalls);
  EXPECT_GT(stats.refused, 0);
  EXPECT_EQ(whole, kCalls);
  device().Send("write ok");
  write_event("{}\n");
  const int descriptors = OpenDescriptorCount();
  std::printf(
      "stress: %d calls, %" PRId64 " accepted, %" PRId64 " refused, %" PRId64
      " reopened, %ld foreign bytes, %d descriptors open (baseline with the held one: %d)\n",
      kCalls, stats.accepted, stats.refused, stats.opens, foreign_bytes, descriptors, baseline);
  EXPECT_EQ(descriptors, baseline);  // nothing leaked: only the one held descriptor
  TakeLogLines();
}

// The fork storm: children forked while the parent reports from several threads (every few
// writes refused, so the parent keeps dropping and reopening the descriptor) and another thread
// opens and closes files of its own, so that forks fall inside writes, opens and closes.
namespace fork_storm {

constexpr int kReporters = 4;
constexpr int kChildren = 200;
constexpr int kHungChildrenToStop = 3;  // enough to show a fault; the rest would hang as well
constexpr int kRecordsPerChild = 2;
constexpr int kCanaries = 4;
// A child that hangs never exits, so the deadline only has to be long enough for a sound child:
// a second natively, longer where the build slows every step (the test's environment says by
// how much).
std::chrono::milliseconds ChildDeadline() {
  constexpr std::chrono::milliseconds kNative{1000};
  const char* slowdown = std::getenv("ZUREVAVE_TEST_SLOWDOWN");
  const int factor = slowdown == nullptr ? 1 : std::max(1, std::atoi(slowdown));
  return kNative * factor;
}
constexpr char kOwnFilePrefix[] = "/tmp/zurevave-";  // canary files and ForeignFiles' files

// What a child found wrong, as bits of its exit status.
enum ChildFault { kCanaryClosed = 1, kStrayBytes = 2 };

std::string ChildRecord(int scenario, int child, int record) {
  return "{\"scenario\":" + std::to_string(scenario) + ",\"child\":" + std::to_string(child) +
         ",\"record\":" + std::to_string(record) + "}\n";
}

// Whether `fd` is one of the test's own files (unlinked, so its link ends in " (deleted)").
bool IsOwnFile(int fd) {
  char link[PATH_MAX];
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = readlink(path.c_str(), link, sizeof(link) - 1);
  return size > 0 && std::string_view(link, size).starts_with(kOwnFilePrefix);
}

// In the child: no record may have gone anywhere but the device. Its own files (canaries, opened
// first, take the lowest free numbers, where a stale descriptor number would point) must still
// be open, and no file of the test, its own or inherited, may have received a byte.
int ChildFaults(const std::vector<int>& canaries) {
  int faults = 0;
  for (int canary : canaries) {
    if (fcntl(canary, F_GETFD) < 0) faults |= kCanaryClosed;
  }
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return faults | kStrayBytes;
  while (const dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    struct stat file;
    if (entry->d_name[0] != '.' && fd != dirfd(dir) && IsOwnFile(fd) && fstat(fd, &file) == 0 &&
        file.st_size != 0) {
      faults |= kStrayBytes;
    }
  }
  closedir(dir);
  return faults;
}

[[noreturn]] void RunChild(int scenario, int child, bool first_refused) {
  std::vector<int> canaries;
  for (int i = 0; i < kCanaries; ++i) {
    char path[] = "/tmp/zurevave-canary-XXXXXX";
    const int fd = mkostemp(path, O_CLOEXEC);
    unlink(path);
    canaries.push_back(fd);
  }
  if (first_refused) write_event("");  // an empty record is a failed write, wherever it goes
  for (int record = 0; record < kRecordsPerChild; ++record) {
    write_event(ChildRecord(scenario, child, record).c_str());
  }
  _exit(ChildFaults(canaries));
}

// Reaps `child`, killing it if it has not exited by the deadline; its exit status, or -1.
int AwaitChild(pid_t child) {
  static const std::chrono::milliseconds child_deadline = ChildDeadline();
  const auto deadline = std::chrono::steady_clock::now() + child_deadline;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ForkStormTest : public DeviceTest {};

// Clang 16's AddressSanitizer does not hold its allocator across fork(): a child that allocates
// (this test's own children do) deadlocks now and then in the allocator's lock, which a parent
// thread held at the fork (seen about once in 50 runs). The storm runs in every other build,
// ThreadSanitizer's among them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUREVAVE_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZUREVAVE_TEST_ASAN 1
#endif

TEST_F(ForkStormTest, ChildrenReportOnlyToTheDevice) {
#if defined(ZUREVAVE_TEST_ASAN)
  GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe with other threads allocating";
#endif
  struct Case {
    const char* name;
    bool first_refused;
  };
  const Case cases[] = {
      {"first write of each child refused", true},
      {"first write of each child accepted", false},
  };
  for (int scenario = 0; scenario < std::ssize(cases); ++scenario) {
    const Case& c = cases[scenario];
    SCOPED_TRACE(c.name);
    device().Send("write every 5 eio");
    ForeignFiles foreign;
    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    for (int r = 0; r < kReporters; ++r) {
      reporters.emplace_back([&stop] {
        while (!stop.load(std::memory_order_relaxed)) write_event("{\"parent\":1}\n");
      });
    }

    std::map<int, int> exits{{0, 0}, {-1, 0}};  // exit status (-1: hung or killed) -> children
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);  // children must not inherit output that is still to be written
    int forked = 0;
    while (forked < kChildren && exits[-1] < kHungChildrenToStop) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) RunChild(scenario, forked, c.first_refused);
      ++exits[AwaitChild(pid)];
      ++forked;
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    stop = true;
    for (std::thread& reporter : reporters) reporter.join();
    const long foreign_bytes = foreign.Stop();

    const int opens = device().Stats().opens;
    std::map<std::string, int> carried;  // refused writes carried their record too
    int parent_writes = 0;
    for (const zurevave_tools::DeviceWrite& write : device().TakeWrites()) {
      ++carried[write.bytes];
      parent_writes += write.bytes == "{\"parent\":1}\n";
    }
    int missing = 0;
    for (int child = 0; child < forked; ++child) {
      for (int record = 0; record < kRecordsPerChild; ++record) {
        missing += carried[ChildRecord(scenario, child, record)] != 1;
      }
    }
    EXPECT_EQ(exits, (std::map<int, int>{{0, kChildren}, {-1, 0}}))
        << "exit status -1: hung; bits " << kCanaryClosed << " canary closed, " << kStrayBytes
        << " bytes in a file that is not the device";
    EXPECT_EQ(missing, 0) << "child records that did not reach the device whole";
    EXPECT_EQ(foreign_bytes, 0);
    std::printf(
        "fork storm (%s): %d children in %.2f s (%.0f forks/s), %d reporting threads and one "
        "opening files, %d parent records and %d opens meanwhile\n",
        c.name, forked, seconds.count(), forked / seconds.count(), kReporters, parent_writes,
        opens);
    device().Reset();
    DropHeldDescriptor();
    TakeLogLines();
  }
}

}  // namespace fork_storm

}  // namespace
