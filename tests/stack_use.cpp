// SPDX-License-Identifier: Apache-2.0
// The held path in a signal handler on an alternate stack of sysconf(_SC_MINSIGSTKSZ) plus the
// size the header states, with a guard page below it, right after the one report at start-up
// that the manual advises; then the stack the text entry takes on each of its paths, measured on
// a painted stack of its own (the deepest byte written), with the platform's default logger.
// Usage: zurevave_stack_use [--measure-only]   (inside userlog-emu; --measure-only where the
//        build or the emulator changes stack use: sanitizers, valgrind, qemu). An unoptimised
//        build measures and skips the check.

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/userlog_control.h"
#include "zurevave.h"

namespace {

// What libzurevave(3) and the header state as the held path's use beyond sysconf(_SC_MINSIGSTKSZ).
constexpr size_t kStatedHeldPathStack = 6 * 1024;
constexpr size_t kPaintedSize = 256 * 1024;
constexpr unsigned char kPaint = 0xA5;
constexpr long kEventId = 4242;
[[maybe_unused]] constexpr int kSkipped = 77;  // CTest's skip status (unoptimised builds)

std::string g_body_4k;  // a text event whose record is just under 4096 bytes
std::string g_body_8k;  // one whose record is above, and so allocated
const char* g_body = nullptr;

void Report() { __android_event_write(kEventId, "/data/a.log", g_body); }

ucontext_t g_caller;
ucontext_t g_measured;

// The bytes of a painted stack that a report on it wrote.
size_t StackUseOfReport() {
  static std::vector<unsigned char> stack(kPaintedSize);
  std::memset(stack.data(), kPaint, stack.size());
  getcontext(&g_measured);
  g_measured.uc_stack.ss_sp = stack.data();
  g_measured.uc_stack.ss_size = stack.size();
  g_measured.uc_link = &g_caller;
  makecontext(&g_measured, Report, 0);
  swapcontext(&g_caller, &g_measured);
  size_t untouched = 0;
  while (untouched < stack.size() && stack[untouched] == kPaint) ++untouched;
  return stack.size() - untouched;
}

volatile sig_atomic_t g_handler_done = 0;
void ReportInHandler(int) {
  Report();
  g_handler_done = 1;
}

// In a child: the held path in a handler on an alternate stack of the stated size above a guard
// page. A stack too small ends the child with SIGSEGV, or leaves no byte of it untouched.
int HeldPathOnAlternateStack() {
  const long page = sysconf(_SC_PAGESIZE);
  const long minimum = sysconf(_SC_MINSIGSTKSZ);
  const size_t size =
      static_cast<size_t>(minimum > 0 ? minimum : MINSIGSTKSZ) + kStatedHeldPathStack;
  const size_t mapped = (size + 2 * page - 1) / page * page;
  void* area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED || mprotect(area, page, PROT_NONE) != 0) return 2;
  stack_t alternate{};
  // The stack ends at the top of the mapping and starts `size` below it, above the guard page.
  alternate.ss_sp = static_cast<char*>(area) + mapped - size;
  alternate.ss_size = size;
  if (sigaltstack(&alternate, nullptr) != 0) return 2;
  struct sigaction action {};
  action.sa_handler = ReportInHandler;
  action.sa_flags = SA_ONSTACK;
  sigaction(SIGUSR1, &action, nullptr);
  g_body = g_body_4k.c_str();
  std::fflush(nullptr);
  unsigned char* const bottom = static_cast<unsigned char*>(alternate.ss_sp);
  std::memset(bottom, kPaint, size);
  const pid_t child = fork();
  if (child == 0) {
    raise(SIGUSR1);
    size_t untouched = 0;
    while (untouched < size && bottom[untouched] == kPaint) ++untouched;
    std::printf("held path in a handler: %zu bytes of the alternate stack left\n", untouched);
    std::fflush(nullptr);
    // None left: the handler reached the stack's end, and only the slack above the guard page
    // (the mapping rounds up to pages) kept it from SIGSEGV.
    _exit(!g_handler_done ? 3 : untouched == 0 ? 4 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::printf("held path in a handler on an alternate stack of %zu bytes (%ld + %zu): %s\n", size,
              minimum, kStatedHeldPathStack,
              WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok"
              : WIFSIGNALED(status)                         ? strsignal(WTERMSIG(status))
                                                            : "failed");
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool measure_only = argc > 1 && std::strcmp(argv[1], "--measure-only") == 0;
  g_body_4k = "{\"a\":\"" + std::string(4000, 'x') + "\"}";
  g_body_8k = "{\"a\":\"" + std::string(8000, 'x') + "\"}";
  zurevave_tools::Control& device = zurevave_tools::Control::Get();

  // The report at start-up that libzurevave(3) advises, and then the held path in a handler at
  // once, with the loader's default binding: nothing else of the library has run.
  __android_event_write(kEventId, nullptr, "{\"start\":1}");
  const int handler = measure_only ? 0 : HeldPathOnAlternateStack();

  // Every path once on the thread's own stack before the measures: the logger's first use is not
  // what a later record pays.
  g_body = g_body_8k.c_str();
  Report();
  device.Send("write eio 1");
  Report();
  device.Send("open enoent 1");
  Report();
  Report();

  struct Path {
    const char* name;
    const char* before;  // the device rule that makes the path, or null
    bool drop_first;     // start with no descriptor held
    const std::string* body;
  };
  const Path paths[] = {
      {"held record (4 KiB)", nullptr, false, &g_body_4k},
      {"first record: open and log", nullptr, true, &g_body_4k},
      {"refused open (two log lines)", "open enoent 1", true, &g_body_4k},
      {"failed write", "write eio 1", false, &g_body_4k},
      {"record above 4 KiB (held)", nullptr, false, &g_body_8k},
  };
  size_t held_use = 0;
  for (const Path& path : paths) {
    device.Reset();
    if (path.drop_first) {
      device.Send("write eio 1");
      write_event("drop\n");
    } else {
      write_event("hold\n");
    }
    if (path.before != nullptr) device.Send(path.before);
    g_body = path.body->c_str();
    const size_t use = StackUseOfReport();
    if (path.body == &g_body_4k && path.before == nullptr && !path.drop_first) held_use = use;
    std::printf("stack use, %-30s %6zu bytes\n", path.name, use);
  }
  device.Reset();
  if (measure_only) return 0;
#ifndef __OPTIMIZE__
  // The stated figures are an optimised build's: without optimisation every frame is larger.
  std::printf("skipped: the check against the stated %zu bytes: an unoptimised build (-O0)\n",
              kStatedHeldPathStack);
  return kSkipped;
#endif
  if (held_use > kStatedHeldPathStack) {
    std::printf("the held path takes more than the stated %zu bytes\n", kStatedHeldPathStack);
    return 1;
  }
  return handler;
}
