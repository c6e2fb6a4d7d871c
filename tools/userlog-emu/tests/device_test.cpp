// SPDX-License-Identifier: Apache-2.0
// Runs under userlog-emu: drives /dev/userlog_point like a writer would, steering it through
// the control client, and checks what the writer sees and what the device recorded.

#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/userlog_control.h"
#include "gtest/gtest.h"

namespace {

using zurevave_tools::Control;
using zurevave_tools::DeviceWrite;

// Checks the emulated log device from the writer's side: tests open it, write to it, and compare
// what write(2) returned with what the control client reports. Rules, counters and records live in
// the emulator and outlast a test, so the fixture resets them before each one. Text commands set a
// fault before the writes or opens it is meant for; afterwards TakeWrites drains the records and
// Stats reads the counters. Tables of cases drive the tests of sizes, refusals and rules, and
// single tests cover threads, a forked child and refused commands. The last test stands outside
// the fixture and needs the emulator to be absent.
constexpr char kDevice[] = "/dev/userlog_point";
constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kPage = 4096;

// Throws instead of returning a bad descriptor, so callers can write without checking. Tests that
// expect open(2) to fail call it directly.
android::base::unique_fd OpenDevice() {
  android::base::unique_fd fd(open(kDevice, O_WRONLY | O_CLOEXEC));
  if (!fd.ok()) throw std::runtime_error(std::string("open: ") + strerror(errno));
  return fd;
}

// Waits for the child process `child` to end, for at most 30 seconds (far beyond any delay of a
// loaded machine, far short of the test's timeout), and returns its wait status. A child that has
// not ended by then is killed and reaped, and the test fails saying what it waited for.
int WaitForChild(pid_t child, const std::string& what) {
  // The steady clock keeps the limit at 30 seconds even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (true) {
    // With WNOHANG the call returns 0 while the child still runs. That case and EINTR both fall
    // through to the deadline check and a short sleep.
    const pid_t waited = waitpid(child, &status, WNOHANG);
    if (waited == child) return status;
    if (waited < 0 && errno != EINTR) {
      ADD_FAILURE() << "cannot wait for " << what << ": " << strerror(errno);
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(child, SIGKILL);
  // This wait may block, since SIGKILL cannot be caught; it leaves no zombie behind. The status it
  // gets is dropped for -1, which WIFEXITED does not take for a normal exit, so the caller's check
  // fails too.
  waitpid(child, &status, 0);
  ADD_FAILURE() << "waited 30 s for " << what << " in vain: killed it";
  return -1;
}

// Bytes that differ from position to position, so a misplaced piece shows.
std::string Payload(size_t size, unsigned seed = 0) {
  std::string bytes(size, '\0');
  // 131 is odd, so 256 neighbouring bytes run through all 256 values, and the i / 4099 term keeps
  // whole pages from looking alike. With seed 0, byte 3 is 393 % 256 = 137, while byte 4099, a
  // page later, is 138. The seed shifts the whole pattern, so payloads with seeds 1 and 2 differ
  // at every position.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099 + seed) % 256);
  return bytes;
}

// Memory at a chosen distance from a page boundary, which decides where the kernel splits.
class PlacedBuffer {
 public:
  // mmap returns a page-aligned base, so the contents start exactly `page_offset` bytes past a
  // boundary: at offset 4095 the first page holds a single byte of them. The length includes the
  // offset, so the contents still fit.
  PlacedBuffer(const std::string& contents, size_t page_offset)
      : length_(contents.size() + page_offset + kPage),
        base_(static_cast<char*>(
            mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))),
        data_(base_ + page_offset) {
    contents.copy(data_, contents.size());
  }
  ~PlacedBuffer() { munmap(base_, length_); }
  const char* data() const { return data_; }

 private:
  // The order of these members matters: they are initialised as declared, base_ from length_ and
  // data_ from base_.
  size_t length_;
  char* base_;
  char* data_;
};

struct WriteResult {
  ssize_t returned;
  int error;
};

// Makes a single write(2) and does not retry after EINTR or a short count, because those results
// are what the tests look at.
WriteResult WriteOnce(int fd, const char* data, size_t size) {
  errno = 0;
  ssize_t returned = write(fd, data, size);
  // errno means something only after a failure, so a write that returned 0 or more reports error
  // 0.
  return {returned, returned < 0 ? errno : 0};
}

WriteResult WriteOnce(int fd, const std::string& bytes) {
  return WriteOnce(fd, bytes.data(), bytes.size());
}

class DeviceTest : public ::testing::Test {
 protected:
  // Resetting before a test rather than after it means that rules and records left by a test that
  // stopped at a failed ASSERT do not reach the next one.
  void SetUp() override { Control::Get().Reset(); }
};

struct SizeCase {
  const char* name;
  size_t size;
  size_t page_offset;
};

// GoogleTest finds this overload by argument type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class RecordSizeTest : public DeviceTest, public ::testing::WithParamInterface<SizeCase> {};

// One write(2) must give one record, in however many pieces the kernel delivers it.
TEST_P(RecordSizeTest, OneWriteIsOneByteExactRecord) {
  std::string payload = Payload(GetParam().size);
  PlacedBuffer buffer(payload, GetParam().page_offset);
  android::base::unique_fd fd = OpenDevice();

  WriteResult result = WriteOnce(fd.get(), buffer.data(), payload.size());

  EXPECT_EQ(result.returned, static_cast<ssize_t>(payload.size())) << strerror(result.error);
  std::vector<DeviceWrite> writes = Control::Get().TakeWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].outcome, "accepted");
  EXPECT_EQ(writes[0].accepted, payload.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of payload, which
  // EXPECT_EQ would do.
  EXPECT_TRUE(writes[0].bytes == payload) << "record differs from what was written";
}

// The sizes lie around one and two MiB, and the offset changes how many pages the same size
// touches: one MiB at offset 0 fills 256 pages, at offset 100 it reaches into 257.
INSTANTIATE_TEST_SUITE_P(Sizes, RecordSizeTest,
                         ::testing::Values(SizeCase{"OneByte", 1, 0}, SizeCase{"Small", 300, 7},
                                           SizeCase{"JustBelowSplitWindow", kMiB - kPage - 1, 0},
                                           SizeCase{"OneMiBLessOne", kMiB - 1, 0},
                                           SizeCase{"OneMiB", kMiB, 0},
                                           SizeCase{"OneMiBUnaligned", kMiB, 100},
                                           SizeCase{"OneMiBPlusOne", kMiB + 1, 0},
                                           SizeCase{"OneMiBPlusOneUnaligned", kMiB + 1, kPage - 1},
                                           SizeCase{"ThreeMiBUnaligned", 3 * kMiB + 17, 48},
                                           SizeCase{"ExactlyTwoPiecesAligned", 2 * kMiB, 0}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           // This becomes the end of the test's name, so the names must be unique
                           // within the table and free of spaces.
                           return info.param.name;
                         });

TEST_F(DeviceTest, EveryByteValueSurvives) {
  std::string all_bytes;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end. The first byte is a NUL, so the write depends on the string's size and not on a
  // terminator.
  for (int value = 0; value < 256; ++value) all_bytes += static_cast<char>(value);
  android::base::unique_fd fd = OpenDevice();
  ASSERT_EQ(WriteOnce(fd.get(), all_bytes).returned, 256);
  std::vector<DeviceWrite> writes = Control::Get().TakeWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, all_bytes);
}

// Two write(2)s that each fill a whole request must not be joined into one record.
TEST_F(DeviceTest, BackToBackFullRequestsStaySeparateRecords) {
  // Different seeds make the two payloads differ in every byte, so swapped records would show as
  // well as joined ones.
  std::string first = Payload(kMiB, 1);
  std::string second = Payload(kMiB, 2);
  PlacedBuffer first_buffer(first, 0);
  PlacedBuffer second_buffer(second, 0);
  android::base::unique_fd fd = OpenDevice();

  ASSERT_EQ(WriteOnce(fd.get(), first_buffer.data(), kMiB).returned, static_cast<ssize_t>(kMiB));
  ASSERT_EQ(WriteOnce(fd.get(), second_buffer.data(), kMiB).returned, static_cast<ssize_t>(kMiB));
  ASSERT_EQ(WriteOnce(fd.get(), "tail").returned, 4);

  std::vector<DeviceWrite> writes = Control::Get().TakeWrites();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_TRUE(writes[0].bytes == first);
  EXPECT_TRUE(writes[1].bytes == second);
  EXPECT_EQ(writes[2].bytes, "tail");
}

TEST_F(DeviceTest, TakeWritesDrainsAndQueriesSeeHeldPieces) {
  android::base::unique_fd fd = OpenDevice();
  std::string full = Payload(kMiB);
  PlacedBuffer buffer(full, 0);
  ASSERT_EQ(WriteOnce(fd.get(), buffer.data(), kMiB).returned, static_cast<ssize_t>(kMiB));

  // The fd stays open, so only the query itself can end the held write.
  EXPECT_EQ(Control::Get().Stats().accepted, 1);
  // Stats left the record in place: the first take returns it, and the second finds nothing.
  EXPECT_EQ(Control::Get().TakeWrites().size(), 1u);
  EXPECT_TRUE(Control::Get().TakeWrites().empty());
}

// `returned` and `error` are what the writer sees, `outcome` and `accepted` what the device
// recorded. `error` is 0 wherever `returned` is not negative, as WriteOnce reports it.
struct RefusalCase {
  const char* name;
  const char* command;
  size_t size;
  ssize_t returned;
  int error;
  const char* outcome;
  size_t accepted;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public DeviceTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, WriterSeesRefusalAndNextWritePasses) {
  const RefusalCase& refusal = GetParam();
  std::string payload = Payload(refusal.size);
  android::base::unique_fd fd = OpenDevice();
  // A rule sent without a count covers one write(2), even one split into pieces, so the write of
  // "next" after it must pass.
  Control::Get().Send(refusal.command);

  WriteResult result = WriteOnce(fd.get(), payload);
  WriteResult next = WriteOnce(fd.get(), "next\n");

  EXPECT_EQ(result.returned, refusal.returned);
  EXPECT_EQ(result.error, refusal.error) << strerror(result.error);
  EXPECT_EQ(next.returned, 5);
  std::vector<DeviceWrite> writes = Control::Get().TakeWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].outcome, refusal.outcome);
  EXPECT_EQ(writes[0].accepted, refusal.accepted);
  // A write cut off in its first piece carries only what reached the device.
  EXPECT_GE(writes[0].bytes.size(), std::min<size_t>(payload.size(), kMiB - kPage));
  // Whatever part was recorded must be the beginning of the payload. The payload's place within a
  // page is not chosen here, so the bound above lets the first piece be up to a page short of one
  // MiB.
  EXPECT_TRUE(payload.compare(0, writes[0].bytes.size(), writes[0].bytes) == 0);
  EXPECT_EQ(writes[1].outcome, "accepted");
  EXPECT_EQ(writes[1].bytes, "next\n");
  zurevave_tools::DeviceStats stats = Control::Get().Stats();
  // The counters treat a short write as accepted: after "write short 3" they read 2 accepted and 0
  // refused, after "write eio" 1 and 1. The std::string makes this a comparison of text, not of
  // pointers.
  bool refused =
      refusal.outcome != std::string("accepted") && refusal.outcome != std::string("short");
  EXPECT_EQ(stats.writes, 2);
  EXPECT_EQ(stats.refused, refused ? 1 : 0);
  EXPECT_EQ(stats.accepted, refused ? 1 : 2);
}

// A short limit counts only when it is below the write's size: 50 on a 10-byte write takes all 10,
// and the outcome is "accepted". The limit of 1500000 lies beyond the first MiB (1048576), so the
// cut falls in a later piece. "write short 0" and "write zero" look the same to the writer and
// differ only in the recorded outcome.
INSTANTIATE_TEST_SUITE_P(
    Modes, RefusalTest,
    ::testing::Values(RefusalCase{"Eio", "write eio", 10, -1, EIO, "eio", 0},
                      RefusalCase{"Eintr", "write eintr", 10, -1, EINTR, "eintr", 0},
                      RefusalCase{"Ebadf", "write ebadf", 10, -1, EBADF, "ebadf", 0},
                      RefusalCase{"Zero", "write zero", 10, 0, 0, "zero", 0},
                      RefusalCase{"Short", "write short 3", 10, 3, 0, "short", 3},
                      RefusalCase{"ShortLongerThanWrite", "write short 50", 10, 10, 0, "accepted",
                                  10},
                      RefusalCase{"ShortZero", "write short 0", 10, 0, 0, "short", 0},
                      RefusalCase{"EioOnSplitWrite", "write eio", 3 * kMiB, -1, EIO, "eio", 0},
                      RefusalCase{"ShortAcrossPieces", "write short 1500000", 3 * kMiB, 1500000, 0,
                                  "short", 1500000}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// One letter per write: A accepted whole, E EIO, I EINTR, Z returned 0, S short.
std::string WriteLetters(int fd, int count) {
  std::string letters;
  for (int i = 0; i < count; ++i) {
    // The write is five bytes long, so a short limit must be below 5 to show as S. The full count
    // is tested first because it is also greater than 0.
    WriteResult result = WriteOnce(fd, "12345");
    if (result.returned == 5) {
      letters += 'A';
    } else if (result.returned > 0) {
      letters += 'S';
    } else if (result.returned == 0) {
      letters += 'Z';
    } else {
      // Any other error becomes '?', which no expected string contains, so it fails the
      // comparison.
      letters += result.error == EIO ? 'E' : result.error == EINTR ? 'I' : '?';
    }
  }
  return letters;
}

struct RuleCase {
  const char* name;
  std::vector<const char*> commands;
  int writes;
  const char* expected;
};

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

class WriteRuleTest : public DeviceTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(WriteRuleTest, RuleAppliesToTheRightWrites) {
  android::base::unique_fd fd = OpenDevice();
  // The commands go out in order before the first write, so a later one can replace or end an
  // earlier one.
  for (const char* command : GetParam().commands) Control::Get().Send(command);
  EXPECT_EQ(WriteLetters(fd.get(), GetParam().writes), GetParam().expected);
}

// In "write short 2 3" the first number is the bytes taken and the second the count of writes:
// three writes return 2 and the fourth returns 5, giving SSSA. "write every 3 eio" fails the third
// and sixth of seven writes, giving AAEAAEA.
INSTANTIATE_TEST_SUITE_P(
    Rules, WriteRuleTest,
    ::testing::Values(RuleCase{"CountedEio", {"write eio 2"}, 4, "EEAA"},
                      RuleCase{"AllZero", {"write zero all"}, 4, "ZZZZ"},
                      RuleCase{"ShortCounted", {"write short 2 3"}, 4, "SSSA"},
                      RuleCase{"OkEndsAll", {"write eintr all", "write ok"}, 2, "AA"},
                      RuleCase{"LaterRuleReplaces", {"write eio all", "write zero"}, 2, "ZA"},
                      RuleCase{"EveryThird", {"write every 3 eio"}, 7, "AAEAAEA"},
                      RuleCase{"ResetEndsRule", {"write eio all", "reset"}, 2, "AA"}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

TEST_F(DeviceTest, EveryKthCountsWritesFromAllThreads) {
  constexpr int kThreads = 16;
  constexpr int kWritesPerThread = 35;
  Control::Get().Send("write every 7 eio");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures] {
      android::base::unique_fd fd = OpenDevice();
      for (int i = 0; i < kWritesPerThread; ++i) {
        if (WriteOnce(fd.get(), "x").returned < 0) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 16 threads with 35 writes make 560, and 560 / 7 is exactly 80. The total does not depend on
  // how the threads interleave, so the test checks how many writes failed and not which. Keep the
  // product a multiple of 7 when changing either constant.
  EXPECT_EQ(failures.load(), kThreads * kWritesPerThread / 7);
  EXPECT_EQ(Control::Get().Stats().refused, kThreads * kWritesPerThread / 7);
}

struct OpenCase {
  const char* name;
  const char* command;
  int opens;
  std::vector<int> errors;  // per open, 0 for success
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class OpenRuleTest : public DeviceTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenRuleTest, OpensFailAsToldThenRecover) {
  // The rule must be in place before the first open, because the opens themselves use it up.
  Control::Get().Send(GetParam().command);
  std::vector<int> errors;
  for (int i = 0; i < GetParam().opens; ++i) {
    int fd = open(kDevice, O_WRONLY | O_CLOEXEC);
    errors.push_back(fd < 0 ? errno : 0);
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(errors, GetParam().errors);
  int refused = 0;
  for (int error : errors) refused += error != 0;
  zurevave_tools::DeviceStats stats = Control::Get().Stats();
  // `opens` counts refused attempts too: for EnoentOnce it is 2, with 1 in `refused_opens`.
  EXPECT_EQ(stats.opens, GetParam().opens);
  EXPECT_EQ(stats.refused_opens, refused);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, OpenRuleTest,
    ::testing::Values(OpenCase{"EnoentOnce", "open enoent", 2, {ENOENT, 0}},
                      OpenCase{"EnoentTwice", "open enoent 2", 3, {ENOENT, ENOENT, 0}},
                      OpenCase{"EintrOnce", "open eintr", 2, {EINTR, 0}},
                      OpenCase{"EnoentAll", "open enoent all", 3, {ENOENT, ENOENT, ENOENT}},
                      OpenCase{"Ok", "open ok", 1, {0}}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

TEST_F(DeviceTest, ResetClearsCountersAndRecords) {
  android::base::unique_fd fd = OpenDevice();
  Control::Get().Send("write eio");
  WriteOnce(fd.get(), "refused");
  WriteOnce(fd.get(), "kept");
  Control::Get().Reset();
  zurevave_tools::DeviceStats stats = Control::Get().Stats();
  // The descriptor is still open here, yet `opens` must read 0: the reset does not count again
  // what was opened before it.
  EXPECT_EQ(stats.opens + stats.refused_opens + stats.writes + stats.accepted + stats.refused, 0);
  EXPECT_TRUE(Control::Get().TakeWrites().empty());
}

// Many writers, some sharing a descriptor and some writing split records, interleave freely;
// each record must still come out whole, once, and in its writer's order.
TEST_F(DeviceTest, ConcurrentWritersEachGetWholeRecords) {
  constexpr int kThreads = 16;
  constexpr int kWritesPerThread = 40;
  android::base::unique_fd shared_fd = OpenDevice();
  std::vector<std::thread> threads;
  std::atomic<int> failed_writes{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &shared_fd, &failed_writes] {
      android::base::unique_fd own_fd = OpenDevice();
      // Even threads write through the shared descriptor and odd ones through their own, so both
      // kinds of writer run at once.
      int fd = t % 2 == 0 ? shared_fd.get() : own_fd.get();
      for (int i = 0; i < kWritesPerThread; ++i) {
        // Every tenth record (indexes 9, 19, 29 and 39) has a payload of 1.5 MiB, too long for one
        // piece; the others are small.
        size_t size = i % 10 == 9 ? kMiB + kMiB / 2 : 20 + i;
        // The "thread:index:" prefix lets the check below rebuild the whole expected record from
        // the record itself. Both places must compute the size in the same way.
        std::string record = std::to_string(t) + ":" + std::to_string(i) + ":" + Payload(size, t);
        if (WriteOnce(fd, record).returned != static_cast<ssize_t>(record.size())) ++failed_writes;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed_writes.load(), 0);

  std::vector<DeviceWrite> writes = Control::Get().TakeWrites();
  ASSERT_EQ(writes.size(), static_cast<size_t>(kThreads * kWritesPerThread));
  std::map<int, int> next_index;
  for (const DeviceWrite& write : writes) {
    // std::stoi stops at the first character that is not a digit, so "3:17:..." gives thread 3
    // here and index 17 after the colon.
    int thread = std::stoi(write.bytes);
    size_t colon = write.bytes.find(':');
    int index = std::stoi(write.bytes.substr(colon + 1));
    size_t size = index % 10 == 9 ? kMiB + kMiB / 2 : 20 + index;
    std::string expected =
        std::to_string(thread) + ":" + std::to_string(index) + ":" + Payload(size, thread);
    EXPECT_TRUE(write.bytes == expected) << "record " << thread << ":" << index << " damaged";
    // A thread starts a write only after its last one returned, so its indexes must come out as 0,
    // 1, 2 and so on. A missing entry in the map starts at 0. Together with the total of 640
    // checked above, this also rules out lost and doubled records.
    EXPECT_EQ(index, next_index[thread]++) << "thread " << thread << " out of order";
  }
}

TEST_F(DeviceTest, RefusedCommandGivesTheAnswer) {
  struct Refused {
    const char* command;
    const char* answer;
  };
  // The answers are compared word for word, so a change to the emulator's messages has to be made
  // here too.
  for (const Refused& refused : {
           Refused{"write sometimes", "error unknown write behaviour 'sometimes'"},
           Refused{"frobnicate", "error unknown command 'frobnicate'"},
           Refused{"write eio 0", "error count must be at least 1"},
           Refused{"open enoent twice", "error count must be a number, not 'twice'"},
       }) {
    std::string error;
    EXPECT_FALSE(Control::Get().TrySend(refused.command, &error)) << refused.command;
    EXPECT_EQ(error, refused.answer) << refused.command;
  }
  // The connection is still in step after the errors.
  std::string error;
  EXPECT_TRUE(Control::Get().TrySend("reset", &error)) << error;
}

TEST_F(DeviceTest, RefusedCommandSentAsRequiredAbortsWithTheAnswer) {
  // EXPECT_DEATH runs the call in a child process, so only that child ends. The text is a regular
  // expression searched for in the child's stderr.
  EXPECT_DEATH(Control::Get().Send("frobnicate"),
               "userlog-emu control: 'frobnicate' failed: error unknown command 'frobnicate'");
}

// A child that shared its parent's connection would take some of the parent's answers.
TEST_F(DeviceTest, ForkedChildAndParentTalkWithoutCrossing) {
  constexpr int kRounds = 300;
  Control::Get().Stats();  // the parent is connected before the fork
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    for (int i = 0; i < kRounds; ++i) {
      // The child asks for something other than the parent does, so that a crossed answer would
      // not fit. TrySend lets it report a failure through its exit status; _exit then skips the
      // exit handlers and the stdio buffers copied from the parent.
      if (!Control::Get().TrySend("open ok", &error)) _exit(1);
    }
    _exit(0);
  }
  for (int i = 0; i < kRounds; ++i) Control::Get().Stats();  // aborts on a crossed answer
  // The child is waited for only after the parent's own rounds, so that the two can talk to the
  // emulator at the same time.
  const int status = WaitForChild(child, "the child to send its commands and end");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// A plain TEST, because the fixture's SetUp calls Control::Get(), which ends the process when
// there is no emulator.
TEST(ControlClientOutsideEmu, GetSaysItIsNotUnderTheEmulator) {
  if (std::getenv("USERLOG_EMU_CONTROL") != nullptr) GTEST_SKIP() << "runs outside the emulator";
  EXPECT_DEATH(Control::Get(), "not running under userlog-emu");
}

}  // namespace
