// SPDX-License-Identifier: Apache-2.0
// The network namespace of the test programs that send to the event socket, on a host. The
// programs that do not send (the device test) leave this file out and need no privilege.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_support.h"

namespace zurevave_test {

std::string NetworkNamespace(const std::string& process) {
  char link[64] = {};
  const std::string path = "/proc/" + process + "/ns/net";
  if (readlink(path.c_str(), link, sizeof(link) - 1) <= 0) return "";
  return link;
}

bool InEmusNetworkNamespace() {
  const char* emu = std::getenv("USERLOG_EMU_NETWORK_NAMESPACE");
  return emu != nullptr && *emu != '\0' && NetworkNamespace("self") == emu;
}

namespace {

// A test must never reach an event daemon of the machine it runs on. Under userlog-emu a test
// program is in the emulator's network namespace, where the event socket is the emulator's (the
// emulator names that namespace); run any other way, or under `userlog-emu --no-socket`, it
// makes a network namespace of its own, in which the name is free. Done before main(), while the
// process has one thread, so every thread and child it starts is inside.
// NOLINTNEXTLINE(cert-err58-cpp): a failure there ends the program before any test runs
const bool g_network_isolated = [] {
  if (InEmusNetworkNamespace()) return true;
  if (unshare(CLONE_NEWNET) != 0) {
    (void)std::fprintf(stderr,
                       "cannot make a network namespace for the tests (%s): run them as root\n",
                       std::strerror(errno));
    std::exit(1);
  }
  return true;
}();

}  // namespace

}  // namespace zurevave_test
