// SPDX-License-Identifier: Apache-2.0
// The delivery road on any system, a device included, without root: linked against the test-only
// build of the library's sources whose device path is a relative name (ZUREVAVE_TEST_DEVICE_PATH),
// which this program makes a FIFO in a directory of its own. No character node can be made
// without root; a FIFO takes the library's open, its one write per record, a failed write
// (EPIPE, once the reader is closed) and the reopen after it, as the device does.
//
// Before its first record the program moves into a new directory (mkdtemp) and makes the FIFO;
// it holds the read end open (O_NONBLOCK, so that opening it does not wait for a writer) and
// drains it after each step. SIGPIPE is ignored, so a write without a reader fails with EPIPE.
// Every record stays below PIPE_BUF, so concurrent records arrive whole.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "zurevave.h"

#if defined(__BIONIC__)
#include <android/fdsan.h>
#else
#include "owner_tags_model.h"
#endif

namespace {

static_assert(sizeof(ZUREVAVE_TEST_DEVICE_PATH) > 1 && ZUREVAVE_TEST_DEVICE_PATH[0] != '/',
              "the test's device is a relative name");

using Records = std::vector<std::string>;

// Where the directory goes when TMPDIR is not set (as a device's shell leaves it).
#if defined(__BIONIC__)
constexpr char kTemporary[] = "/data/local/tmp";
#else
constexpr char kTemporary[] = "/tmp";
#endif

// The FIFO in the program's own directory, and its read end.
class Fifo {
 public:
  static Fifo& Get() {
    static Fifo* fifo = new Fifo;
    return *fifo;
  }

  // Takes the FIFO and its directory away; a descriptor the library holds stays valid.
  void Remove() const {
    unlink(ZUREVAVE_TEST_DEVICE_PATH);
    rmdir(directory_.c_str());
  }

  // Everything written since the last call, one string per line.
  Records Take() {
    std::string text;
    char buffer[PIPE_BUF];
    for (;;) {
      const ssize_t n = read(reader_, buffer, sizeof(buffer));
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    Records records;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      records.push_back(text.substr(start, end + 1 - start));
    }
    if (start < text.size()) records.push_back(text.substr(start));  // a torn record
    return records;
  }

  // Closes the read end: the next write fails with EPIPE.
  void CloseReader() {
    close(reader_);
    reader_ = -1;
  }

  void OpenReader() {
    if (reader_ < 0) reader_ = OpenReadEnd();
  }

  // The descriptors of the process on the FIFO but its read end: those the library holds.
  std::vector<int> Writers() const {
    std::vector<int> found;
    const int limit = static_cast<int>(std::min<int64_t>(sysconf(_SC_OPEN_MAX), 4096));
    for (int fd = 0; fd < limit; ++fd) {
      struct stat status;
      if (fd != reader_ && fstat(fd, &status) == 0 && status.st_dev == identity_.st_dev &&
          status.st_ino == identity_.st_ino) {
        found.push_back(fd);
      }
    }
    return found;
  }

 private:
  Fifo() {
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) abort();
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : kTemporary) +
                          "/zurevave_fifo_test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0 ||
        mkfifo(ZUREVAVE_TEST_DEVICE_PATH, 0600) != 0) {
      perror("the test's directory and FIFO");
      abort();
    }
    directory_ = pattern;
    reader_ = OpenReadEnd();
    if (fstat(reader_, &identity_) != 0 || !S_ISFIFO(identity_.st_mode)) abort();
  }

  static int OpenReadEnd() {
    const int fd = open(ZUREVAVE_TEST_DEVICE_PATH, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      perror("the FIFO's read end");
      abort();
    }
    return fd;
  }

  std::string directory_;
  int reader_ = -1;
  struct stat identity_ {};
};

// Before any test's first record, and after the last.
class FifoEnvironment : public testing::Environment {
 public:
  void SetUp() override {
#if defined(__BIONIC__)
    // A close of the library's descriptor without its tag, or a tag set over another, aborts.
    android_fdsan_set_error_level(ANDROID_FDSAN_ERROR_LEVEL_FATAL);
#endif
    Fifo::Get();
  }
  void TearDown() override { Fifo::Get().Remove(); }
};
[[maybe_unused]] const testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new FifoEnvironment);

// Breaches of the ownership rules so far: on bionic fdsan aborts on the first, so none is seen.
int OwnerTagErrors() {
#if defined(__BIONIC__)
  return 0;
#else
  return owner_tags::g_errors.load();
#endif
}

class FifoDeliveryTest : public testing::Test {
 protected:
  void SetUp() override {
    Fifo::Get().OpenReader();
    Fifo::Get().Take();
  }
  Fifo& fifo() { return Fifo::Get(); }
};

// Records from threads at once with nothing held (a failed write first drops whatever an
// earlier test left): one open, one descriptor, above the standard ones and closed at exec,
// every record whole.
TEST_F(FifoDeliveryTest, ConcurrentRecordsOpenOnce) {
  // Never without a reader and nothing held: the open of a FIFO waits for a reader.
  if (!fifo().Writers().empty()) {
    fifo().CloseReader();
    write_event("dropped\n");
    fifo().OpenReader();
  }
  ASSERT_TRUE(fifo().Writers().empty());
  constexpr int kThreads = 8;
  constexpr int kRecords = 16;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int r = 0; r < kRecords; ++r) {
        const std::string record = "thread " + std::to_string(t) + " record " + std::to_string(r) +
                                   std::string(40, 'x') + "\n";
        write_event(record.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Records records = fifo().Take();
  Records expected;
  expected.reserve(static_cast<size_t>(kThreads) * kRecords);
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kRecords; ++r) {
      expected.push_back("thread " + std::to_string(t) + " record " + std::to_string(r) +
                         std::string(40, 'x') + "\n");
    }
  }
  std::sort(records.begin(), records.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(records, expected);
  const std::vector<int> writers = fifo().Writers();
  ASSERT_EQ(writers.size(), 1u) << "one descriptor for all of them";
  EXPECT_GT(writers[0], STDERR_FILENO);
  EXPECT_TRUE(fcntl(writers[0], F_GETFD) & FD_CLOEXEC);
}

// The descriptor stays between records, tagged as the library's, and a record of the text
// entry arrives as one line.
TEST_F(FifoDeliveryTest, HeldDescriptorCarriesTheLibrarysTag) {
  write_event("first\n");
  const std::vector<int> held = fifo().Writers();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_NE(android_fdsan_get_owner_tag(held[0]), 0u) << "the held descriptor has no owner tag";
  __android_event_write(7, "/a,/b", "{\"k\":1}");
  write_event("third\n");
  EXPECT_EQ(fifo().Writers(), held);
  const Records records = fifo().Take();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], "first\n");
  EXPECT_EQ(records[1].rfind("{\"event_id\":\"7\",\"event_time\":", 0), 0u) << records[1];
  EXPECT_NE(records[1].find("\"file_path\":[\"/a\",\"/b\"],\"k\":1}\n"), std::string::npos)
      << records[1];
  EXPECT_EQ(records[2], "third\n");
}

// A write that fails (no reader: EPIPE) closes the descriptor, with its tag, and drops that
// record; the next record opens the device again and arrives.
TEST_F(FifoDeliveryTest, FailedWriteClosesAndNextRecordReopens) {
  const int errors = OwnerTagErrors();
  write_event("before\n");
  const std::vector<int> held = fifo().Writers();
  ASSERT_EQ(held.size(), 1u);
  fifo().CloseReader();
  write_event("dropped\n");
  EXPECT_TRUE(fifo().Writers().empty()) << "the descriptor stays after a failed write";
  EXPECT_EQ(android_fdsan_get_owner_tag(held[0]), 0u) << "its number keeps the library's tag";
  fifo().OpenReader();
  write_event("after\n");
  EXPECT_EQ(fifo().Take(), Records{"after\n"});
  EXPECT_EQ(fifo().Writers().size(), 1u);
  EXPECT_EQ(OwnerTagErrors(), errors) << "a close without the tag, or a tag set over another";
}

// A forked child writes on the descriptor it inherits; the parent's stays as it was.
TEST_F(FifoDeliveryTest, ForkedChildDelivers) {
  write_event("parent\n");
  const std::vector<int> held = fifo().Writers();
  ASSERT_EQ(held.size(), 1u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    write_event("child\n");
    _exit(Fifo::Get().Writers() == held ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child did not write on the inherited descriptor";
  EXPECT_EQ(fifo().Take(), (Records{"parent\n", "child\n"}));
  EXPECT_EQ(fifo().Writers(), held);
  write_event("parent again\n");
  EXPECT_EQ(fifo().Take(), Records{"parent again\n"});
}

}  // namespace
