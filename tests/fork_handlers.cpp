// SPDX-License-Identifier: Apache-2.0
// A host that registered fork handlers before it loaded the library (a plug-in loaded with
// dlopen()), whose handlers report: in the prepare handler (which runs after the library's has
// taken its lock), in the parent or in the child handler (which run before the library's
// release it), in a prepare handler that forks again (its child reports) or that starts a thread
// that reports and joins it. Each case runs in a process of its own, watched from here: a hung fork
// blocks every signal, so only its deadline and SIGKILL end it. Afterwards the emulator's device
// says which records arrived. Last, children of a multithreaded parent report over the descriptor
// held at the fork while other threads report and log through the platform's default logger: none
// may hang (a child that has to open the device logs, which is only as safe as that logger; see the
// header). Usage: zurevave_fork_handlers LIBRARY   (inside userlog-emu)
//        zurevave_fork_handlers LIBRARY PHASE STATE   (one case: what the watcher runs)

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/userlog_control.h"

namespace {

// What the case's process holds when it forks: no descriptor yet (the handler's record opens the
// device), a held one, or none after a failed write (an empty record is one).
const char* const kStates[] = {"none", "held", "dropped"};
// Where the host's handler reports: "nested" is a prepare handler whose own fork's child reports,
// "helper" a prepare handler's thread, which it joins, and "failing-helper" such a thread whose
// write fails (an empty record), so that it must drop the descriptor while the fork holds the lock.
const char* const kPhases[] = {"prepare", "parent", "child", "nested", "helper", "failing-helper"};
constexpr std::chrono::seconds kCaseDeadline{10};
constexpr int kForkingThreads = 3;
constexpr int kChildrenPerThread = 100;
constexpr int kBusyThreads = 4;  // half report, half log
constexpr std::chrono::seconds kChildDeadline{2};

void (*g_write_event)(const char*) = nullptr;

// Waits until `pid` ends, polling every `interval`, and stores its status. After `deadline` kills
// `target` (the child, or its group), reaps the child and returns false.
bool ReapWithin(pid_t pid, pid_t target, std::chrono::nanoseconds deadline,
                std::chrono::nanoseconds interval, int* status) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (waitpid(pid, status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(target, SIGKILL);
      waitpid(pid, status, 0);
      return false;
    }
    std::this_thread::sleep_for(interval);
  }
  return true;
}
const char* g_phase = "";

std::string HandlerRecord(const char* phase) {
  return std::string("{\"handler\":\"") + phase + "\"}\n";
}

// Whether the handler's record reaches the device. A thread other than the forking one that has
// to open the device while the fork holds the library's lock drops its record after a bound: the
// helper's, unless a descriptor is held.
bool HandlerRecordDelivered(const char* phase, const char* state) {
  if (std::strcmp(phase, "failing-helper") == 0) return false;  // an empty record: nothing
  return std::strcmp(phase, "helper") != 0 || std::strcmp(state, "held") == 0;
}

void ReportIn(const char* phase) {
  if (std::strcmp(phase, g_phase) != 0) return;
  static bool nested = false;  // the nested fork runs this prepare handler again
  if (std::strcmp(phase, "nested") == 0) {
    if (nested) return;
    nested = true;
    const pid_t child = fork();
    if (child == 0) {
      g_write_event(HandlerRecord(phase).c_str());
      _exit(0);
    }
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    nested = false;
  } else if (std::strcmp(phase, "helper") == 0) {
    std::thread([phase] { g_write_event(HandlerRecord(phase).c_str()); }).join();
  } else if (std::strcmp(phase, "failing-helper") == 0) {
    std::thread([] { g_write_event(""); }).join();
  } else {
    g_write_event(HandlerRecord(phase).c_str());
  }
}

// One case: handlers first, then the library, then the state, then the fork.
int RunCase(const char* library_path, const char* phase, const char* state) {
  g_phase = phase;
  pthread_atfork(
      [] {
        ReportIn("prepare");
        ReportIn("nested");
        ReportIn("helper");
        ReportIn("failing-helper");
      },
      [] { ReportIn("parent"); }, [] { ReportIn("child"); });
  void* library = dlopen(library_path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 2;
  g_write_event = reinterpret_cast<void (*)(const char*)>(dlsym(library, "write_event"));
  if (g_write_event == nullptr) return 2;
  if (std::strcmp(state, "none") != 0) g_write_event("{\"before\":1}\n");
  if (std::strcmp(state, "dropped") == 0) g_write_event("");
  const pid_t child = fork();
  if (child < 0) return 3;
  if (child == 0) {
    g_write_event("{\"child\":1}\n");
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return 4;
  }
  g_write_event("{\"parent\":1}\n");
  return 0;
}

// Runs one case as a process of its own; its exit status, or -1 when it missed the deadline.
int WatchCase(const char* self, const char* library, const char* phase, const char* state) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // a group of its own, with the child it forks
    execl(self, self, library, phase, state, nullptr);
    _exit(127);
  }
  int status = 0;
  // Kills the case's group: the case and the child it forked, which may hang as well.
  if (!ReapWithin(pid, -pid, kCaseDeadline, std::chrono::milliseconds(1), &status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Forks children while other threads report and log; each child reports once and exits. Returns
// the number of children that did not exit within kChildDeadline.
int RunStorm(const char* library_path) {
  void* library = dlopen(library_path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return -1;
  g_write_event = reinterpret_cast<void (*)(const char*)>(dlsym(library, "write_event"));
  using LogPrint = int (*)(int, const char*, const char*, ...);
  const auto log_print = reinterpret_cast<LogPrint>(dlsym(library, "__android_log_print"));
  if (g_write_event == nullptr || log_print == nullptr) return -1;
  g_write_event("{\"before\":1}\n");
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < kBusyThreads; ++t) {
    busy.emplace_back([t, &stop, log_print] {
      while (!stop.load(std::memory_order_relaxed)) {
        if (t % 2 == 0) {
          g_write_event("{\"parent\":1}\n");
        } else {
          log_print(3 /* debug */, nullptr, "busy");
        }
      }
    });
  }
  std::atomic<int> hung{0};
  std::vector<std::thread> forkers;
  for (int t = 0; t < kForkingThreads; ++t) {
    forkers.emplace_back([&hung] {
      for (int c = 0; c < kChildrenPerThread; ++c) {
        const pid_t pid = fork();
        if (pid == 0) {
          g_write_event("{\"child\":1}\n");
          _exit(0);
        }
        int status = 0;
        if (!ReapWithin(pid, pid, kChildDeadline, std::chrono::microseconds(200), &status)) {
          ++hung;
        }
      }
    });
  }
  for (std::thread& forker : forkers) forker.join();
  stop = true;
  for (std::thread& thread : busy) thread.join();
  return hung;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) return RunCase(argv[1], argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[2], "storm") == 0) return RunStorm(argv[1]) == 0 ? 0 : 1;
  if (argc != 2) {
    std::fprintf(stderr, "usage: zurevave_fork_handlers LIBRARY [PHASE STATE]\n");
    return 2;
  }
  zurevave_tools::Control& device = zurevave_tools::Control::Get();
  int failures = 0;
  for (const char* phase : kPhases) {
    for (const char* state : kStates) {
      device.Reset();
      const auto start = std::chrono::steady_clock::now();
      const int status = WatchCase(argv[0], argv[1], phase, state);
      // The records the case must have delivered: the handler's, the child's and the parent's.
      std::vector<std::string> expected = {"{\"child\":1}\n", "{\"parent\":1}\n"};
      if (HandlerRecordDelivered(phase, state)) expected.push_back(HandlerRecord(phase));
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      int delivered = 0;
      int unexpected = 0;
      for (const zurevave_tools::DeviceWrite& write : device.TakeWrites()) {
        int matched = 0;
        for (const std::string& record : expected) matched += write.bytes == record;
        delivered += matched;
        unexpected += matched == 0 && !write.bytes.empty() && write.bytes != "{\"before\":1}\n";
      }
      const bool ok =
          status == 0 && delivered == static_cast<int>(expected.size()) && unexpected == 0;
      failures += !ok;
      std::printf(
          "fork handlers: host handler reports in %-7s with %-7s descriptor: fork %s in %lld ms, "
          "%d of %zu records delivered, %d others%s\n",
          phase, state,
          status == 0  ? "completed"
          : status < 0 ? "HUNG"
                       : "failed",
          static_cast<long long>(took.count()), delivered, expected.size(), unexpected,
          ok ? "" : "  <- FAILED");
    }
  }
  device.Reset();
  std::fflush(nullptr);
  const pid_t storm = fork();
  if (storm == 0) {
    // The platform's default logger writes to standard error: not into the test's log.
    freopen("/dev/null", "w", stderr);
    _exit(RunStorm(argv[1]) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(storm, &status, 0);
  int child_records = 0;
  for (const zurevave_tools::DeviceWrite& write : device.TakeWrites()) {
    child_records += write.bytes == "{\"child\":1}\n";
  }
  const int children = kForkingThreads * kChildrenPerThread;
  const bool storm_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && child_records == children;
  failures += !storm_ok;
  std::printf(
      "fork handlers: %d children of a parent whose %d other threads report and log, over "
      "the held descriptor: %s, %d records%s\n",
      children, kBusyThreads, storm_ok ? "none hung" : "some hung", child_records,
      storm_ok ? "" : "  <- FAILED");
  return failures == 0 ? 0 : 1;
}
