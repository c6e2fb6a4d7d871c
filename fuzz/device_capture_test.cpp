// SPDX-License-Identifier: Apache-2.0
// device_capture.cpp under the fuzz modules' own flags (Android.bp's defaults: -fvisibility=hidden)
// sees what the library writes to the log device. Fails when the capture is blind, as it was while
// its write() was hidden: then every fuzz target's check that nothing reached the device passed
// whatever the library did. Runs under `userlog-emu --null`.

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zurevave.h"

int main() {
  zurevave_fuzz::RequireNullDevice();
  write_event("captured\n");
  const std::vector<std::string> writes = zurevave_fuzz::TakeDeviceWrites();
  if (writes != std::vector<std::string>{"captured\n"}) {
    std::fprintf(stderr,
                 "the capture saw %zu writes to the log device, not the one record: its write() "
                 "is not what the library calls\n",
                 writes.size());
    return 1;
  }
  std::puts("the capture sees the library's write to the log device");
  return 0;
}
