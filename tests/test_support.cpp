// SPDX-License-Identifier: Apache-2.0
#include "test_support.h"

#include <android/log.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "zurevave.h"

namespace zurevave_test {

namespace {

std::mutex g_log_mutex;
std::vector<LogLine> g_log_lines;
std::atomic<void (*)(const LogLine&)> g_log_hook{nullptr};

void KeepLogLine(int priority, const char* message) {
  const LogLine line{priority, message};
  {
    const std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_lines.push_back(line);
  }
  if (auto hook = g_log_hook.load()) hook(line);
}

// liblog's logger hook has two shapes: the platform's takes one message struct, the older one
// packaged for Linux hosts a data struct and the text. The hook's own type picks the overload.
template <typename Message>
void CaptureLogLine(const Message* message) {
  KeepLogLine(message->priority, message->message);
}
template <typename Data>
void CaptureLogLine(const Data* data, const char* message) {
  KeepLogLine(data->priority, message);
}

// A child forked while another thread captures a line must not inherit the capture locked: the
// fork handlers hold the lock across fork(), taken in the one and released in the others, which
// the compiler's lock analysis cannot follow.
#if defined(__clang__)
#define ZUREVAVE_TEST_NO_LOCK_ANALYSIS __attribute__((no_thread_safety_analysis))
#else
#define ZUREVAVE_TEST_NO_LOCK_ANALYSIS
#endif
ZUREVAVE_TEST_NO_LOCK_ANALYSIS void LockCaptureForFork() { g_log_mutex.lock(); }
ZUREVAVE_TEST_NO_LOCK_ANALYSIS void UnlockCaptureAfterFork() { g_log_mutex.unlock(); }

// Installed before main() so that no line of any test escapes the capture (a failure there ends
// the program before any test runs, which is what it should do).
// NOLINTNEXTLINE(cert-err58-cpp)
const bool g_capture_installed = [] {
  __android_log_set_logger(CaptureLogLine);
  __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
  pthread_atfork(LockCaptureForFork, UnlockCaptureAfterFork, UnlockCaptureAfterFork);
  return true;
}();

}  // namespace

void PrintTo(const LogLine& line, std::ostream* out) {
  *out << "{" << line.priority << ", \"" << line.message << "\"}";
}

std::vector<LogLine> TakeLogLines() {
  const std::lock_guard<std::mutex> lock(g_log_mutex);
  std::vector<LogLine> lines;
  lines.swap(g_log_lines);
  return lines;
}

ScopedLogHook::ScopedLogHook(void (*hook)(const LogLine& line)) { g_log_hook = hook; }
ScopedLogHook::~ScopedLogHook() { g_log_hook = nullptr; }

LogLine Debug(const std::string& message) { return {ANDROID_LOG_DEBUG, message}; }
LogLine Error(const std::string& message) { return {ANDROID_LOG_ERROR, message}; }

LogLine Logged(zurevave::Diagnostic diagnostic, int number) {
  const FixedLine& line = Fixed(diagnostic);
  std::string text = line.text;
  const size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(number));
  return {line.priority, text};
}

int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

bool WaitUntil(const std::function<bool()>& done, const std::string& what,
               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "waited " << limit.count() << " ms for " << what;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool WaitForChild(pid_t child, int* status, const std::string& what,
                  std::chrono::milliseconds limit) {
  const bool ended = WaitUntil(
      [&] {
        const pid_t waited = waitpid(child, status, WNOHANG);
        // Not a child of this process (any more): nothing to wait for, and no status.
        if (waited < 0 && errno != EINTR) *status = -1;
        return waited == child || (waited < 0 && errno != EINTR);
      },
      what, limit);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, status, 0);
  }
  return ended;
}

std::string ReportOfChild(std::string (*body)(), std::chrono::seconds deadline,
                          const char* waiting_for) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return "no pipe";
  const int report_fd = fcntl(pipe_ends[1], F_DUPFD_CLOEXEC, kChildReportFd);
  close(pipe_ends[1]);
  std::fflush(nullptr);  // children must not inherit output that is still to be written
  const pid_t child = fork();
  if (child == 0) {
    const std::string report = body();
    const ssize_t ignored = write(report_fd, report.data(), report.size());
    static_cast<void>(ignored);
    _exit(0);
  }
  close(report_fd);
  std::string report;
  const auto end = std::chrono::steady_clock::now() + deadline;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < end) {
    pollfd ready{pipe_ends[0], POLLIN, 0};
    if (poll(&ready, 1, 10) <= 0) continue;
    char chunk[256];
    const ssize_t n = read(pipe_ends[0], chunk, sizeof(chunk));
    if (n > 0) report.append(chunk, static_cast<size_t>(n));
    ended = n == 0;
  }
  close(pipe_ends[0]);
  if (!ended) {
    kill(child, SIGKILL);
    report = "the child hung: " + std::string(waiting_for) + "; it said: " + report;
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    report += "; the child ended with status " + std::to_string(status);
  }
  return report;
}

std::optional<bool> ExecedChildHolds(const std::string& link_part) {
  const std::string command = "ls -l /proc/self/fd/ | grep -q '" + link_part + "'";
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  if (!WaitForChild(child, &status, "the child to list its descriptors")) return std::nullopt;
  if (WIFEXITED(status) && WEXITSTATUS(status) <= 1) return WEXITSTATUS(status) == 0;
  ADD_FAILURE() << "the child listing its descriptors ended with status " << status;
  return std::nullopt;
}

void DeviceTest::SetUp() {
  DropHeldDescriptor();
  TakeLogLines();
}

void DeviceTest::TearDown() { device().Reset(); }

void DeviceTest::DropHeldDescriptor() {
  device().Reset();
  device().Send("write eio 1");
  write_event("drop\n");
  device().Reset();
  TakeLogLines();
}

std::vector<std::string> DeviceTest::TakeRecords() {
  std::vector<std::string> records;
  for (const zurevave_tools::DeviceWrite& write : device().TakeWrites()) {
    if (write.accepted > 0) records.push_back(write.bytes.substr(0, write.accepted));
  }
  return records;
}

}  // namespace zurevave_test
