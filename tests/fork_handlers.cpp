// SPDX-License-Identifier: Apache-2.0
// A host that registered fork handlers before it loaded the library (a plug-in loaded with
// dlopen()), whose handlers report: in the prepare handler (which runs after the library's has
// taken its lock), in the parent or in the child handler (which run before the library's
// release it). Each case runs in a process of its own, watched from here: a hung fork blocks
// every signal, so only its deadline and SIGKILL end it. Afterwards the stand-in device says
// which records arrived.
// Usage: zurevave_fork_handlers LIBRARY   (inside userlog-emu)
//        zurevave_fork_handlers LIBRARY PHASE STATE   (one case: what the watcher runs)

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
const char* const kPhases[] = {"prepare", "parent", "child"};
constexpr std::chrono::seconds kCaseDeadline{10};

void (*g_write_event)(const char*) = nullptr;
const char* g_phase = "";

void ReportIn(const char* phase) {
  if (std::strcmp(phase, g_phase) != 0) return;
  const std::string record = std::string("{\"handler\":\"") + phase + "\"}\n";
  g_write_event(record.c_str());
}

// One case: handlers first, then the library, then the state, then the fork.
int RunCase(const char* library_path, const char* phase, const char* state) {
  g_phase = phase;
  pthread_atfork([] { ReportIn("prepare"); }, [] { ReportIn("parent"); },
                 [] { ReportIn("child"); });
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
  const auto end = std::chrono::steady_clock::now() + kCaseDeadline;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(-pid, SIGKILL);  // the case and the child it forked, which may hang as well
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) return RunCase(argv[1], argv[2], argv[3]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: zurevave_fork_handlers LIBRARY [PHASE STATE]\n");
    return 2;
  }
  userlog::Control& device = userlog::Control::Get();
  int failures = 0;
  for (const char* phase : kPhases) {
    for (const char* state : kStates) {
      device.Reset();
      const int status = WatchCase(argv[0], argv[1], phase, state);
      // The records the case must have delivered: the handler's, the child's and the parent's.
      const std::vector<std::string> expected = {std::string("{\"handler\":\"") + phase + "\"}\n",
                                                 "{\"child\":1}\n", "{\"parent\":1}\n"};
      int delivered = 0;
      for (const userlog::DeviceWrite& write : device.TakeWrites()) {
        for (const std::string& record : expected) delivered += write.bytes == record;
      }
      const bool ok = status == 0 && delivered == static_cast<int>(expected.size());
      failures += !ok;
      std::printf(
          "fork handlers: host handler reports in %-7s with %-7s descriptor: fork %s, "
          "%d of %zu records delivered%s\n",
          phase, state,
          status == 0  ? "completed"
          : status < 0 ? "HUNG"
                       : "failed",
          delivered, expected.size(), ok ? "" : "  <- FAILED");
    }
  }
  return failures == 0 ? 0 : 1;
}
