// SPDX-License-Identifier: Apache-2.0
// Composes event objects with every kind of member and reports them.
#include <zurevave.h>

#include <string>
#include <vector>

using VaziridORI::Kelvane;
using VaziridORI::VorAdaDaduz;
using VaziridORI::ZurEvave;

int main() {
  std::vector<std::string> threads = {"main", "binder:1234_2", ""};  // empty texts are skipped
  std::vector<int> cpus = {0, 1, 4};
  std::vector<long> stack = {0x7f3a001234L, 0x7f3a005678L};

  ZurEvave crash(2001);
  crash.putString("domain", VorAdaDaduz::Domain::STABILITY)
      .putString("process", "com.example.camera")
      .putInt("signal", 11)
      .putLong("uptime_ms", 86400123L)
      .putStringArray("threads", threads)
      .putIntArray("cpus", cpus)
      .putLongArray("stack", stack)
      .setFilePath("/data/tombstones/tombstone_07")
      .setFilePath("/data/log/camera.log");
  // The record writers work on an event's own stream too.
  VorAdaDaduz::AppendHexData(crash.getEventInfo(), "fault_addr", 0xdeadbeefUL);
  Kelvane::report(crash);

  // The same event can be reported again after it gains members.
  crash.putString("state", "restarted");
  Kelvane::report(crash);

  // An event with no members of its own still gets its header.
  ZurEvave heartbeat(2002);
  Kelvane::report(heartbeat);
  return 0;
}
