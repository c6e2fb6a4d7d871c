#include <android/log.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "test_support.h"
#include "zurevave.h"

namespace {

using zurevave_test::Debug;
using zurevave_test::DeviceTest;
using zurevave_test::Error;
using zurevave_test::LogLine;
using zurevave_test::OpenDescriptorCount;
using zurevave_test::TakeLogLines;

using Lines = std::vector<LogLine>;
using Records = std::vector<std::string>;

// The debug line of a successful open names the new descriptor, whatever its number.
bool IsOpenedLine(const LogLine& line) {
  return line.priority == ANDROID_LOG_DEBUG && line.message.rfind("userlog fd :", 0) == 0 &&
         line.message != "userlog fd :-1";
}

class LogDeviceTest : public DeviceTest {};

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

}  // namespace
