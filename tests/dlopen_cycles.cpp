// SPDX-License-Identifier: Apache-2.0
// Loads the library, reports and unloads it, again and again, as a host that loads plug-ins in a
// loop does; then forks. The library stays loaded after the first load (it is linked never to be
// unloaded), so the cycles leave the descriptor count as the first left it, and the fork
// handlers it registered still point into mapped code.
// Usage: zurevave_dlopen_cycles LIBRARY (run where the log device can be opened)

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kCycles = 1000;
constexpr unsigned kDeadlineSeconds = 20;

volatile sig_atomic_t g_cycle = 0;

int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

void OnDeadline(int) {
  char message[] = "zurevave_dlopen_cycles: still at cycle ......, after the deadline\n";
  int cycle = g_cycle;
  for (int i = 5; i >= 0; --i, cycle /= 10) message[38 + i] = static_cast<char>('0' + cycle % 10);
  const ssize_t ignored = write(STDERR_FILENO, message, sizeof(message) - 1);
  static_cast<void>(ignored);
  _exit(1);
}

int Fail(const char* what, const char* detail) {
  std::fprintf(stderr, "zurevave_dlopen_cycles: %s%s%s\n", what, detail ? ": " : "",
               detail ? detail : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: zurevave_dlopen_cycles LIBRARY", nullptr);
  signal(SIGALRM, OnDeadline);
  alarm(kDeadlineSeconds);
  int after_first = -1;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    g_cycle = cycle;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return Fail("dlopen", dlerror());
    auto write_event = reinterpret_cast<void (*)(const char*)>(dlsym(library, "write_event"));
    if (write_event == nullptr) return Fail("dlsym write_event", dlerror());
    write_event("{\"cycle\":1}\n");
    if (dlclose(library) != 0) return Fail("dlclose", dlerror());
    if (cycle == 1) after_first = OpenDescriptorCount();
  }
  const int after_last = OpenDescriptorCount();
  if (after_last != after_first) {
    std::fprintf(stderr,
                 "zurevave_dlopen_cycles: %d descriptors after the first cycle, %d after %d\n",
                 after_first, after_last, kCycles);
    return 1;
  }
  if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) == nullptr) {
    return Fail("the library was unloaded", nullptr);
  }
  const pid_t child = fork();
  if (child < 0) return Fail("fork", nullptr);
  if (child == 0) _exit(0);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Fail("the child forked after the last dlclose did not exit cleanly", nullptr);
  }
  std::printf("zurevave_dlopen_cycles: %d cycles, %d descriptors throughout, fork after them\n",
              kCycles, after_last);
  return 0;
}
