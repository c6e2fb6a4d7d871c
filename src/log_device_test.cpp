// SPDX-License-Identifier: Apache-2.0
#include <android/log.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <thread>

#include "test_support.h"
#include "zurevave.h"

namespace {

using zurevave_test::Debug;
using zurevave_test::DeviceTest;
using zurevave_test::Error;
using zurevave_test::LogLine;
using zurevave_test::OpenDescriptorCount;
using zurevave_test::ScopedLogHook;
using zurevave_test::TakeLogLines;

using Lines = std::vector<LogLine>;
using Records = std::vector<std::string>;

// The debug line of a successful open names the new descriptor, whatever its number.
bool IsOpenedLine(const LogLine& line) {
  return line.priority == ANDROID_LOG_DEBUG && line.message.rfind("userlog fd :", 0) == 0 &&
         line.message != "userlog fd :-1";
}

class LogDeviceTest : public DeviceTest {
 protected:
  // Longer than anything a test waits for: a delayed write ends when the test says so.
  static constexpr std::chrono::seconds kLongDelay{20};

  // Waits until the device has seen `count` writes since the last reset, the held ones included.
  static void AwaitDeviceWrites(int count) {
    while (device().Stats().writes < count) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST_F(LogDeviceTest, OpensOnceForRecordsInARow) {
  write_event("one\n");
  write_event("two\n");
  EXPECT_EQ(TakeRecords(), (Records{"one\n", "two\n"}));
  EXPECT_EQ(device().Stats().opens, 1);
  const Lines lines = TakeLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(IsOpenedLine(lines[0])) << lines[0].message;
}

TEST_F(LogDeviceTest, AbsentDeviceLogsAndDropsEachRecord) {
  device().Send("open enoent all");
  const int descriptors = OpenDescriptorCount();
  write_event("one\n");
  write_event("two\n");
  EXPECT_EQ(TakeLogLines(), (Lines{Debug("userlog fd :-1"), Error("open userlog_point error!"),
                                   Debug("userlog fd :-1"), Error("open userlog_point error!")}));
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
  const Lines lines = TakeLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(IsOpenedLine(lines[0]));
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
      {"write eintr 1", "eintr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    DropHeldDescriptor();
    write_event("first\n");
    TakeLogLines();
    const int descriptors = OpenDescriptorCount();

    device().Send(c.command);
    write_event("refused\n");
    EXPECT_TRUE(TakeLogLines().empty());
    EXPECT_EQ(OpenDescriptorCount(), descriptors - 1);

    write_event("next\n");
    const std::vector<userlog::DeviceWrite> writes = device().TakeWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].outcome, c.outcome);
    EXPECT_EQ(writes[1].bytes, "refused\n");
    EXPECT_EQ(writes[2].bytes, "next\n");
    EXPECT_EQ(device().Stats().opens, 2);
    const Lines lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsOpenedLine(lines[0]));
  }
}

TEST_F(LogDeviceTest, ShortWriteIsNotContinued) {
  device().Send("write short 3 1");
  write_event("abcdef\n");
  write_event("next\n");
  const std::vector<userlog::DeviceWrite> writes = device().TakeWrites();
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

TEST_F(LogDeviceTest, DescriptorZeroIsHeldLikeAnyOther) {
  const int saved_stdin = dup(STDIN_FILENO);
  ASSERT_GE(saved_stdin, 0);
  close(STDIN_FILENO);
  write_event("one\n");
  write_event("two\n");
  const auto opens = device().Stats().opens;
  const Lines lines = TakeLogLines();
  DropHeldDescriptor();
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);

  EXPECT_EQ(opens, 1);
  EXPECT_EQ(lines, Lines{Debug("userlog fd :0")});
}

TEST_F(LogDeviceTest, ChildrenStartedWithExecInheritNoDescriptor) {
  write_event("held\n");
  ASSERT_EQ(TakeRecords().size(), 1u);
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", "ls -l /proc/self/fd/ | grep -q userlog_point", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the child holds the device";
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
  AwaitDeviceWrites(1);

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
  const userlog::DeviceStats stats = device().Stats();
  EXPECT_EQ(stats.opens, 1);
  EXPECT_EQ(stats.refused, 1);
  const Records records = TakeRecords();
  EXPECT_EQ(std::count(records.begin(), records.end(), "other\n"), kOthers * kRecordsPerOther - 1);
  EXPECT_EQ(std::count(records.begin(), records.end(), "slow\n"), 1);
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
  AwaitDeviceWrites(1);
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

// Keeps opening files of its own, each held for a while, so that a descriptor number freed by a
// failed write is soon reused; counts the bytes that anyone wrote into those files.
class ForeignFiles {
 public:
  ForeignFiles() : thread_([this] { Run(); }) {}
  long Stop() {
    done_ = true;
    thread_.join();
    return foreign_bytes_;
  }

 private:
  void Run() {
    std::vector<int> held;
    while (!done_.load()) {
      char path[] = "/tmp/zurevave-foreign-XXXXXX";
      const int fd = mkostemp(path, O_CLOEXEC);
      if (fd < 0) continue;
      unlink(path);
      held.push_back(fd);
      if (held.size() > 8) {
        Release(held.front());
        held.erase(held.begin());
      }
    }
    for (int fd : held) Release(fd);
  }
  void Release(int fd) {
    foreign_bytes_ += lseek(fd, 0, SEEK_END);
    close(fd);
  }

  std::atomic<bool> done_{false};
  long foreign_bytes_ = 0;
  std::thread thread_;
};

TEST_F(LogDeviceTest, ConcurrentWritersSurviveFailuresWithoutStrayWrites) {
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

  const userlog::DeviceStats stats = device().Stats();
  const std::vector<userlog::DeviceWrite> writes = device().TakeWrites();
  int whole = 0;  // refused writes carried their record too
  for (const userlog::DeviceWrite& write : writes) {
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
      "stress: %d calls, %d accepted, %d refused, %d reopened, %ld foreign bytes, "
      "%d descriptors open (baseline with the held one: %d)\n",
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
constexpr char kOwnFilePrefix[] = "/tmp/zurevave-";  // foreign and canary files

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

TEST_F(ForkStormTest, ChildrenReportOnlyToTheDevice) {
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
    for (const userlog::DeviceWrite& write : device().TakeWrites()) {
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
